// The start of a run: banner and usage, the specified command line, and the
// road of one start of vexdrift from the options to the presentation.
#pragma once

#include <string>
#include <vector>

#include "cache/cache.h"

// The whole start-up of vexdrift: banner and usage, command line, stimulus
// cache and packing, then the presentation. Never returns.
[[noreturn]] void run_vexdrift(int argc, char** argv);

// How --prepare ends, once the stimuli are stored or could not be: one line
// on standard error saying that both entries are ready (status 0), or which
// was not stored and why (status 1).
[[noreturn]] void end_preparing();

// Prints the banner line and the seven usage lines.
void print_usage();

// Whether the first argument names a dataset rather than an experiment:
// anything but a leading decimal digit.
bool names_datasets(const char* first_argument);

// Sets the run configuration from the arguments and fills stra and strb.
// Without arguments the process ends with status 0; a missing second name or
// a name longer than max_name characters ends it with status 1.
movie_source read_command_line(int argc, char** argv);

// Formats the two cache names from the settings (parameter path).
void format_cache_names();

// One line on standard error per positional argument taken in a way the
// operator may not mean: not a number, outside the ranges of the usage
// text, an experiment without a stimulus of its own, ignored extras.
// Returns the lines (for the tests); changes nothing.
std::vector<std::string> argument_warnings(int argc, char** argv);
void warn_about_arguments(int argc, char** argv);
