/*
 * Notes SIGINT, SIGHUP and SIGTERM in one flag rather than obeying them; the run looks at
 * interrupt_caught and ends through exit_interrupted.
 */
#include "run/interrupts.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t caught = 0;

void note(int signal) { caught = signal; }

constexpr int caught_signals[] = {SIGINT, SIGHUP, SIGTERM};

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = note;
    sigfillset(&action.sa_mask);
    // Without SA_RESTART, a blocking read fails with EINTR when a signal arrives.
    action.sa_flags = 0;
    for (int signal : caught_signals) sigaction(signal, &action, nullptr);
}

int interrupt_caught() { return caught; }

void exit_interrupted() {
    fflush(stdout);
    // SIGINT (2) gives 130.
    exit(128 + caught);
}
