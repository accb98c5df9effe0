// 8-bit grey pictures out to PNG (libpng) and animated GIF (giflib). Any
// failure to create or write a file ends the process with status 1.
#pragma once

#include <vector>

// rows: height pointers to width bytes, row 0 at the top of the picture.
void write_grey_png(const char* path, const unsigned char* const* rows, int width, int height);

// One animation of equally sized frames (each height row pointers), shown
// for delay_cs hundredths of a second each and looping for ever. The
// palette is the 256 grey levels, so every index is the pixel's byte.
void write_grey_gif(const char* path, const std::vector<unsigned char**>& frames, int width, int height,
                    int delay_cs);
