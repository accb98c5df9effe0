// The timing page: what a run's frame log (PREFIX_frames.tsv, written by
// vexdrift as the run goes) says about the presentation: frame intervals
// over the run and their histogram, missed refreshes, block onsets.
#pragma once

#include <string>
#include <vector>

// One row of the frame log. Values given as n/a are NaN (onsets and
// intervals) or -1 (frame, missed); movie is 0 for n/a.
struct frame_row {
    double onset;
    bool swap;  // else a trigger
    char movie;
    int frame;
    double interval;
    int missed;
};

struct frame_log {
    std::vector<frame_row> rows;
    bool cut_short = false;  // the last line had no end (a run killed while writing it) and was left out
};

// Parses the whole text of a frame log. On a malformed line returns false
// with "line N: reason" in *error.
bool parse_frame_log(const std::string& text, frame_log* out, std::string* error);

// A block as the events file (PREFIX_events.tsv) lists it.
struct block_event {
    double onset, duration;  // duration NaN when n/a
    std::string type;        // A, B or pause
};

// Parses an events file: a header naming at least onset, duration and
// trial_type, then rows of as many fields. The same error form as above.
bool parse_events(const std::string& text, std::vector<block_event>* out, std::string* error);

// Block onsets from the frame log: every swap whose movie differs from the
// previous swap's (the first swap included).
struct block_onset {
    double onset;
    char movie;
    int frame;
};
std::vector<block_onset> movie_changes(const frame_log& log);

// Reads FILE (and PREFIX_events.tsv beside it when FILE is named
// PREFIX_frames.tsv and that file exists), prints a summary and writes
// OUTDIR/PREFIX_timing.html. A malformed file ends the process with status
// 1 and "FILE:LINE: reason". Returns the exit status.
int run_timing(const char* frames_path, const char* outdir);
