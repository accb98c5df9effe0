#include "movie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "datafile.h"
#include "internal.h"
#include "safe_file.h"
#include "quiet.h"
#include "stimulus/stimulus.h"

movie::movie(movie&& other) noexcept { *this = std::move(other); }

movie& movie::operator=(movie&& other) noexcept {
    if (this != &other) {
        name = std::move(other.name);
        xdim = other.xdim;
        ydim = other.ydim;
        zdim = other.zdim;
        // Moving the tables keeps their blocks, so the pointers stay valid.
        pixels = std::move(other.pixels);
        rows = std::move(other.rows);
        frame_rows = std::move(other.frame_rows);
        frames = other.frames;
        other.frames = nullptr;
        other.xdim = other.ydim = other.zdim = 0;
    }
    return *this;
}

void inspect_fail(const char* format, ...) {
    fflush(stdout);
    fputs("vexdrift-inspect: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    // The fuzz target turns this into an exception, as for the library.
    tool_internal::end_after_failure(1);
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

// A descriptor is four short lines; anything longer is not one.
constexpr long long max_descriptor_bytes = 65536;

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// What stat says of a file the loader is about to read: it must exist and
// be a regular file (a link to one is followed). Nothing is opened.
struct stat regular_file_status(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) inspect_fail("cannot read %s: %s", path.c_str(), strerror(errno));
    if (!S_ISREG(info.st_mode)) inspect_fail("%s is %s, not a regular file", path.c_str(), kind_of(info.st_mode));
    return info;
}

// Opens a file checked with regular_file_status. Should another file have
// been put in its place since, the open must not wait on it (a pipe without
// a writer, a terminal), and fstat on what was opened has the last word.
int open_regular_file(const std::string& path, struct stat* info) {
    regular_file_status(path);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) inspect_fail("cannot open %s: %s", path.c_str(), strerror(errno));
    if (fstat(fd, info) != 0) {
        int error = errno;
        close(fd);
        inspect_fail("cannot read %s: %s", path.c_str(), strerror(error));
    }
    if (!S_ISREG(info->st_mode)) {
        close(fd);
        inspect_fail("%s is %s, not a regular file", path.c_str(), kind_of(info->st_mode));
    }
    return fd;
}

// Reads exactly `bytes`, then makes sure the file ends there: a file that
// shrank or grew since its size was checked is refused.
void read_exactly(int fd, const std::string& path, unsigned char* out, size_t bytes) {
    size_t done = 0;
    while (done <= bytes) {
        unsigned char surplus;
        bool at_end = done == bytes;
        ssize_t n = at_end ? read(fd, &surplus, 1) : read(fd, out + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) inspect_fail("cannot read %s: %s", path.c_str(), strerror(errno));
        if (at_end) {
            if (n > 0) inspect_fail("%s grew while it was being read", path.c_str());
            return;
        }
        if (n == 0) inspect_fail("%s ended after %zu of its %zu bytes", path.c_str(), done, bytes);
        done += static_cast<size_t>(n);
    }
}

