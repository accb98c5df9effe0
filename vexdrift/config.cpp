/*
 * Defines the process-wide settings and run state declared in config.h with their starting values,
 * which the command line and later steps overwrite.
 */
#include "config.h"

int expt_no = 0;
int NRINGS = 6;
int NPINWHEELS = 6;
int STATIC2 = 0;
float SPEED = 0.0f;
int offset1 = 0;
int offset2 = 0;
int contrast = 0;

int xdim = 0;
int ydim = 0;
int zdim = 0;
int bytes_pixel = 0;
char stra[max_name + 1];
char strb[max_name + 1];

sequence<unsigned char> stimulusa;
sequence<unsigned char> stimulusb;
frame_table lstimulusa;
frame_table lstimulusb;
sequence<unsigned char> i1a, i2a, i3a, i4a;
picture<float> ma;
picture<float> disc;

sequence<unsigned char> stimulusb2;
frame_table lstimulusb2;
int (*invert_movie_b)(sequence<unsigned char>, sequence<unsigned char>, picture<float>);

precision synthesis_precision = precision::mixed;

movie_origin stimuli_origin = movie_origin::synthesised;
bool cache_store_failed = false;

// The presentation begins not running, set to movie A (next 0), stepping forward one frame at a
// time (inc 1).
int running = 0;
int next = 0;
int passes = 0;
int frame_number = 0;
int inc = 1;
int count = 1;
timeval tp;
