// The options that come before the positional arguments of vexdrift and
// vexdrift2 (--trigger, --skip, --log, --bids and the labels of its run,
// --exact-blocks, --screen, --prepare, the scanner room's inputs, --help,
// --version, the fixation task), and the warnings about positional arguments the operator may
// not mean. Without options every start is the plain one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/record/bids_dataset.h"
#include "run/task/fixation_task.h"
#include "run/inputs/input_sources.h"
#include "run/program.h"
#include "run/record/run_log.h"
#include "stimulus/display.h"

struct run_options {
    std::string trigger_keys;  // lower-case letters and digits; empty: console only
    int skip = 0;              // triggers before the one that starts the run
    std::string log_prefix;    // empty: no log
    bids_run_names bids;       // dir empty: no dataset
    bool exact_blocks = false;
    int screen = -1;           // -1: the backend's default display
    bool prepare = false;
    // The scanner room's inputs.
    std::vector<std::string> inputs;      // evdev devices (or FIFOs of their records)
    bool grab = false;                    // the devices for this program alone
    std::vector<serial_request> serials;  // serial trigger interfaces
    std::string response_keys;            // the participant's buttons; empty: none logged
    double simulated_tr = 0;              // > 0: a rehearsal, the program makes the pulses
    double stated_tr = 0;                 // what the scan protocol delivers; 0: not stated
    int volumes = 0;
    // The display (see run/display_check.h).
    bool fullscreen = false;
    std::string mirror;              // "", "h", "v" or "hv"
    double refresh_hz = 60;          // the rate the movies are made for
    bool refresh_given = false;
    bool strict_display = false;
    double screen_width_cm = 0, screen_height_cm = 0;  // 0: not given
    double distance_cm = 0;
    bool gamma_given = false;
    gamma_reading gamma;
    bool realtime = false;
    // The fixation task (see run/fixation_task.h).
    bool fixation_task = false;
    task_interval task_range;
    std::uint64_t seed = 0;
    bool seed_given = false;
    std::vector<std::string> given;  // the options' names in the order given
};

// The options of this start; the plain defaults until take_options runs.
extern run_options options;

// What take_options found beyond the options themselves.
struct option_outcome {
    enum { run, help, version, error } action = run;
    std::string message;                    // for error: the one line naming the fault
    std::vector<std::string> positional;    // argv[0] first, then what follows the options
};

// Reads the options into `out`, wherever they stand before "--"; the other
// arguments are positional, in their order. Pure: prints and ends nothing.
option_outcome parse_options(int argc, char** argv, program_kind kind, run_options& out);

// The known option closest to an unknown one (a slip of a few letters, or
// the start of its name); empty when none is close.
std::string nearest_option(const std::string& unknown, program_kind kind);

// parse_options into `options`, acting on the outcome: --help prints the
// usage and the options and ends with status 0, --version one line and 0,
// a fault its line on standard error, the usage and status 2. Returns the
// positional arguments (argv[0] first) for the specified command line;
// the strings live until the process ends.
std::vector<char*> take_options(int argc, char** argv, program_kind kind);

// take_options, then what the options ask for before the banner: the log
// files created (an unwritable PREFIX refused before any work is done) and
// the display chosen. Returns the positional arguments as take_options.
std::vector<char*> start_options(int argc, char** argv, program_kind kind);

// Whether the run waits for scanner pulses (from the trigger keys or a
// simulated scanner) instead of the console's number alone.
bool waits_for_pulses(const run_options& o);
// Whether the run is logged, next to PREFIX (--log) or into a dataset
// (--bids). Inline: the display check asks it, and options call the display.
inline bool logs_the_run(const run_options& o) { return !o.log_prefix.empty() || !o.bids.dir.empty(); }
// Whether any of the scanner room's inputs is in use: the frame log then
// names each event's source and key.
bool uses_scanner_inputs(const run_options& o);

// What the run log records of these options.
run_log_settings log_settings(const run_options& o);

// The options section of --help.
void print_options_help();

// One line on standard error per positional argument taken in a way the
// operator may not mean: not a number, outside the ranges of the usage
// text, an experiment without a stimulus of its own, ignored extras.
// Returns the lines (for the tests); changes nothing.
std::vector<std::string> argument_warnings(int argc, char** argv);
void warn_about_arguments(int argc, char** argv);
