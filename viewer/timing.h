// The timing page: what a run's frame log (PREFIX_frames.tsv, written by
// vexdrift as the run goes) says about the presentation: frame intervals
// over the run and their histogram, missed refreshes, block onsets, and the
// scanner's trigger pulses.
#pragma once

#include "timing_log.h"

#include <string>
#include <vector>

// Where the events file of the frame log PREFIX_frames.tsv may be, in the
// order to look: beside it (--log), then, for a log in a BIDS dataset's
// sourcedata/ (--bids), the same path without sourcedata/, the run's func/
// folder. None for a file not named so.
std::vector<std::string> events_file_places(const std::string& frames_path);

// Reads FILE (and the first of its events_file_places that exists),
// prints a summary and writes OUTDIR/PREFIX_timing.html. A malformed file
// ends the process with status 1 and "FILE:LINE: reason". The design is
// checked against `tr` when above 0, else against the TR the pulses
// measured or the run stated. Returns the exit status; *warnings, when
// given, gets the page's warnings.
int run_timing(const char* frames_path, const char* outdir, double tr = 0,
               std::vector<std::string>* warnings_out = nullptr);
