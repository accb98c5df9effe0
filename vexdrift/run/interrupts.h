// Ctrl-C at the operator's terminal, the terminal closed, or a kill
// (SIGINT, SIGHUP, SIGTERM) while a logged run's window is up: the run
// then ends as with Escape, its log saying so, rather than losing the block
// on show (with the window elsewhere, the terminal is where the operator's
// keyboard is). Without a log the signals keep their default.
#pragma once

// From now on the signals are noted, not obeyed; the waits and the run's
// loop look for them. Blocking reads return early (no restart), so a
// prompt waiting for the console's number ends too.
void catch_interrupts();
// The signal noted, or 0.
int interrupt_caught();
// Ends the process with the status a shell gives a process the signal
// ended: 128 + the signal. Exit handlers run (a run that never started is
// taken back).
[[noreturn]] void exit_interrupted();
