// A stored dataset loaded as byte frames, and the ways the inspector turns
// it into pictures: as stored, or as the presentation puts it on screen.
#pragma once

#include <string>
#include <vector>

#include "tool.h"

// Byte frames of one dataset; owns its sequence.
struct movie {
    std::string name;  // the dataset's last path component
    int xdim = 0, ydim = 0, zdim = 0;
    sequence<unsigned char> frames = nullptr;

    movie() = default;
    movie(const movie&) = delete;
    movie& operator=(const movie&) = delete;
    movie(movie&& other) noexcept;
    movie& operator=(movie&& other) noexcept;
    ~movie();
};

// Ends the process with status 1 after printing "vexdrift-inspect: " and the
// message on standard error.
[[noreturn]] void inspect_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The last component of a path, trailing slashes ignored.
std::string path_name(const std::string& path);

// Reads a dataset directory of any size and frame count. Float elements are
// turned into bytes frame by frame with the library's full-range conversion.
// A dataset of one picture (a descriptor for fewer than 2 frames) gives one
// frame, read from "data" or, failing that, "data0". Errors of the files are
// the library's; a descriptor without a usable size, or data files that do
// not hold exactly one frame of that size, end the process with status 1.
movie load_movie(const char* dir);

// The movie as the presentation shows it: every frame packed into a display
// frame with the fixation square, each pixel magnified to 2 x 2, and row 0
// at the bottom (the picture's first row is the top of the screen).
movie as_shown(const movie& in);

// The frames the presentation steps through in one period of its ping-pong
// order: 1, 2, ..., zdim-1, zdim-2, ..., 0 (2 x (zdim - 1) steps). A single
// frame gives just that frame; no frames give none.
std::vector<int> ping_pong_order(int zdim);
