// A run's log read back for the timing page: the frame log
// (PREFIX_frames.tsv) and the events file (PREFIX_events.tsv) parsed, and
// every figure the page shows computed from them, with nothing drawn, so
// that all of it can be fuzzed. The readers take everything the run log
// writes, and every number is checked for range before it sizes anything.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "run/record/log_format.h"
#include "run/record/trigger_audit.h"

// The furthest a time in a log may lie from the run's start, either way,
// in seconds (116 days): far beyond any run and its wait for the scanner,
// and far inside what a double adds, multiplies and prints exactly enough.
constexpr double max_log_seconds = 1e7;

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

// A light sensor's report (--photodiode-key): when it came, and its lag
// from the swap whose patch it answers (NaN: it answered none).
struct photodiode_report {
    double onset;
    double lag;
};

struct frame_log {
    std::vector<frame_row> rows;
    std::vector<photodiode_report> photodiode;
    bool cut_short = false;  // the last line had no end (a run killed while writing it) and was left out
};

// Parses the whole text of a frame log. A swap has no interval (n/a, and
// missed n/a) when it is the first of the run or the first after a pause.
// On a malformed line returns false with "line N: reason" in *error.
bool parse_frame_log(const std::string& text, frame_log* out, std::string* error);

// A row of the events file: a block, a pause, the run's end where the
// sidecar could not take it, or (with the scanner room's inputs and the
// fixation task) a response or a target.
struct block_event {
    double onset, duration;  // duration NaN when n/a
    std::string type;        // a trial_type level (log_format.h)
    std::string value = "n/a";       // the key of a response; n/a, or no value column
    double response_time = NAN;      // of a hit; NaN when n/a or no such column
};
// Whether a row is the participant's or the task's rather than the blocks'.
bool task_row(const block_event& e);

// Parses an events file: a header naming at least onset, duration and
// trial_type, then rows of as many fields; value and response_time are
// kept where the header names them. The same error form as above.
bool parse_events(const std::string& text, std::vector<block_event>* out, std::string* error);

// The fixation task as the events file shows it, for A and B, counted by
// the task's rule (task_scoring.h): a target belongs to the block on show at
// its onset, a hit (a response with a response time) to the target it
// answers, any other response to the block on show, and a response during a
// pause is not scored.
// Below this share of hits, or with the shares of A and B further apart
// than this, the page warns that attention was not held or not matched.
constexpr double lowest_hit_rate = 0.70;
constexpr double largest_hit_rate_difference = 0.15;
struct task_summary {
    bool present = false;  // the file has target rows
    task_scores scores[2];  // A, B; response times read from the file's milliseconds
    // Along the run, s: hits at their target's onset with their response time.
    std::vector<double> hit_onsets, hit_times, miss_onsets, false_alarm_onsets, unscored_onsets;
    std::vector<std::string> warnings;
};
task_summary summarise_task(const std::vector<block_event>& events);

// Block onsets from the frame log: every swap whose movie differs from the
// previous swap's (the first swap included).
struct block_onset {
    double onset;
    char movie;
    int frame;
};
std::vector<block_onset> movie_changes(const frame_log& log);

// The histogram's bins: a tenth of the median interval wide, at most this
// many; the last holds every longer interval.
constexpr int max_histogram_bins = 300;

// The frame intervals of a log, in milliseconds, and their histogram.
struct interval_summary {
    int swaps = 0, triggers = 0;
    double first = 0, last = 0;  // onsets of the first and last swap, s
    std::vector<double> onsets, intervals_ms;  // every swap with an interval
    std::vector<double> missed_onsets, missed_ms;
    int missed = 0;   // as the log marks them
    int recount = 0;  // intervals over missed_factor x the median, counted here
    double median = 0, longest = 0;
    double bin = 1;                             // ms
    std::vector<double> count_ok, count_missed;  // per bin
    bool last_bin_open = false;                  // intervals beyond the bins are counted in the last
};
// Empty intervals_ms when no swap has an interval.
interval_summary summarise_intervals(const frame_log& log);

// A block shown, from the events file when there is one (its A and B rows),
// else from the movie column (each change to the next, the last to the
// last swap).
struct shown_block {
    char movie;
    double onset, end;
};
std::vector<shown_block> shown_blocks(const frame_log& log, const std::vector<block_event>& events);

// The scanner's trigger pulses of a log (its trigger rows) as the run log's
// audit sees them, and the blocks that ran past the last volume seen (only
// where two pulses or more measured the repetition time).
struct trigger_summary {
    std::vector<double> pulses;  // s from the run's start
    trigger_audit audit;
    long long missed = 0;  // pulses, from the audit's faults
    int doubled = 0;
    std::vector<shown_block> past_scan;
};
trigger_summary summarise_triggers(const frame_log& log, const std::vector<shown_block>& blocks);
