// The run log's files as the run writes them and the timing page reads
// them: their columns, the names of their rows, the trial_type levels with
// their HED, when a swap counts as a missed refresh, and (from the task)
// how the fixation task is scored. One place, so that the writer and the
// reader cannot drift apart.
#pragma once

#include <string>
#include <vector>

#include "run/task/task_scoring.h"

// The events file's columns (PREFIX_events.tsv), and those a run with
// response keys adds: the key of a response and its response time.
constexpr const char* event_columns[] = {"onset", "duration", "trial_type", "pass", "stim_file"};
constexpr const char* event_response_columns[] = {"value", "response_time"};
// With a photodiode: the time its sensor saw the row's onset, last.
constexpr const char* event_measured_column = "measured_onset";
// The frame file's columns (PREFIX_frames.tsv), and those the scanner
// room's inputs add: each event's source and key.
constexpr const char* frame_columns[] = {"onset", "event", "movie", "frame", "interval", "missed"};
constexpr const char* frame_input_columns[] = {"source", "value"};
constexpr int event_column_count = sizeof event_columns / sizeof event_columns[0];
constexpr int event_response_column_count = sizeof event_response_columns / sizeof event_response_columns[0];
constexpr int frame_column_count = sizeof frame_columns / sizeof frame_columns[0];
constexpr int frame_input_column_count = sizeof frame_input_columns / sizeof frame_input_columns[0];
// The header lines, without their line end.
std::string events_header(bool responses, bool measured = false);
std::string frames_header(bool inputs);

// The frame file's events: a buffer swap, a scanner pulse, a press of a
// response key, the console's number that started the run, and a marker.
constexpr const char* swap_event = "swap";
constexpr const char* trigger_event = "trigger";
constexpr const char* response_event = "response";
constexpr const char* start_event = "start";
// The source of the photodiode patch's rows, whose event names what the
// lit swap showed (block_A, block_B, target, end).
constexpr const char* patch_source = "patch";
// A byte sent to the lab's other recorders (--marker-serial): its source
// is marker_source, its value the code.
constexpr const char* marker_event = "marker";
constexpr const char* marker_source = "marker";
// A light sensor's report of a patch onset (--photodiode-key): its lag
// from the swap stands in the interval column.
constexpr const char* photodiode_event = "photodiode";
// A report later than this after the latest patch onset answers none.
constexpr long long photodiode_window_ns = 100000000;  // 100 ms
// The sensor's lags from the swaps it saw, in seconds: how many, their
// mean, sample SD (0 for one), minimum and maximum. The run and the timing
// page count them alike, from whole nanoseconds so the sums are exact.
struct lag_figures {
    int count = 0;
    double mean = 0, sd = 0, minimum = 0, maximum = 0;
};
lag_figures figures_of_lags(const std::vector<long long>& lags_ns);

// A swap is a missed refresh when its interval exceeds this many times the
// median interval (the run: of the intervals up to it; the timing page: of
// the whole run, which it counts again).
constexpr double missed_factor = 1.5;
// What the sidecar says of it.
std::string missed_refresh_description();

// What the sidecar says of a response time when the fixation task scores
// the presses: the rule of task_scoring.h.
std::string hit_rule_description();

// The names of the trial_type levels, as the events file writes them.
namespace level {
constexpr const char* a = "A";
constexpr const char* b = "B";
constexpr const char* pause = "pause";
constexpr const char* completed = "completed";
constexpr const char* escape = "escape";
constexpr const char* window_closed = "window closed";
constexpr const char* interrupted = "interrupted";
constexpr const char* response = "response";
constexpr const char* target = "target";
}  // namespace level

// The values of the events' trial_type column: what each means and its HED
// annotation, in one table, so that whatever writes a row names a level
// that the sidecar describes. A, B and pause come in every run; the others
// only in runs whose options make them (a response key, a task's target),
// and the code that writes them declares them to the run log.

struct trial_type_level {
    const char* name;         // as written in trial_type
    const char* description;  // the sidecar's Levels text
    const char* hed;          // its HED string; null for the movies, whose tags depend on the experiment
    bool every_run;
};

// The HED schema the annotations are written for: every tag is in the
// standard schema from 8.0.0 on; the dataset description names this one.
constexpr const char* hed_version = "8.3.0";

// The table, in the sidecar's order, and its length.
extern const trial_type_level trial_type_levels[];
extern const int trial_type_count;

// The level of that name; null when there is none.
const trial_type_level* find_trial_type(const std::string& name);

// The HED string of a level for movies made from the parameters of
// experiment `experiment`, or (from_parameters false) read from datasets
// named on the command line, which may hold anything.
std::string trial_type_hed(const trial_type_level& level, bool from_parameters, int experiment);