void read_descriptor_file(const char* dir, int* xdim, int* ydim, int* zdim, int* bytes_per_pixel) {
    std::string path = std::string(dir) + "/descriptor";
    struct stat info;
    tool_internal::descriptor file(open_regular_file(path, &info));
    if (info.st_size > max_descriptor_bytes)
        inspect_fail("%s holds %lld bytes, too many for a descriptor", path.c_str(),
                     static_cast<long long>(info.st_size));
    std::string text(static_cast<size_t>(info.st_size), '\0');
    read_exactly(file.fd, path, reinterpret_cast<unsigned char*>(text.data()), text.size());
    *xdim = *ydim = 0;
    *zdim = 0;
    *bytes_per_pixel = 1;
    if (text.empty()) return;
    // The library's own parser, so the viewer reads descriptors as every
    // other reader does.
    std::unique_ptr<FILE, tool_internal::file_closer> stream(fmemopen(text.data(), text.size(), "r"));
    if (!stream || !tool_internal::parse_descriptor(stream.get(), xdim, ydim, zdim, bytes_per_pixel))
        inspect_fail("cannot read %s", path.c_str());
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Frames of xdim x ydim bytes in one block, with the row and frame tables.
// The caller has checked that the product fits max_movie_pixels (or four
// times it for the as-shown form); a heap that cannot give it is refused.
void allocate_frames(movie& m, int xdim, int ydim, int zdim) {
    size_t frame_pixels = static_cast<size_t>(xdim) * static_cast<size_t>(ydim);
    size_t total = frame_pixels * static_cast<size_t>(zdim);
    try {
        m.pixels.assign(total, 0);
        m.rows.resize(static_cast<size_t>(ydim) * static_cast<size_t>(zdim));
        m.frame_rows.resize(static_cast<size_t>(zdim));
    } catch (const std::bad_alloc&) {
        inspect_fail("not enough memory for %s: %dx%d, %d frames", m.name.c_str(), xdim, ydim, zdim);
    }
    for (size_t r = 0; r < m.rows.size(); r++) m.rows[r] = m.pixels.data() + r * static_cast<size_t>(xdim);
    for (size_t z = 0; z < m.frame_rows.size(); z++) m.frame_rows[z] = m.rows.data() + z * static_cast<size_t>(ydim);
    m.xdim = xdim;
    m.ydim = ydim;
    m.zdim = zdim;
    m.frames = m.frame_rows.data();
}

// Floats are stored big-endian on every host.
float big_endian_float(const unsigned char* bytes) {
    uint32_t word = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                    static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

bool names_nifti(const std::string& path) {
    const std::string suffix = ".nii";
    return path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A movie a dataset keeps under stimuli/: one NIfTI-1 file, its header
// checked against the file's length before anything is allocated.
movie load_nifti_movie(const std::string& path) {
    movie m;
    m.name = path_name(path);
    m.name.resize(m.name.size() - 4);
    struct stat info;
    tool_internal::descriptor file(open_regular_file(path, &info));
    long long file_bytes = static_cast<long long>(info.st_size);
    unsigned char header[nifti_header_size] = {};
    if (file_bytes >= static_cast<long long>(nifti_header_size)) {
        size_t done = 0;
        while (done < sizeof header) {
            ssize_t n = read(file.fd, header + done, sizeof header - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) inspect_fail("cannot read %s: %s", path.c_str(), strerror(errno));
            if (n == 0) inspect_fail("%s ended after %zu bytes of its header", path.c_str(), done);
            done += static_cast<size_t>(n);
        }
    }
    nifti_volume v;
    if (const char* why = nifti_read_header(header, file_bytes, &v)) inspect_fail("%s %s", path.c_str(), why);
    long long pixels = static_cast<long long>(v.xdim) * v.ydim * v.zdim;
    if (pixels > max_movie_pixels)
        inspect_fail("%s: %dx%d pixels in %d frames is more than the %lld pixels a movie may hold", path.c_str(),
                     v.xdim, v.ydim, v.zdim, max_movie_pixels);
    if (lseek(file.fd, static_cast<off_t>(v.offset), SEEK_SET) < 0)
        inspect_fail("cannot read %s: %s", path.c_str(), strerror(errno));
    printf("Loading %s: %dx%d, %d frame%s of bytes\n", path.c_str(), v.xdim, v.ydim, v.zdim, v.zdim == 1 ? "" : "s");
    allocate_frames(m, v.xdim, v.ydim, v.zdim);
    read_exactly(file.fd, path, m.pixels.data(), m.pixels.size());
    return m;
}

}  // namespace

movie load_movie(const char* dir) {
    struct stat info;
    if (stat(dir, &info) != 0) inspect_fail("cannot read %s: %s", dir, strerror(errno));
    if (S_ISREG(info.st_mode) && names_nifti(dir)) return load_nifti_movie(dir);
    movie m;
    m.name = path_name(dir);
    if (!S_ISDIR(info.st_mode)) inspect_fail("%s is not a dataset directory", dir);

    int xdim = 0, ydim = 0, zdim = 0, bytes_per_pixel = 1;
    read_descriptor_file(dir, &xdim, &ydim, &zdim, &bytes_per_pixel);
    if (xdim <= 0 || ydim <= 0) inspect_fail("%s: the descriptor gives no usable size (%dx%d)", dir, xdim, ydim);

    // A single picture is described with fewer than 2 frames and stored as
    // "data" (picture writers) or "data0" (sequence writers).
    std::string base(dir);
    bool single = zdim < 2;
    bool unnumbered = single && exists(base + "/data") && !exists(base + "/data0");
    int frames = single ? 1 : zdim;
    auto frame_file = [&](int z) { return base + (unnumbered ? "/data" : "/data" + std::to_string(z)); };

    long long frame_pixels = 0, pixels = 0, frame_bytes = 0;
    if (__builtin_mul_overflow(static_cast<long long>(xdim), static_cast<long long>(ydim), &frame_pixels) ||
        __builtin_mul_overflow(frame_pixels, static_cast<long long>(frames), &pixels) || pixels > max_movie_pixels)
        inspect_fail("%s: %dx%d pixels in %d frames is more than the %lld pixels a movie may hold", dir, xdim, ydim,
                     frames, max_movie_pixels);
    frame_bytes = frame_pixels * bytes_per_pixel;  // within 4 x max_movie_pixels

    // Every frame file before anything is allocated: one frame each.
    for (int z = 0; z < frames; z++) {
        std::string path = frame_file(z);
        struct stat status = regular_file_status(path);
        if (static_cast<long long>(status.st_size) != frame_bytes)
            inspect_fail("%s holds %lld bytes, but the descriptor gives %dx%d pixels of %d bytes (%lld bytes)",
                         path.c_str(), static_cast<long long>(status.st_size), xdim, ydim, bytes_per_pixel,
                         frame_bytes);
    }

    // A frame file the descriptor does not count means the two do not
    // belong together (a damaged frame count reads as one picture): the
    // cache refuses such a dataset, and so does the inspector.
    std::string stray;
    if (!tool_internal::find_stray_frame_file(dir, unnumbered ? 0 : frames, &stray))
        inspect_fail("cannot list %s: %s", dir, strerror(errno));
    if (!stray.empty())
        inspect_fail("%s holds %s/%s, a frame file beyond the %d frame%s its descriptor gives", dir, dir,
                     stray.c_str(), frames, frames == 1 ? "" : "s");

    printf("Loading %s: %dx%d, %d frame%s of %s\n", dir, xdim, ydim, frames, frames == 1 ? "" : "s",
           bytes_per_pixel == 1 ? "bytes" : "floats");
    allocate_frames(m, xdim, ydim, frames);
    std::vector<float> values;
    std::vector<float*> value_rows;
    if (bytes_per_pixel != 1) {
        try {
            values.resize(static_cast<size_t>(frame_pixels));
            value_rows.resize(static_cast<size_t>(ydim));
        } catch (const std::bad_alloc&) {
            inspect_fail("not enough memory to read a frame of %s", dir);
        }
        for (int y = 0; y < ydim; y++) value_rows[y] = values.data() + static_cast<size_t>(y) * xdim;
    }
    for (int z = 0; z < frames; z++) {
        std::string path = frame_file(z);
        tool_internal::descriptor file(open_regular_file(path, &info));
        unsigned char* out = bytes_per_pixel == 1 ? m.frames[z][0] : reinterpret_cast<unsigned char*>(values.data());
        read_exactly(file.fd, path, out, static_cast<size_t>(frame_bytes));
        if (bytes_per_pixel != 1) {
            for (float& v : values) v = big_endian_float(reinterpret_cast<const unsigned char*>(&v));
            library_quiet quiet;  // a flat frame would print "oops"
            convert_float_char(value_rows.data(), m.frames[z], xdim, ydim, 1);
        }
        printf(".");
        fflush(stdout);
    }
    printf("\n");
    return m;
}

movie as_shown(const movie& in) {
    movie out;
    out.name = in.name;
    int xdim = 0, ydim = 0;
    long long pixels = 0;
    if (__builtin_mul_overflow(in.xdim, 2, &xdim) || __builtin_mul_overflow(in.ydim, 2, &ydim) ||
        __builtin_mul_overflow(static_cast<long long>(xdim) * ydim, static_cast<long long>(in.zdim), &pixels) ||
        pixels > 4 * max_movie_pixels)
        inspect_fail("%s is %dx%d with %d frames, too large to show magnified", in.name.c_str(), in.xdim, in.ydim,
                     in.zdim);
    allocate_frames(out, xdim, ydim, in.zdim);

    // One display frame at a time, packed as the presentation packs it.
    std::vector<display_word> words;
    try {
        words.resize(static_cast<size_t>(in.xdim) * static_cast<size_t>(in.ydim));
    } catch (const std::bad_alloc&) {
        inspect_fail("not enough memory to show %s magnified", in.name.c_str());
    }
    display_word* table[1] = {words.data()};
    for (int z = 0; z < in.zdim; z++) {
        charseq_longseq(in.frames + z, table, in.xdim, in.ydim, 1);
        for (int j = 0; j < in.ydim; j++) {
            const display_word* row = words.data() + static_cast<size_t>(j) * in.xdim;
            // Row 0 is drawn at the bottom of the window.
            int top = 2 * (in.ydim - 1 - j);
            unsigned char* a = out.frames[z][top];
            unsigned char* b = out.frames[z][top + 1];
            for (int i = 0; i < in.xdim; i++) {
                unsigned char grey = static_cast<unsigned char>(row[i] & 0xff);  // the red byte
                a[2 * i] = a[2 * i + 1] = b[2 * i] = b[2 * i + 1] = grey;
            }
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
