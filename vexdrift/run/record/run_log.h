// The run log of --log PREFIX: PREFIX_events.tsv (one row per block shown
// and per pause), its sidecar PREFIX_events.json, and PREFIX_frames.tsv (one
// row per swap and per trigger key). Rows are written as the run goes, so a
// killed run leaves valid files of what was shown; the sidecar is valid
// from the start and replaced whole when something about the run changes.
//
// Times are nanoseconds of read_monotonic_clock; the files count them from
// the run's start. Every routine but open_run_log does nothing without a log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/record/log_format.h"
#include "run/sidecar_json.h"
#include "run/task/task_scoring.h"

// How a run ended, as the sidecar records it.
enum class run_end { incomplete, completed, escape, window_closed, display_refused, interrupted };

// A light sensor's lags from the swaps it saw, and the reports and onsets
// left without a partner.
struct photodiode_figures {
    lag_figures lags;
    int unmatched_reports = 0, onsets_without_report = 0;
};

// What the sidecar says of how the run is started and timed.
struct run_log_settings {
    bool exact_blocks = false;
    std::string trigger_keys;
    int skip = 0;
    // The sidecar annotates each trial_type level with HED (a run written
    // into a BIDS dataset, whose description names the HED version).
    bool annotate = false;
    // The scanner room's inputs.
    bool pulses = false;         // the run waits for scanner pulses: audit them
    bool input_columns = false;  // frame rows name each event's source and key
    std::vector<std::string> input_sources;  // devices and ports beside the window and console
    std::string response_keys;   // non-empty: response rows, and the events file's value and response_time
    double simulated_tr = 0;     // > 0: a rehearsal with a simulated scanner
    long block_seconds = 0;      // > 0: the rehearsal's blocks are this long, not the usual 30 s
    double stated_tr = 0;        // the protocol's repetition time; 0: not stated
    int volumes = 0;             // the protocol's volumes; 0: not stated
    // The fixation task (see fixation_task.h): target rows, scored responses.
    bool fixation_task = false;
    sidecar_json task_members;  // the task's settings, as the task gives them
    // The operator accepted a label or run index beside a near one in the
    // dataset (--allow-new-label).
    bool allow_new_label = false;
    // The configuration files read and where each setting came from, as
    // start-up gives them: members of the sidecar's Run, none when no file
    // was read. The files' texts, for a dataset to keep a copy of each.
    sidecar_json configuration_members;
    std::vector<std::string> configuration_texts;
    // --marker-serial: the port and its code table, as the markers give
    // them; none without markers.
    sidecar_json marker_members;
    // --photodiode-key: the sensor's key; the events file then has its
    // measured_onset column. 0: none.
    char photodiode_key = 0;
};

// Where the three files go.
struct run_log_paths {
    std::string events, sidecar, frames;
};

// Creates the three files next to prefix, refusing (status 1, with the
// system's reason on standard error) files that cannot be created or that
// exist already. The command line and the settings go into the sidecar.
void open_run_log(const std::string& prefix, int argc, char** argv, const run_log_settings& settings);
// The same with the files where paths says.
void open_run_log(const run_log_paths& paths, int argc, char** argv, const run_log_settings& settings);
// The same, with the line that refuses the start into *fault instead:
// false, and nothing made, when the files cannot be.
bool try_open_run_log(const run_log_paths& paths, int argc, char** argv, const run_log_settings& settings,
                      std::string* fault);
bool run_log_open();
// Whether the files at paths are those of a start killed before its run
// began: one or more of them there, each empty or as open_run_log makes
// it, with no row and a sidecar whose run is incomplete. A run that began
// has its start's row on the disk from that moment.
bool run_log_as_made(const run_log_paths& paths);
// Whether the log's run has started; still true once it has ended.
bool run_log_started();
// Removes the log's files, open or ended: for a start refused after the
// log was made, or one that ended before its run started.
void discard_run_log();

// A trial_type level beyond A, B and pause that this run may write (see
// log_format.h): the sidecar then describes and annotates it. Any time
// before the run ends, before or after the log is opened.
void log_trial_type(const char* name);

