// The timing page: what a run's frame log (PREFIX_frames.tsv, written by
// vexdrift as the run goes) says about the presentation: frame intervals
// over the run and their histogram, missed refreshes, block onsets, and the
// scanner's trigger pulses.
#pragma once

#include "timing_log.h"

// Reads FILE (and PREFIX_events.tsv beside it when FILE is named
// PREFIX_frames.tsv and that file exists), prints a summary and writes
// OUTDIR/PREFIX_timing.html. A malformed file ends the process with status
// 1 and "FILE:LINE: reason". Returns the exit status.
int run_timing(const char* frames_path, const char* outdir);
