// vexdrift-inspect's dataset loader on a directory laid out by the input,
// files that are not regular among them. It must refuse or load, never
// block, and what it loads must be what the files hold.
//
// Input: one flag byte (bit 0: the descriptor is a pipe; bit 1: there is no
// descriptor; bit 2: the dataset is a plain file, not a directory; bit 3:
// the loaded movie is also magnified as shown; bit 4: the dataset is a
// NIfTI-1 file, set.nii, of all the bytes after the flag), the descriptor text up to a
// zero byte, then records of a header byte, a length byte and that many
// bytes. Header bits 0-5 give the file, "data%d" or, for 63, "data"; bits 6
// and 7 what it becomes: 0 a regular file the bytes are appended to, 1 a
// directory, 2 a pipe, 3 a link to /dev/null.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "datafile.h"
#include "harness.h"
#include "movie.h"

namespace fs = std::filesystem;

namespace {

enum class kind { file, directory, pipe, null_link };

struct entry {
    kind what = kind::file;
    std::string bytes;
};

void make(const std::string& path, const entry& e) {
    switch (e.what) {
    case kind::file: put_file(path, reinterpret_cast<const uint8_t*>(e.bytes.data()), e.bytes.size()); break;
    case kind::directory: fs::create_directory(path); break;
    case kind::pipe:
        if (mkfifo(path.c_str(), 0666) != 0) abort();
        break;
    case kind::null_link:
        if (symlink("/dev/null", path.c_str()) != 0) abort();
        break;
    }
}

// The descriptor as every reader parses it.
void parse(const std::string& text, int* xdim, int* ydim, int* zdim, int* bytes_per_pixel) {
    *xdim = *ydim = *zdim = 0;
    *bytes_per_pixel = 1;
    if (text.empty()) return;
    FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (stream == nullptr) abort();
    tool_internal::parse_descriptor(stream, xdim, ydim, zdim, bytes_per_pixel);
    fclose(stream);
}

// A loaded byte movie must be its files' bytes, frame after frame; a float
// movie at least has the files' sizes.
void check_movie(const movie& m, const std::string& descriptor, const std::map<std::string, entry>& files) {
    int xdim, ydim, zdim, bytes_per_pixel;
    parse(descriptor, &xdim, &ydim, &zdim, &bytes_per_pixel);
    int frames = zdim < 2 ? 1 : zdim;
    if (m.xdim != xdim || m.ydim != ydim || m.zdim != frames) abort();
    if (static_cast<long long>(xdim) * ydim * frames > max_movie_pixels) abort();
    size_t frame_bytes = static_cast<size_t>(xdim) * static_cast<size_t>(ydim) * static_cast<size_t>(bytes_per_pixel);
    bool unnumbered = frames == 1 && files.count("data") && !files.count("data0");
    for (int z = 0; z < frames; z++) {
        auto file = files.find(unnumbered ? "data" : "data" + std::to_string(z));
        if (file == files.end() || file->second.what != kind::file || file->second.bytes.size() != frame_bytes) abort();
        if (bytes_per_pixel == 1 && memcmp(m.frames[z][0], file->second.bytes.data(), frame_bytes) != 0) abort();
        for (int y = 0; y < ydim; y++)
            if (m.frames[z][y] != m.frames[z][0] + static_cast<size_t>(y) * xdim) abort();
    }
}

// Magnified: each pixel 2 x 2, the last row at the top.
void check_shown(const movie& m, const movie& shown) {
    if (shown.xdim != 2 * m.xdim || shown.ydim != 2 * m.ydim || shown.zdim != m.zdim) abort();
    for (int z = 0; z < m.zdim; z++)
        if (shown.frames[z][2 * m.ydim - 1][0] != shown.frames[z][2 * m.ydim - 2][1]) abort();
}

// A loaded NIfTI movie is the file's header sizes and its voxels from the
// header's offset to the end.
void check_nifti_movie(const movie& m, const std::string& bytes) {
    nifti_volume v;
    if (bytes.size() < nifti_header_size ||
        nifti_read_header(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<long long>(bytes.size()), &v))
        abort();
    if (m.xdim != v.xdim || m.ydim != v.ydim || m.zdim != v.zdim || v.offset + m.pixels.size() != bytes.size()) abort();
    if (memcmp(m.pixels.data(), bytes.data() + v.offset, m.pixels.size()) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* end = data + size;
    uint8_t flags = *data++;
    if (flags & 16) {
        const std::string path = scratch() + "/set.nii";
        std::string bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(end - data));
        put_file(path, data, bytes.size());
        try {
            movie m = load_movie(path.c_str());
            check_nifti_movie(m, bytes);
            if (flags & 8) check_shown(m, as_shown(m));
        } catch (const refused&) {
        }
        return 0;
    }
    std::string descriptor = take_until_zero(data, end);
    std::map<std::string, entry> files;
    while (end - data >= 2) {
        uint8_t header = data[0];
        size_t length = std::min<size_t>(data[1], static_cast<size_t>(end - data - 2));
        data += 2;
        int frame = header & 63;
        entry& e = files[frame == 63 ? "data" : "data" + std::to_string(frame)];
        e.what = static_cast<kind>(header >> 6);
        if (e.what == kind::file) e.bytes.append(reinterpret_cast<const char*>(data), length);
        data += length;
    }

    const std::string dir = scratch() + "/set";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (flags & 4) {
        put_file(dir, reinterpret_cast<const uint8_t*>(descriptor.data()), descriptor.size());
    } else {
        fs::create_directory(dir);
        if (!(flags & 2)) make(dir + "/descriptor", entry{flags & 1 ? kind::pipe : kind::file, descriptor});
        for (const auto& [name, e] : files) make(dir + "/" + name, e);
    }

    try {
        movie m = load_movie(dir.c_str());
        if (flags & 4 || flags & 3) abort();  // no descriptor to describe it
        check_movie(m, descriptor, files);
        if (flags & 8) check_shown(m, as_shown(m));
    } catch (const refused&) {
    }
    return 0;
}