// The files under the dataset's stimuli/ that hold movie A and movie B,
// for stim_file, and what the sidecar says of them.
void log_stimulus_files(const std::string& a, const std::string& b, const std::string& description);

// The stimuli on show, once they are in memory: whether the command line
// gave stimulus parameters (else dataset names), and whether the movies are
// shown from stored datasets (their names go into stim_file).
void log_stimuli(bool from_parameters, bool stored);

// A scanner pulse (a trigger key from a source, or a simulated pulse; key
// 0 when it has none), before or after the start.
void log_trigger(long long at, const std::string& source = "window", char key = 0);
// A key of the participant's buttons: a frame row, and a response row of
// the events file during the run, with its response time when it is a hit.
void log_response(long long at, const std::string& source, char key, const response_score& score = {});
// A target of the fixation task, shown from `onset` to `end` during a block
// of movie 'A' or 'B' in pass `pass`.
void log_target(long long onset, long long end, char movie, int pass);
// The run starts; by_trigger: the pulse of that source and key at that
// instant started it, else the console's number did.
void log_run_start(long long at, bool by_trigger, const std::string& source = "window", char key = 0);
// The wall-clock time of the run's start, as the sidecar gives it
// ("2026-12-13T18:40:02.123+00:00"); empty before the start.
std::string run_log_start_time();
// A device or port went away: an entry of the sidecar.
void log_input_lost(long long at, const std::string& source, const std::string& reason);
// A marker byte for the lab's other recorders, at the time its write
// returned: a frame row when sent, counted either way.
void log_marker(long long at, int code, bool sent);
// The marker port went away: the sidecar says when and why.
void log_marker_port_lost(long long at, const std::string& reason);
// A light sensor's report at `at` from source and key, answering the patch
// onset at `onset` (-1: none): a frame row, and the measured onset of the
// events row whose onset that swap was.
void log_photodiode(long long at, long long onset, const std::string& source, char key);
// The sensor's figures so far, for the sidecar and the summary.
void log_photodiode_figures(const photodiode_figures& figures);
// A swap that showed frame `frame` of movie 'A' or 'B' in pass `pass` (1 first).
void log_swap(long long at, char movie, int frame, int pass);
// The photodiode patch lit at the swap that returned at `at`, for an
// event named `what` (block_A, block_B, target, end): a frame row of
// source patch.
void log_patch_onset(long long at, const char* what);
// The scanner room's inputs have been read up to `until`: frame rows up to
// a quarter of a second before then are in their final order and may be
// written. From the first call on, rows wait for it, however long a flood
// holds the reader back; before, swap rows wait a quarter of a second.
void log_inputs_read(long long until);
// F2 while playing; F1 while paused.
void log_pause(long long at);
void log_resume(long long at);
// The run ends (before it started, when Escape or the close button ends
// the wait for its trigger): the last rows, the sidecar with the end, and
// the summary line on standard error, with a line of the trigger audit
// when the run waited for pulses.
void log_run_end(long long at, run_end how);

// What the display options found, as JSON objects whose members the
// sidecar takes: BIDS's fields of StimulusPresentation, and the run's own.
void log_display(const sidecar_json& presentation_members, const sidecar_json& run_members);

// Swaps of the run so far that missed a refresh, by the frame file's rule;
// 0 without a log.
long long missed_refreshes_so_far();

// For the tests: the sidecar's text as it would be written now.
std::string sidecar_text();

// The figures of the last run logged, for the operator between the runs of
// a session; read after log_run_end.
struct run_log_summary {
    run_end end = run_end::incomplete;
    bool started = false;
    double duration = 0;  // seconds from the start to the end
    int pulses = 0;
    double measured_tr = 0;  // 0: not measured
    int missed_pulses = 0, doubled_pulses = 0;
    long long missed_refreshes = 0;
    std::string hits;  // "A 5/6 B 6/6"; empty without the task
    std::vector<std::string> warnings;
};
run_log_summary last_run_summary();
