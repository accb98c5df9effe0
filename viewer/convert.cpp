/*
 * Turns loaded movies into picture files. check_picture_outputs refuses sizes the requested
 * formats cannot hold before anything is written. write_png_frames then writes one grey PNG per
 * frame, and write_ping_pong_gif joins every movie's frames, each in its ping-pong order, into one
 * animated GIF.
 */
#include "convert.h"


#include <cstdio>
#include <cstring>
#include <new>

#include "image_files.h"

void check_picture_outputs(const std::vector<const movie*>& movies, bool png_frames, bool gif) {
    for (const movie* m : movies) {
        if (png_frames) check_picture_size(m->name.c_str(), "PNG", max_png_side, m->xdim, m->ydim);
        if (!gif) continue;
        // Every movie is compared with the first, so one mismatch anywhere refuses the whole GIF.
        const movie& first = *movies.front();
        if (m->xdim != first.xdim || m->ydim != first.ydim)
            inspect_fail("%s is %dx%d but %s is %dx%d: one GIF needs frames of one size", m->name.c_str(), m->xdim,
                         m->ydim, first.name.c_str(), first.xdim, first.ydim);
        check_picture_size(m->name.c_str(), "GIF", max_gif_side, m->xdim, m->ydim);
    }
}

void write_png_frames(const char* outdir, const movie& m) {
    check_picture_outputs({&m}, true, false);
    make_output_dir(outdir);
    printf("Writing %d PNG frames of %s to %s\n", m.zdim, m.name.c_str(), outdir);
    for (int z = 0; z < m.zdim; z++) {
        std::string path = std::string(outdir) + "/" + m.name + "-";
        char number[16];
        // The frame number is padded to three digits: frame 7 gives NAME-007.png, and frame 1234
        // keeps all four digits.
        snprintf(number, sizeof number, "%03d.png", z);
        path += number;
        write_grey_png(path.c_str(), m.frames[z], m.xdim, m.ydim);
        printf(".");
        fflush(stdout);
    }
    printf("\n");
}

// Integer division rounded to the nearest hundredth: at 60 fps (100 + 30) / 60 gives 2, and at 30
// fps (100 + 15) / 30 gives 3.
int gif_delay(int fps) { return (100 + fps / 2) / fps; }

void write_ping_pong_gif(const char* path, const std::vector<const movie*>& movies, int fps) {
    check_picture_outputs(movies, false, true);
    const movie& first = *movies.front();
    std::vector<unsigned char**> frames;
    // Two frame pointers per stored frame: more than the movie itself when
    // the frames are a few pixels each.
    try {
        // The movies follow one another, each in its own ping-pong order, so the GIF plays them
        // back to back.
        for (const movie* m : movies)
            for (int z : ping_pong_order(m->zdim)) frames.push_back(m->frames[z]);
    } catch (const std::bad_alloc&) {
        inspect_fail("not enough memory for the frame order of %s", path);
    }
    // The delay is printed as the GIF will store it, so a rounded frame rate shows here.
    int delay = gif_delay(fps);
    printf("Writing GIF %s: %d frames of %dx%d, %d/100 s each\n", path, static_cast<int>(frames.size()), first.xdim,
           first.ydim, delay);
    write_grey_gif(path, frames, first.xdim, first.ydim, delay);
}
