// How a run's end leaves the run loop or the wait for its trigger: a single
// start ends the process there; a session's run returns to its caller.
#pragma once

#include "run/record/run_log.h"

// What a session's run throws up to play_run at its end.
struct run_finished {
    run_end how;
};

// Whether a run's end returns (a session plays it) or ends the process.
void set_run_returns(bool returns);

// The end of a run, once its log has it: the process ends (status 0, or
// 128 + the signal for an interrupt), unless the run returns, which then
// throws run_finished.
[[noreturn]] void finish_run(run_end how);
