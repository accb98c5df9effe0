/*
 * A run's end throws run_finished to a session that set returns, or else ends the process.
 */
#include "run/present/run_exit.h"

#include <cstdlib>

#include "run/interrupts.h"

namespace {

bool run_returns = false;

}  // namespace

void set_run_returns(bool returns) { run_returns = returns; }

void finish_run(run_end how) {
    if (run_returns) throw run_finished{how};
    if (how == run_end::interrupted) exit_interrupted();
    exit(0);
}
