// The conversions of stored movies into pictures for people: numbered PNG
// frames, a contact sheet and an animated GIF.
#pragma once

#include <string>
#include <vector>

#include "movie.h"

// Refuses (status 1) movies that the pictures asked for cannot hold: PNG
// frames, or one GIF of all movies (one size, 16-bit sides). Called before
// the first file is written, so a refusal leaves nothing behind.
void check_picture_outputs(const std::vector<const movie*>& movies, bool png_frames, bool gif);

// Writes every frame as OUTDIR/NAME-NNN.png (NAME the dataset's name, NNN
// the frame number, at least three digits), creating OUTDIR (one level) when
// it does not exist.
void write_png_frames(const char* outdir, const movie& m);

// Writes one period of the presentation's ping-pong order of every movie,
// one after the other, as an animated GIF at about fps frames a second. All
// movies must have the same size.
void write_ping_pong_gif(const char* path, const std::vector<const movie*>& movies, int fps);

// The GIF frame delay, in hundredths of a second, nearest to 1/fps.
int gif_delay(int fps);
