// Event markers for the lab's other recorders (eye trackers, physiological
// recorders, EEG amplifiers): one byte an event to a serial trigger box,
// which turns it into a TTL code, written right after the swap that shows
// the event returns. A byte the port cannot take is counted lost and said,
// never waited for: the run loop keeps its frames.
#pragma once

#include <array>
#include <string>

#include "run/inputs/serial_port.h"
#include "run/sidecar_json.h"

// The events that send a marker, in the code table's order.
enum class marker { start, block_a, block_b, pause, resume, target, response, end };
constexpr int marker_count = 8;

struct marker_entry {
    const char* name;  // as --marker-codes names it
    int code;          // the default byte, 1-255
    const char* meaning;
};

// The default code table: one place for the names, codes and meanings.
constexpr marker_entry marker_table[marker_count] = {
    {"start", 1, "the trigger (or console number) that started the run"},
    {"a", 2, "the first frame of each block of movie A"},
    {"b", 3, "the first frame of each block of movie B"},
    {"pause", 4, "F2 paused the run"},
    {"resume", 5, "the first frame after F1 resumed the run"},
    {"target", 6, "the first frame of each fixation task target"},
    {"response", 7, "a press of a response key, when it is read"},
    {"end", 8, "the run ended (completed, Escape, closed, interrupted)"},
};

using marker_codes = std::array<int, marker_count>;
marker_codes default_marker_codes();

// --marker-serial and --marker-codes as taken.
struct marker_settings {
    std::string port;  // empty: no markers
    int baud = default_serial_baud;
    marker_codes codes = default_marker_codes();
    bool codes_given = false;
};

// PORT or PORT:BAUD into `out`: the fault, or empty.
std::string read_marker_port(const std::string& text, marker_settings& out);
// NAME=CODE,... changing the codes named: the fault, or empty.
std::string read_marker_codes(const std::string& text, marker_settings& out);
// The default table as --help lists it.
const std::string& marker_codes_help();

// Opens and sets up the port (raw 8N1 at its baud, never blocking a
// write): the refusal, or empty. Nothing to do without a port.
std::string open_marker_port(const marker_settings& settings);
bool markers_on();
// Writes the event's byte now, or counts and says its loss. Its frame row,
// at the time the write returned, waits for log_sent_markers: right after
// a swap the byte goes first, the swap's row before the marker's.
void send_marker(marker event);
void log_sent_markers();
// Both at once, for an event that no swap shows.
void send_marker_now(marker event);
// The port, the table and the counts, for the sidecar.
sidecar_json marker_sidecar_members(const marker_settings& settings);
// The markers' line on standard error at the run's end.
void say_marker_counts();
// A session's next run on the same port: its counts start from nought and
// nothing before its start marker is its own.
void restart_markers();
// Closes the port (a test runs several starts in one process).
void close_marker_port();
