// 8-bit grey pictures out to PNG (libpng) and animated GIF (giflib), and
// any other output file.
//
// Each file is written under a temporary name in the directory of its path,
// created afresh (so never through a link or file already there), and
// renamed to the path only once every byte has been written and the file
// closed without an error: what stood at the path (a link included) is
// replaced, never written through, and a failure leaves no file behind.
// Any failure ends the process with status 1 through inspect_fail.
#pragma once

#include <cstddef>
#include <vector>

// The largest sides each format holds: GIF stores 16-bit sizes; libpng
// writes and by default reads no side beyond its user limit.
constexpr int max_gif_side = 65535;
constexpr int max_png_side = 1000000;

// Refuses (status 1) a picture of width x height that `format` ("PNG" or
// "GIF", up to `largest` pixels a side) cannot hold; `what` names it in the
// message. For checks made before anything is written.
void check_picture_size(const char* what, const char* format, int largest, long long width, long long height);

// Creates `dir` when it does not exist (one level); ends the process with
// status 1 when it cannot, or when it is not a directory.
void make_output_dir(const char* dir);

// Any other output (a page, a table) written the same way: `size` bytes.
void write_whole_file(const char* path, const void* data, size_t size);

// rows: height pointers to width bytes, row 0 at the top of the picture.
void write_grey_png(const char* path, const unsigned char* const* rows, int width, int height);

// One animation of equally sized frames (each height row pointers), shown
// for delay_cs hundredths of a second each and looping for ever. The
// palette is the 256 grey levels, so every index is the pixel's byte.
void write_grey_gif(const char* path, const std::vector<unsigned char**>& frames, int width, int height,
                    int delay_cs);
