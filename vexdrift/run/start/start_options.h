// What the options ask for before the banner, in one order: the options
// taken from the configuration files and the command line (or the start
// ended as --help, --version, --show-config or a fault says), the
// scanner room's devices opened, the task's seed drawn, the run log or the
// dataset's run opened, the screen chosen and the display applied.
#pragma once

#include <vector>

#include "run/options/options.h"
#include "run/record/run_log.h"

// The configuration files and then the command line into `options`
// (read_settings), acting on the outcome: --help prints the usage and the
// options and ends with status 0, --version one line and 0, --show-config
// the settings in force and 0, a fault its line on standard error, the
// usage and status 2. Returns the positional arguments (argv[0] first)
// for the specified command line; the strings live until the process ends.
std::vector<char*> take_options(int argc, char** argv, program_kind kind);

// take_options, then what the options ask for before the banner: the log
// files created (an unwritable PREFIX refused before any work is done) and
// the display chosen. Returns the positional arguments as take_options.
std::vector<char*> start_options(int argc, char** argv, program_kind kind);

// What the run log records of these options.
run_log_settings log_settings(const run_options& o);
