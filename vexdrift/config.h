// The run configuration: the process-wide settings and run state shared by
// the command line, the stimulus cache, the synthesis and the presentation.
// These are read and written directly rather than passed around, as the
// routines of the program expect.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "tool.h"

// A display frame: xdim x ydim packed words, row 0 first; grey level v is
// stored as v * 65793 (v in red, green and blue, alpha 0).
using display_word = std::uint32_t;
// A frame table: zdim pointers to display frames.
using frame_table = display_word**;

// Where the two programs' synthesis arithmetic differs: vexdrift forms
// some steps in double precision, vexdrift2 in single precision.
enum class precision { mixed, single };

// Longest dataset name, without its terminating zero.
constexpr int max_name = 255;

// Settings taken from the command line.
extern int expt_no;
extern int NRINGS;
extern int NPINWHEELS;
extern int STATIC2;
extern float SPEED;
extern int offset1;
extern int offset2;
extern int contrast;

// Dimensions and dataset names.
extern int xdim;
extern int ydim;
extern int zdim;
extern int bytes_pixel;
extern char stra[max_name + 1];
extern char strb[max_name + 1];

// Stimulus storage.
extern sequence<unsigned char> stimulusa;
extern sequence<unsigned char> stimulusb;
extern frame_table lstimulusa;
extern frame_table lstimulusb;
extern sequence<unsigned char> i1a, i2a, i3a, i4a;
extern picture<float> ma;
extern picture<float> disc;

// vexdrift2's third movie, the inverted copy of movie B, and its display
// frames: set only by vexdrift2, null in vexdrift. While lstimulusb2 is set,
// the backward half of each sweep of movie B is shown from it.
extern sequence<unsigned char> stimulusb2;
extern frame_table lstimulusb2;
// Fills stimulusb2 from movie B through the aperture in the contrast
// experiment (vexdrift2's flip_it). Set, it also makes the synthesis
// allocate stimulusb2; null in vexdrift, which makes no third movie.
extern int (*invert_movie_b)(sequence<unsigned char> in, sequence<unsigned char> out, picture<float> mask);

// The arithmetic of this program's synthesis.
extern precision synthesis_precision;

// Where the movies on show came from: read from stored datasets, or made
// by this start. Set by the stimulus cache step, read by the run log.
enum class movie_origin { synthesised, loaded };
extern movie_origin stimuli_origin;
// Set when the stimulus cache step could not store an entry it made; the
// movies in memory are shown all the same.
extern bool cache_store_failed;

// Run state.
extern int running;
extern int next;
extern int passes;
extern int frame_number;
extern int inc;
extern int count;
extern timeval tp;
