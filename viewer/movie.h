// A stored dataset loaded as byte frames, and the ways the inspector turns
// it into pictures: as stored, or as the presentation puts it on screen.
#pragma once

#include <string>
#include <vector>

#include "tool.h"

// Most pixels one movie may hold once loaded: 2^28, 256 MiB of byte frames
// (128 times a synthesised 250 x 250 x 32 movie, or 1,024 frames of
// 512 x 512). Its as-shown form is four times that; a float dataset's files
// are four times that on disk, read one frame at a time.
constexpr long long max_movie_pixels = 1LL << 28;

// Byte frames of one dataset. frames[z][y] is row y of frame z, pointing
// into the movie's own storage, so the library's sequence routines take it.
struct movie {
    std::string name;  // the dataset's last path component
    int xdim = 0, ydim = 0, zdim = 0;
    sequence<unsigned char> frames = nullptr;

    std::vector<unsigned char> pixels;  // frame after frame, row after row
    std::vector<unsigned char*> rows;
    std::vector<unsigned char**> frame_rows;

    movie() = default;
    movie(const movie&) = delete;
    movie& operator=(const movie&) = delete;
    movie(movie&& other) noexcept;
    movie& operator=(movie&& other) noexcept;
};

// Ends the process with status 1 after printing "vexdrift-inspect: " and the
// message on standard error.
[[noreturn]] void inspect_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The last component of a path, trailing slashes ignored.
std::string path_name(const std::string& path);

// Reads a dataset directory of bytes or floats, or a NIfTI-1 file (NAME.nii,
// as a dataset's stimuli/ holds them; the movie is then named NAME) of
// unsigned 8-bit voxels, width x height x frames, refused unless its
// header and its length agree exactly. Float elements are turned
// into bytes frame by frame with the library's full-range conversion. A
// dataset of one picture (a descriptor for fewer than 2 frames) gives one
// frame, read from "data" or, failing that, "data0".
//
// Nothing is allocated before every file has been checked: the descriptor
// and each data file must be regular files (a pipe, a device or a link to
// one is refused without being opened for reading), every data file must
// hold exactly one frame, no frame file may lie beyond the frames the
// descriptor counts (data3 of a descriptor for three, data07), and the movie
// must stay within max_movie_pixels.
// Each file is opened without blocking and checked again once open, so one
// swapped in meanwhile is refused too. Every refusal ends the process with
// status 1 through inspect_fail.
movie load_movie(const char* dir);

// The movie as the presentation shows it: every frame packed into a display
// frame with the fixation square, each pixel magnified to 2 x 2, and row 0
// at the bottom (the picture's first row is the top of the screen).
movie as_shown(const movie& in);

// The frames the presentation steps through in one period of its ping-pong
// order: 1, 2, ..., zdim-1, zdim-2, ..., 0 (2 x (zdim - 1) steps). A single
// frame gives just that frame; no frames give none.
std::vector<int> ping_pong_order(int zdim);
