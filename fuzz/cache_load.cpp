// The stimulus cache's loader on two dataset directories laid out by the
// input. Whatever it accepts must be exactly what the files hold.
//
// Input: one flag byte (bits 0 and 1: A or B is a plain file instead of a
// directory; bits 2 and 3: A or B has no descriptor), A's descriptor text up
// to a zero byte, B's up to the next, then records of a header byte, a length
// byte and that many bytes appended to one file. Header bit 7 picks B; bit 6
// makes the name a directory instead; bits 0-5 give the frame number of
// "data%d", 63 the unnumbered "data".
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "cache/cache.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

struct layout {
    bool plain_file = false;
    bool has_descriptor = true;
    std::string descriptor;
    std::map<std::string, std::string> files;
    std::map<std::string, bool> directories;
};

void lay_out(const std::string& dir, const layout& d) {
    std::error_code ignored;  // a name that is already a file stays one
    if (d.plain_file) {
        put_file(dir, reinterpret_cast<const uint8_t*>(d.descriptor.data()), d.descriptor.size());
        return;
    }
    fs::create_directory(dir);
    if (d.has_descriptor)
        put_file(dir + "/descriptor", reinterpret_cast<const uint8_t*>(d.descriptor.data()), d.descriptor.size());
    for (const auto& [name, bytes] : d.files)
        put_file(dir + "/" + name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (const auto& [name, made] : d.directories)
        if (made) fs::create_directory(dir + "/" + name, ignored);
}

// A loaded movie must be the files' bytes, frame by frame and row by row.
void check_movie(sequence<unsigned char> movie, const layout& d) {
    size_t frame_bytes = static_cast<size_t>(xdim) * static_cast<size_t>(ydim);
    for (int z = 0; z < zdim; z++) {
        auto file = d.files.find("data" + std::to_string(z));
        if (file == d.files.end() || file->second.size() != frame_bytes) abort();
        for (int y = 0; y < ydim; y++)
            if (memcmp(movie[z][y], file->second.data() + static_cast<size_t>(y) * xdim, xdim) != 0) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* end = data + size;
    uint8_t flags = *data++;
    layout sets[2];
    for (int i = 0; i < 2; i++) {
        sets[i].plain_file = flags & (1 << i);
        sets[i].has_descriptor = !(flags & (4 << i));
        sets[i].descriptor = take_until_zero(data, end);
    }
    while (end - data >= 2) {
        uint8_t header = data[0];
        size_t length = std::min<size_t>(data[1], static_cast<size_t>(end - data - 2));
        data += 2;
        layout& d = sets[header >> 7];
        int frame = header & 63;
        std::string name = frame == 63 ? "data" : "data" + std::to_string(frame);
        if (header & 64)
            d.directories[name] = true;
        else
            d.files[name].append(reinterpret_cast<const char*>(data), length);
        data += length;
    }

    const std::string a = scratch() + "/a", b = scratch() + "/b";
    std::error_code ignored;
    fs::remove_all(a, ignored);
    fs::remove_all(b, ignored);
    lay_out(a, sets[0]);
    lay_out(b, sets[1]);
    snprintf(stra, sizeof stra, "%s", a.c_str());
    snprintf(strb, sizeof strb, "%s", b.c_str());

    xdim = ydim = zdim = 0;
    stimulusa = stimulusb = nullptr;
    try {
        load_stimuli();
        if (xdim < 1 || ydim < 1 || zdim < 2) abort();
        check_movie(stimulusa, sets[0]);
        check_movie(stimulusb, sets[1]);
    } catch (const refused&) {
    }
    // The movies of a refused load may already be allocated.
    if (stimulusa != nullptr) free_sequence(stimulusa, xdim, ydim, zdim);
    if (stimulusb != nullptr) free_sequence(stimulusb, xdim, ydim, zdim);
    return 0;
}
