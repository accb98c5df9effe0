// The scanner room's inputs beside the window and the console: evdev
// devices (trigger and button boxes, read whatever window has the focus),
// serial trigger interfaces and a simulated scanner, read into one stream
// of key events, each with its source and its time on the monotonic clock
// of read_monotonic_clock.
#pragma once

#include <string>
#include <vector>

// Sources by number: the window and the console first, the simulated
// scanner, then the devices and ports in the order given.
constexpr int window_source = 0;
constexpr int console_source = 1;
constexpr int simulated_source = 2;

struct key_event {
    long long at;  // nanoseconds, monotonic
    char key;      // '0'-'9' or 'a'-'z'; 0 for a simulated pulse
    int source;
};

// A device or port that went away (unplugged, end of file) during the run.
struct lost_input {
    int source;
    long long at;        // when the program found out
    std::string reason;  // the system's, or "end of file"
};

struct serial_request {
    std::string port;
    int baud;
};

// How a source is named in the logs: "window", "console", "simulated",
// "input:PATH", "serial:PORT".
const std::string& input_source_name(int source);
// The names of the devices and ports, in the order given.
std::vector<std::string> opened_source_names();

// Opens every device (evdev, or a FIFO carrying the same records; with
// `grab`, a device for this program alone) and port. Returns the refusal of
// the first that cannot be used, as one line naming it and the system's
// reason (for a permission, the group owning it and how to join it), or
// empty when all are open.
std::string open_input_sources(const std::vector<std::string>& devices, bool grab,
                               const std::vector<serial_request>& ports);

// The descriptors of the devices and ports still open.
std::vector<int> input_descriptors();

// The simulated scanner: a pulse at `first` and then every `tr` seconds.
void start_simulated_scanner(long long first, double tr);
bool simulated_scanner_running();
// Between the runs of a session: no pulse until the next start.
void stop_simulated_scanner();
// When the next simulated pulse comes; -1 without a simulated scanner.
long long next_simulated_pulse();

// Reads what the sources have, without waiting: key presses of the devices
// at their own timestamps, bytes of the ports and pulses of the simulated
// scanner due by `now`, appended to `events` in the order of their times.
// A source that went away gives one line on standard error, is closed and
// added to `lost`. A source whose records come faster than they are read
// (a flood) is read in part, the rest left for the next call; a key press
// stamped at an impossible time is left out and counted (see below).
// Returns the time up to which every source has given all it will: `now`,
// or earlier when a source has more to read.
long long read_input_sources(long long now, std::vector<key_event>& events, std::vector<lost_input>& lost);

// Faults a source repeated (key presses lost by an overrun buffer, presses
// stamped at impossible times) are said once when first seen; these are the
// lines that count the rest, "FIRST LINE ... and N more", one per fault
// seen more than once.
std::vector<std::string> repeated_input_faults();
// Says them on standard error: at the run's end.
void say_repeated_input_faults();
// Key presses refused for their times, all sources together.
long long refused_input_records();

// The character of an evdev key code ('1'-'0' and 'a'-'z' as a keyboard
// types them); 0 for any other key.
char evdev_key(unsigned code);
