// The stimulus cache: two dataset directories in the current directory,
// named after the parameters. Both present: load them; otherwise synthesise
// and store both. Then both movies are packed into display frames.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "datafile.h"
#include "internal.h"
#include "vexdrift.h"

using tool_internal::compose_path;
using tool_internal::fail;
using tool_internal::max_path;

namespace {

// Largest movie shown, in pixels: 32 times the synthesised 250 x 250 x 32,
// so that a corrupted descriptor is refused before anything is allocated.
constexpr long long max_movie_pixels = 1LL << 26;

constexpr const char* not_a_directory = "%s is not a dataset directory\n";

bool exists(const char* name) {
    struct stat status;
    return stat(name, &status) == 0;
}

void require_directory(const char* name) {
    struct stat status;
    if (stat(name, &status) != 0 || !S_ISDIR(status.st_mode)) fail(1, not_a_directory, name);
}

// Opening a pipe or a device named like a cache file could block or never
// end; a missing file is left to the reader, which names it.
void refuse_unless_regular(const char* path) {
    struct stat status;
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) fail(1, "%s is not a regular file\n", path);
}

// The presentation needs a movie of at least two frames of at least one pixel.
void require_showable(const char* name) {
    // In double: the product of three large ints would overflow any integer.
    double pixels = static_cast<double>(xdim) * ydim * zdim;
    if (xdim < 1 || ydim < 1 || zdim < 2 || pixels > static_cast<double>(max_movie_pixels))
        fail(1, "Dataset %s cannot be shown: %dx%d %d frames\n", name, xdim, ydim, zdim);
}

// The sizes of a dataset from its own descriptor: one without a dimensions
// line must not take the other movie's.
void read_entry_descriptor(const char* name) {
    char path[max_path + 1];
    compose_path(path, "%s/descriptor", name);
    refuse_unless_regular(path);
    xdim = 0;
    ydim = 0;
    read_descriptor(name, &xdim, &ydim, &zdim, &bytes_pixel);
    require_showable(name);
}

// Whether a directory entry is a frame file's name, data0, data1, ...; its
// number goes to frame.
bool frame_file_name(const char* entry, long* frame) {
    if (strncmp(entry, "data", 4) != 0 || entry[4] < '0' || entry[4] > '9') return false;
    char* end = nullptr;
    errno = 0;
    *frame = strtol(entry + 4, &end, 10);
    if (*end != '\0') return false;
    if (errno == ERANGE) *frame = -1;  // far beyond any frame
    return true;
}

// Every frame file the descriptor calls for, before anything is allocated: a
// regular file of exactly one frame. A frame file beyond the last means the
// descriptor and the data do not belong together. Either way the movie on
// screen would not be the one stored.
void require_frames(const char* name) {
    long long frame_bytes = static_cast<long long>(xdim) * ydim;
    for (int z = 0; z < zdim; z++) {
        char path[max_path + 1];
        tool_internal::frame_path(path, name, z);
        struct stat status;
        if (stat(path, &status) != 0) fail(1, tool_internal::access_failure, path);
        refuse_unless_regular(path);
        if (static_cast<long long>(status.st_size) != frame_bytes)
            fail(1, "Data file %s holds %lld bytes, not the %lld of one %dx%d frame\n", path,
                 static_cast<long long>(status.st_size), frame_bytes, xdim, ydim);
    }
    DIR* dir = opendir(name);
    if (dir == nullptr) fail(1, "Cannot list dataset %s: %s\n", name, strerror(errno));
    while (const dirent* entry = readdir(dir)) {
        long frame;
        if (frame_file_name(entry->d_name, &frame) &&
            (frame < 0 || frame >= zdim || strcmp(entry->d_name + 4, std::to_string(frame).c_str()) != 0)) {
            char path[max_path + 1];
            compose_path(path, "%s/%s", name, entry->d_name);
            closedir(dir);
            fail(1, "Dataset %s holds %s, which is not one of its %d frames\n", name, path, zdim);
        }
    }
    closedir(dir);
}

// Removes a whole directory tree, or says why it could not.
void remove_tree(const char* path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) fail(1, "Couldn't remove %s: %s\n", path, error.message().c_str());
}

}  // namespace

void load_stimuli() {
    require_directory(stra);
    require_directory(strb);
    read_entry_descriptor(stra);
    int xdim_a = xdim, ydim_a = ydim, zdim_a = zdim;
    read_entry_descriptor(strb);
    if (xdim != xdim_a || ydim != ydim_a || zdim != zdim_a)
        fail(1, "Datasets %s (%dx%d %d frames) and %s (%dx%d %d frames) differ in size\n", stra, xdim_a, ydim_a,
             zdim_a, strb, xdim, ydim, zdim);
    require_frames(stra);
    require_frames(strb);

    // Both are read as byte movies, whatever their descriptors record.
    stimulusa = allocate_sequence(xdim, ydim, zdim, 1);
    stimulusb = allocate_sequence(xdim, ydim, zdim, 1);
    read_sequence(stra, stimulusa, xdim, ydim, zdim, 1);
    read_sequence(strb, stimulusb, xdim, ydim, zdim, 1);
}

void store_cache_entry(const char* name, sequence<unsigned char> movie) {
    struct stat status;
    if (stat(name, &status) == 0 && !S_ISDIR(status.st_mode)) fail(1, not_a_directory, name);
    char partial[max_path + 1];
    compose_path(partial, "%s.partial", name);
    remove_tree(partial);  // left by a start that ended while writing
    tool_internal::write_descriptor_as(partial, name, xdim, ydim, zdim, 1);
    write_sequence(partial, movie, xdim, ydim, zdim, 1);
    // An entry made again because the other movie was missing.
    remove_tree(name);
    if (rename(partial, name) != 0) fail(1, "Couldn't rename %s to %s: %s\n", partial, name, strerror(errno));
}

void prepare_stimuli(movie_source source) {
    if (exists(stra) && exists(strb)) {
        load_stimuli();
        stimuli_origin = movie_origin::loaded;
    }
    else if (source == movie_source::names)
        fail(1, "Dataset %s does not exist\n", exists(stra) ? strb : stra);
    else
        make_stuff();
    pack_movies();
}
