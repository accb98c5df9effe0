// vexdrift2: the stimulus run of vexdrift without the stimulus cache. Both
// movies are synthesised on every start, in single precision where vexdrift
// uses double, and the contrast experiment adds an inverted copy of movie B
// from which the backward half of each sweep of B is shown.
#pragma once

#include "stimulus/stimulus.h"

// Banner and usage, command line, synthesis and the three packings: all of
// the start-up up to the presentation. The name path is refused with
// status 1, since nothing here reads a dataset.
void start_vexdrift2(int argc, char** argv);

// Inverts movie `in` into `out` (255 minus each pixel) wherever the mask is
// above 0; elsewhere `out` is left as it is. Sizes from the run
// configuration. Prints a dot per frame and a newline. Returns 0.
int flip_it(sequence<unsigned char> in, sequence<unsigned char> out, picture<float> mask);
