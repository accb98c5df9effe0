// The stimulus: the synthesis of the two movies with its masks, warps and
// compositing, and the packing of the movies into display frames.
//
// Sizes and the shared state come from the run configuration (config.h).
// Routines whose arithmetic differs between vexdrift and vexdrift2 take a
// trailing precision argument; synthesise_movies passes synthesis_precision.
#pragma once

#include <initializer_list>

#include "config.h"
#include "tool.h"

// ---------------------------------------------------------------------------
// Synthesis

// Sets the sizes and fills ma, disc, i1a .. i4a, stimulusa and stimulusb,
// printing the progress; with invert_movie_b set, also a black stimulusb2,
// which that hook fills in the contrast experiment. A contrast of 0 or less
// ends the process with status 1, since the noise is drawn modulo the
// contrast.
void synthesise_movies();

// Prints one progress dot and flushes it, so the operator sees each frame.
void print_dot();

// Region mask of expt_no: 1.0 inside the regions, 0.0 between them.
void generate_mask(picture<float> mask, int xdim, int ydim, precision arithmetic = precision::mixed);
// Aperture of expt_no: 1.0 inside the disc (or everywhere), 0.0 outside.
void generate_disc(picture<float> mask, int xdim, int ydim, precision arithmetic = precision::mixed);

// Turns a float picture by theta about its centre into a byte picture, with
// bilinear interpolation; sources outside the usable area give 0.
void rotate_picture(picture<float> in, picture<unsigned char> out, float theta, int xdim, int ydim,
                    precision arithmetic = precision::mixed);
// Shifts a float picture by whole pixels with wrap-around into a byte picture.
void translate_picture(picture<float> in, picture<unsigned char> out, float xshift, float yshift, int xdim,
                       int ydim);

// Movie = i1 where the mask is 1, i2 where it is 0, times the aperture disc.
void assemble_i(sequence<unsigned char> i1, sequence<unsigned char> i2, picture<float> m,
                sequence<unsigned char> stimulus, precision arithmetic = precision::mixed);
// Adds offset to every value in place, clamped to 0 .. 255.
void add_offset(picture<float> i1, int offset, int xdim, int ydim, precision arithmetic = precision::mixed);

// ---------------------------------------------------------------------------
// Display frames

// A frame table of zdim display frames of xdim x ydim words, not cleared.
frame_table allocate_frame_table(int xdim, int ydim, int zdim);
// Several such tables: first every table, then the frames by index, frame k
// of each table in the order given before frame k + 1 of any.
void allocate_frame_tables(std::initializer_list<frame_table*> tables, int xdim, int ydim, int zdim);
// Releases a frame table allocated alone and its frames (the program itself
// never does).
void free_frame_table(frame_table table, int zdim);
// Allocates the frame tables of movie A, movie B and (when there is one)
// the third movie, and packs each movie into its table, in that order.
void pack_movies();
// Packs every byte frame into a display frame and marks its fixation square.
// Turns a frame counter that has just stepped past either end of a movie
// of zdim frames back into it: each end frame shows once per turn.
void reflect_frame(int& frame, int& step, int zdim);
void charseq_longseq(sequence<unsigned char> in, frame_table out, int xdim, int ydim, int zdim);
// Draws the black 6 x 6 fixation square at the centre, clipped to the frame.
void generate_fixation(display_word* fix, int xdim, int ydim);
