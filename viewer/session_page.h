// The session page: every run attempt of one participant (and session) in
// a BIDS dataset side by side, from the session record under sourcedata/
// (sub-L[_ses-S]_task-T_session.tsv, a row per attempt) or, without one,
// from the runs found in the participant's func/ folder. Each attempt's
// row gives how it ended, its settings and QC figures from its sidecar,
// warnings in colour, and a link to its timing page, written beside it.
#pragma once

#include <string>
#include <vector>

// Whether --timing's PATH names a session: a participant's or session's
// folder in a dataset (sub-L, sub-L/ses-S) or a session record
// (..._session.tsv), rather than a frame log.
bool names_a_session(const std::string& path);

// The attempts of a session as the page lists them.
struct session_attempt {
    std::string planned_run;  // the plan's name, or the run's name stem
    std::string events;       // the events file, relative to the dataset; empty: none written
    // The record's columns by name (empty without a record).
    std::vector<std::pair<std::string, std::string>> recorded;
};
struct session_runs {
    std::string dataset;        // the dataset's folder
    std::string subject_path;   // "sub-01" or "sub-01/ses-1", relative to it
    std::vector<std::string> records;  // the session records read, in order
    std::vector<session_attempt> attempts;
};

// The attempts of the session PATH names. A path that is neither, or a
// record that cannot be read or lacks its columns, ends the process with
// status 1 and "PATH: reason".
session_runs find_session_runs(const std::string& path);

// Writes OUTDIR/sub-L[_ses-S]_session.html and the timing page of each
// attempt whose frame log can be drawn. Returns the exit status.
int run_session_page(const std::string& path, const char* outdir, double tr);
