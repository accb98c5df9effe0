// The run log of --log PREFIX: PREFIX_events.tsv (one row per block shown
// and per pause), its sidecar PREFIX_events.json, and PREFIX_frames.tsv (one
// row per swap and per trigger key). Rows are written as the run goes, so a
// killed run leaves valid files of what was shown; the sidecar is valid
// from the start and replaced whole when something about the run changes.
//
// Times are nanoseconds of read_monotonic_clock; the files count them from
// the run's start. Every routine but open_run_log does nothing without a log.
#pragma once

#include <string>

// How a run ended, as the sidecar records it.
enum class run_end { incomplete, completed, escape, window_closed, display_refused };

// What the sidecar says of how the run is started and timed.
struct run_log_settings {
    bool exact_blocks = false;
    std::string trigger_keys;
    int skip = 0;
};

// Creates the three files next to prefix, refusing (status 1, with the
// system's reason on standard error) files that cannot be created or that
// exist already. The command line and the settings go into the sidecar.
void open_run_log(const std::string& prefix, int argc, char** argv, const run_log_settings& settings);
bool run_log_open();

// The stimuli on show, once they are in memory: whether the command line
// gave stimulus parameters (else dataset names), and whether the movies are
// shown from stored datasets (their names go into stim_file).
void log_stimuli(bool from_parameters, bool stored);

// A trigger key pressed in the window, before or after the start.
void log_trigger(long long at);
// The run starts; by_trigger: the trigger read at that instant started it.
void log_run_start(long long at, bool by_trigger);
// A swap that showed frame `frame` of movie 'A' or 'B' in pass `pass` (1 first).
void log_swap(long long at, char movie, int frame, int pass);
// F2 while playing; F1 while paused.
void log_pause(long long at);
void log_resume(long long at);
// The run ends: the last rows, the sidecar with the end, and the summary
// line on standard error.
void log_run_end(long long at, run_end how);

// What the display options found, as JSON members (`"Name": value`, joined
// by ", "): BIDS's fields of StimulusPresentation, and the run's own.
void log_display(const std::string& presentation_members, const std::string& run_members);

// A JSON string of the text, quoted and escaped.
std::string json_string(const std::string& text);

// For the tests: the sidecar's text as it would be written now.
std::string sidecar_text();
