// A session of runs from a plan (--session PLAN): checked and prepared
// whole before anything is shown, then each run in the participant's order
// in one window, the operator choosing between runs, the session record
// kept, and a stopped session resumed by the same command.
#pragma once

#include "cache/cache.h"
#include "run/record/run_log.h"
#include "run/options/options.h"

// What a run's start takes from the program's start-up, which stands above
// the session: the command line's reading and warnings, what the run log
// records of the options, and the usage text.
struct session_start_steps {
    movie_source (*read_command_line)(int argc, char** argv);
    void (*warn_about_arguments)(int argc, char** argv);
    run_log_settings (*log_settings)(const run_options& o);
    void (*print_usage)();
    void (*end_preparing)();  // ends the process, never returns
};

// Whether the command line asks for a session (--session among options
// that parse); the start then goes to run_session.
bool session_asked(int argc, char** argv);

// The whole session; ends the process (0 when it ended as the operator or
// the plan said, 1 or 2 when refused, 128 + the signal when interrupted).
[[noreturn]] void run_session(int argc, char** argv, const session_start_steps& steps);
