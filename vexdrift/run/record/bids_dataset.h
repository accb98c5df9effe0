// A run written straight into a BIDS dataset (--bids DIR): its events file
// and sidecar under sub-LABEL/[ses-LABEL/]func/, the frame log (not evenly
// sampled, so not raw data) under sourcedata/ with the same name stem, each
// movie shown once as a NIfTI-1 volume under stimuli/, and the dataset's
// description and participants table, made or completed.
#pragma once

#include <string>

#include "run/record/run_log.h"

struct bids_run_names {
    std::string dir;
    std::string subject, session, task;  // labels; no session when empty
    std::string run;                     // the run's index as given; none when empty
};

// A BIDS label: letters and digits, at least one. A run index: digits, not
// all zeros.
bool bids_label(const std::string& text);
bool bids_index(const std::string& text);

// The name stem of the run's files, the entities in BIDS order:
// "sub-01_ses-2_task-mb_run-1".
std::string bids_stem(const bids_run_names& names);

// The BIDS version the files follow: the release the validator's rules are
// built from.
constexpr const char* bids_version = "1.10.0";

// dataset_description.json of a dataset made for the run in directory dir.
std::string new_dataset_description(const std::string& dir);

// The dataset's shared files completed as text: the description with a
// HEDVersion when it has none, the participants table with a row for
// participant when it has none. Each returns the text unchanged when there
// is nothing to add, or when it cannot add to it, with *fault then saying
// why (a description that is not a JSON object, a table without a
// participant_id column); *fault is left as it is otherwise.
std::string with_hed_version(const std::string& description, std::string* fault);
std::string with_participant(const std::string& table, const std::string& participant, std::string* fault);
// The table without the participant's row, for a run taken back.
std::string without_participant(const std::string& table, const std::string& participant, std::string* fault);

// Whether the run's labels and index look like a slip beside what the
// dataset holds: a participant, session or task label that differs from
// one there only by letter case or by zeros before a number (sub-1 beside
// sub-01, task-Motion beside task-motion), or a run index past the next
// free one of that participant, session and task. The line that refuses
// the run, naming what is there; empty when nothing looks wrong, or when
// allow_new says the new label or the gap is meant.
std::string label_fault(const bids_run_names& names, bool allow_new);

// Claims the run's place before anything else is done: refuses, with one
// line on standard error and status 1, a DIR that is not a directory or
// cannot be written, a run whose files are there already (naming the
// next free run index), and labels label_fault refuses (unless
// settings.allow_new_label); then makes the folders the run needs (and DIR when
// missing) and opens the run log there, its sidecar annotated with HED.
// Should the process end before the run starts (the window cannot open,
// Escape while it waits), the run is taken back: its files, the folders
// made for them and the participant's row it added are removed.
void open_bids_run(const bids_run_names& names, int argc, char** argv, const run_log_settings& settings);

// Once the movies are in memory and before the window opens, under the
// dataset's lock: writes each movie shown into stimuli/ unless a file of
// its name holds the same movie, then makes or completes the description
// and the participants table, and names the movies' files in the log. A
// file of that name with another movie, or a movie that cannot be written,
// refuses the run: it is left alone, the run's files are removed, and the
// process ends with status 1. Does nothing without a dataset run.
void store_bids_stimuli();

// For a session of runs: the next free run index of the participant's task
// (1 when it has none), an unbegun run that a killed start left last taken
// back first; the run of this process not begun taken back now (as at the
// process's end); and the events file of a run, relative to the dataset.
long next_free_run(const bids_run_names& names);
void take_back_unstarted_bids_run();
std::string bids_events_file(const bids_run_names& names);
// Whether the run's files are those of a start killed before the run
// began (no live process records them): the next start takes them back.
bool bids_run_unbegun(const bids_run_names& names);
