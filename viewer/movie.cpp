#include "movie.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "vexdrift.h"

movie::movie(movie&& other) noexcept { *this = std::move(other); }

movie& movie::operator=(movie&& other) noexcept {
    if (this != &other) {
        if (frames) free_sequence(frames, xdim, ydim, zdim);
        name = std::move(other.name);
        xdim = other.xdim;
        ydim = other.ydim;
        zdim = other.zdim;
        frames = other.frames;
        other.frames = nullptr;
    }
    return *this;
}

movie::~movie() {
    if (frames) free_sequence(frames, xdim, ydim, zdim);
}

void inspect_fail(const char* format, ...) {
    fflush(stdout);
    fputs("vexdrift-inspect: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    exit(1);
}

std::string path_name(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path;
    size_t start = path.find_last_of('/', end);
    start = start == std::string::npos ? 0 : start + 1;
    return path.substr(start, end - start + 1);
}

namespace {

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A descriptor that disagrees with its data files would read the bytes
// with the wrong stride, or ask for an absurd allocation: compare the first
// data file with one frame before anything is allocated.
void check_frame_file(const std::string& path, int xdim, int ydim, int bytes_per_pixel) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return;  // the reader reports it
    long long want = static_cast<long long>(xdim) * ydim * bytes_per_pixel;
    if (static_cast<long long>(info.st_size) != want)
        inspect_fail("%s holds %lld bytes, but the descriptor gives %dx%d pixels of %d bytes (%lld bytes)",
                     path.c_str(), static_cast<long long>(info.st_size), xdim, ydim, bytes_per_pixel, want);
}

}  // namespace

movie load_movie(const char* dir) {
    movie m;
    m.name = path_name(dir);
    int xdim = 0, ydim = 0, zdim = 0, bytes_per_pixel = 1;
    read_descriptor(dir, &xdim, &ydim, &zdim, &bytes_per_pixel);
    if (xdim <= 0 || ydim <= 0)
        inspect_fail("%s: the descriptor gives no usable size (%dx%d)", dir, xdim, ydim);

    // A single picture is described with fewer than 2 frames and stored as
    // "data" (picture writers) or "data0" (sequence writers).
    std::string base(dir);
    bool single = zdim < 2;
    bool unnumbered = single && exists(base + "/data") && !exists(base + "/data0");
    int frames = single ? 1 : zdim;
    check_frame_file(base + (unnumbered ? "/data" : "/data0"), xdim, ydim, bytes_per_pixel);
    // A frame count far beyond the files present would ask for an absurd
    // allocation before the reader reaches the first missing file; let the
    // library report that file first.
    for (int z = 1; z < frames; z++)
        if (!exists(base + "/data" + std::to_string(z))) {
            picture<unsigned char> probe = allocate_picture(xdim, 1, 1);
            read_sequence_frame_vector(dir, probe[0], z, xdim, 1);
        }

    m.xdim = xdim;
    m.ydim = ydim;
    m.zdim = frames;
    m.frames = allocate_sequence(xdim, ydim, frames, 1);
    if (bytes_per_pixel == 1) {
        if (unnumbered) read_picture(dir, m.frames[0], xdim, ydim, 1);
        else read_sequence(dir, m.frames, xdim, ydim, frames, 1);
        return m;
    }
    sequence<float> values = allocate_sequence(xdim, ydim, frames, 4);
    if (unnumbered) read_picture(dir, values[0], xdim, ydim, 4);
    else read_sequence(dir, values, xdim, ydim, frames, 4);
    for (int z = 0; z < frames; z++) convert_float_char(values[z], m.frames[z], xdim, ydim, 1);
    free_sequence(values, xdim, ydim, frames);
    return m;
}

movie as_shown(const movie& in) {
    movie out;
    out.name = in.name;
    out.xdim = 2 * in.xdim;
    out.ydim = 2 * in.ydim;
    out.zdim = in.zdim;
    out.frames = allocate_sequence(out.xdim, out.ydim, out.zdim, 1);

    size_t words = static_cast<size_t>(in.xdim) * in.ydim;
    std::vector<display_word> store(words * in.zdim);
    std::vector<display_word*> table(in.zdim);
    for (int z = 0; z < in.zdim; z++) table[z] = store.data() + words * z;
    charseq_longseq(in.frames, table.data(), in.xdim, in.ydim, in.zdim);

    for (int z = 0; z < in.zdim; z++)
        for (int j = 0; j < in.ydim; j++) {
            const display_word* row = table[z] + static_cast<size_t>(j) * in.xdim;
            // Row 0 is drawn at the bottom of the window.
            int top = 2 * (in.ydim - 1 - j);
            unsigned char* a = out.frames[z][top];
            unsigned char* b = out.frames[z][top + 1];
            for (int i = 0; i < in.xdim; i++) {
                unsigned char grey = static_cast<unsigned char>(row[i] & 0xff);  // the red byte
                a[2 * i] = a[2 * i + 1] = b[2 * i] = b[2 * i + 1] = grey;
            }
        }
    return out;
}

std::vector<int> ping_pong_order(int zdim) {
    if (zdim < 2) return std::vector<int>(zdim > 0 ? 1 : 0, 0);
    // The presentation's frame step: advance, then reflect at either end.
    std::vector<int> order;
    int frame = 0, step = 1;
    for (int n = 0; n < 2 * (zdim - 1); n++) {
        frame += step;
        reflect_frame(frame, step, zdim);
        order.push_back(frame);
    }
    return order;
}
