// A run's sidecar (PREFIX_events.json) read back: how the run ended and the
// settings it ran with, for the timing page, the onsets and the methods
// paragraph. The text is checked for size and nesting before it is parsed.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

// A sidecar is a few kilobytes; its objects nest three or four deep.
constexpr size_t max_sidecar_bytes = 1 << 20;
constexpr int max_sidecar_depth = 32;

struct run_sidecar {
    std::string path;  // empty: none found
    nlohmann::json doc;
};

// The sidecar of an events file PREFIX_events.tsv: PREFIX_events.json.
// Empty for a file not named so.
std::string sidecar_path_for(const std::string& events_path);

// Parses a sidecar's text: a JSON object within the limits above. On a
// refusal returns false with the reason in *error.
bool parse_sidecar(const std::string& text, run_sidecar* out, std::string* error);

// The member at a path of names ("Run", "Triggers", "StatedRepetitionTime"),
// or null when any step is missing or not an object.
const nlohmann::json* sidecar_member(const run_sidecar& s, std::initializer_list<const char*> path);
// The number there; NaN when missing or not a number.
double sidecar_number(const run_sidecar& s, std::initializer_list<const char*> path);
// The string there; "" when missing or not a string.
std::string sidecar_text(const run_sidecar& s, std::initializer_list<const char*> path);

// How the run ended, in words ("completed", "ended with Escape", ...), or
// "not recorded" without a RunEnd.
std::string run_end_words(const run_sidecar& s);
// Whether the run ran to its last block.
bool run_completed(const run_sidecar& s);

// The settings the run was started with, as label and value in words:
// the command line, the stimulus, mirror, gamma, sizes in degrees, the
// task's seed, the inputs and the display; a setting the sidecar does not
// hold is said to be not recorded or not used.
std::vector<std::pair<std::string, std::string>> sidecar_settings(const run_sidecar& s);

// The sidecar of the first of these events files whose sidecar exists,
// read and parsed; an empty path when none does. One that cannot be read
// or parsed ends the process with status 1 and "FILE: reason".
run_sidecar find_run_sidecar(const std::vector<std::string>& events_places);

// The page's lines on the sidecar: how the run ended, and its settings.
std::string sidecar_html(const run_sidecar& s);
