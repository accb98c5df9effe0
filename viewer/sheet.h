// A contact sheet: every frame of one or more movies on one picture, each
// with its frame number underneath, each movie starting a new row under a
// band with its name.
#pragma once

#include <vector>

#include "movie.h"

// Writes the sheet as an 8-bit grey PNG.
void write_contact_sheet(const char* path, const std::vector<const movie*>& movies);

// Draws the decimal number with the built-in 3 x 5 digit font, each font
// pixel a scale x scale block of `ink`, top-left corner at (x, y); parts
// outside the picture are clipped. Returns the width drawn.
int draw_number(unsigned char** pic, int width, int height, int x, int y, int number, int scale,
                unsigned char ink);
