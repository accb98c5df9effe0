#include "convert.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image_files.h"

void write_png_frames(const char* outdir, const movie& m) {
    struct stat info;
    if (stat(outdir, &info) != 0) {
        if (mkdir(outdir, 0777) != 0) inspect_fail("cannot create %s: %s", outdir, strerror(errno));
    } else if (!S_ISDIR(info.st_mode)) {
        inspect_fail("%s is not a directory", outdir);
    }
    printf("Writing %d PNG frames of %s to %s\n", m.zdim, m.name.c_str(), outdir);
    for (int z = 0; z < m.zdim; z++) {
        std::string path = std::string(outdir) + "/" + m.name + "-";
        char number[16];
        snprintf(number, sizeof number, "%03d.png", z);
        path += number;
        write_grey_png(path.c_str(), m.frames[z], m.xdim, m.ydim);
        printf(".");
        fflush(stdout);
    }
    printf("\n");
}

int gif_delay(int fps) { return (100 + fps / 2) / fps; }

void write_ping_pong_gif(const char* path, const std::vector<const movie*>& movies, int fps) {
    const movie& first = *movies.front();
    std::vector<unsigned char**> frames;
    for (const movie* m : movies) {
        if (m->xdim != first.xdim || m->ydim != first.ydim)
            inspect_fail("%s is %dx%d but %s is %dx%d: one GIF needs frames of one size", m->name.c_str(), m->xdim,
                         m->ydim, first.name.c_str(), first.xdim, first.ydim);
        for (int z : ping_pong_order(m->zdim)) frames.push_back(m->frames[z]);
    }
    int delay = gif_delay(fps);
    printf("Writing GIF %s: %d frames of %dx%d, %d/100 s each\n", path, static_cast<int>(frames.size()), first.xdim,
           first.ydim, delay);
    write_grey_gif(path, frames, first.xdim, first.ydim, delay);
}
