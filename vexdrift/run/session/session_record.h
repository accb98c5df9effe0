// The session record: one table per participant, session and task under
// the dataset's sourcedata/, a row per run attempt in the order attempted,
// and its sidecar (the plan's checksum, the order and why). Written whole
// (a temporary renamed over it), never through a link, and held by one
// start at a time.
#pragma once

#include <string>
#include <vector>

#include "run/record/bids_dataset.h"

// The record's columns, in their order.
constexpr const char* session_columns[] = {"planned_run", "run_index", "files",    "start_time",
                                           "ended",       "duration",  "triggers", "measured_tr",
                                           "missed_pulses", "doubled_pulses", "missed_refreshes", "responses",
                                           "hits",        "warnings",  "note"};
constexpr int session_column_count = static_cast<int>(sizeof session_columns / sizeof session_columns[0]);

// One run attempt; a field n/a when not known.
struct session_row {
    std::string fields[session_column_count];
    session_row();
    std::string& operator[](const char* column);
    const std::string& operator[](const char* column) const;
};

// A run counts as done only when it was completed and not repeated later.
bool session_row_done(const session_row& row);

// The record's path in the dataset (from names: dir, subject, session,
// task), and its sidecar's.
std::string session_record_path(const bids_run_names& names);
std::string session_sidecar_path(const bids_run_names& names);

// The rows of the record's text; false with *fault when it is no record.
bool parse_session_record(const std::string& text, std::vector<session_row>& rows, std::string* fault);
std::string session_record_text(const std::vector<session_row>& rows);

// The record at path: no file is no rows. False with *fault when it cannot
// be read or is no record.
bool read_session_record(const std::string& path, std::vector<session_row>& rows, std::string* fault);
// Replaces the record whole; false with *fault when it could not be.
bool write_session_record(const std::string& path, const std::vector<session_row>& rows, std::string* fault);

// The session's lock beside the record, held until the process ends:
// false, with the holder named in *fault, when another start has it.
// *held: its descriptor, for a child process to close (a child that
// outlives the start must not hold the session).
bool lock_session(const std::string& record_path, int* held, std::string* fault);
