// The options that come before the positional arguments of vexdrift and
// vexdrift2: the subsystems' tables composed into one, parsed, listed by
// --help and judged together. Without options every start is the plain one.
#pragma once

#include <string>
#include <vector>

#include "run/design_check.h"
#include "run/display/display_options.h"
#include "run/inputs/input_options.h"
#include "run/program.h"
#include "run/record/record_options.h"
#include "run/task/task_options.h"

// Each subsystem's settings, as its own options take them, and those of
// the program itself.
struct run_options : input_options, task_options, record_options, display_options {
    bool exact_blocks = false;
    // Seconds a block lasts; other than block_seconds only in a rehearsal
    // (--block-seconds).
    long block_length = block_seconds;
    bool block_length_given = false;
    bool prepare = false;
    std::vector<std::string> given;  // the options' names in the order given
    std::vector<std::string> given_values;  // beside each name, its value ("" for a switch)
    // The configuration files: each --config FILE in order, whether the
    // system's and the user's are skipped, and whether the start only shows
    // the settings in force.
    std::vector<std::string> config_files;
    bool no_config = false;
    bool show_config = false;
    bool quiet_status = false;  // no status line on the operator's terminal
    std::string session_plan;  // --session: the runs come from this plan
    int order_row = 0;         // --order-row: 1-based; 0: the participant's place
};

// The options of this start; the plain defaults until start-up takes them.
extern run_options options;

// What parse_options found beyond the options themselves.
struct option_outcome {
    enum { run, help, version, error } action = run;
    std::string message;                    // for error: the one line naming the fault
    std::vector<std::string> positional;    // argv[0] first, then what follows the options
};

// Reads the options into `out`, wherever they stand before "--"; the other
// arguments are positional, in their order. Pure: prints and ends nothing.
option_outcome parse_options(int argc, char** argv, program_kind kind, run_options& out);
// The same without settle_options: for a caller that takes settings from
// elsewhere too before they are judged together.
option_outcome take_command_line(int argc, char** argv, program_kind kind, run_options& out);

// How an option is given a value: none (a switch), one, or one each time
// given (a list); unknown when no option of this program has the name.
enum class option_form { unknown, ends_start, switch_option, single_value, list };
option_form form_of_option(const std::string& name, program_kind kind);
// The options of this program in --help's order, with their dashes.
std::vector<std::string> option_names(program_kind kind);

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

// Whether the option matters only for a run with a window (--prepare opens none).
bool run_only_option(const std::string& name);

// Whether this start measures the refresh: --refresh, --strict-display or
// a logged run.
bool refresh_check_on(const run_options& o);

// The options section of --help.
void print_options_help();

// The positional arguments of the parameter path, in order: an unknown
// option named after one (--speed) is no slip of an option's name.
constexpr const char* positional_argument_names[] = {"exptno", "rings/pinwheels", "STATIC2", "speed", "offset1", "offset2"};
