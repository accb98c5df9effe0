// The options that come before the positional arguments of vexdrift and
// vexdrift2 (--trigger, --skip, --log, --bids and the labels of its run,
// --exact-blocks, --screen, --prepare, the scanner room's inputs, --help,
// --version, the fixation task), and the warnings about positional arguments the operator may
// not mean. Without options every start is the plain one.
#pragma once

#include <string>
#include <vector>

#include "run/display/display_options.h"
#include "run/inputs/input_options.h"
#include "run/program.h"
#include "run/record/record_options.h"
#include "run/record/run_log.h"
#include "run/task/task_options.h"

// Each subsystem's settings, as its own options take them, and those of
// the program itself.
struct run_options : input_options, task_options, record_options, display_options {
    bool exact_blocks = false;
    bool prepare = false;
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

// Takes one option's value into `out`, wherever its text came from: the
// fault as one line, or empty. `name` with its dashes; a switch ignores
// the value. The options that only mean something beside others are
// judged by settle_options once all are taken.
std::string apply_option(const std::string& name, const std::string& value, program_kind kind, run_options& out);
// What the options taken so far leave: the task's keys when none are given,
// then the first combination that means nothing (empty when none).
std::string settle_options(run_options& o);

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

// Whether the option matters only for a run with a window (--prepare opens none).
bool run_only_option(const std::string& name);

// Whether this start measures the refresh: --refresh, --strict-display or
// a logged run.
bool refresh_check_on(const run_options& o);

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
