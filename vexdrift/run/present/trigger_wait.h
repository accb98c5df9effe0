// The start at the scanner and the scanner room's events: the wait for the
// console's number or the starting pulse, and during the run the pulses,
// the participant's responses and the sources that went away, from the
// window, the input devices and serial ports, and the simulated scanner.
#pragma once

#include <string>

// What started the run.
struct run_start {
    long long at = 0;
    bool by_trigger = false;  // a pulse, else the console's number
    std::string source = "window";
    char key = 0;
};

// Queues the window's keys the options give a meaning: the trigger and
// response keys, and in a rehearsal every letter and digit (any of them
// starts the simulated scanner).
void queue_scanner_keys();

// Waits for the console's number or for pulse number skip + 1, saying on
// standard error what it waits for and each pulse it counts. Escape or the
// window's close button ends the program at once (status 0).
run_start wait_for_trigger();

// The next window event for the run loop: first those held while waiting.
bool event_waiting();
unsigned short next_event(short* value);

// A window key pressed during the run: logged when it is a pulse or a
// response.
void take_window_key(unsigned short device);

// Whether the run loop looks for scanner events between frame steps.
bool scanner_events_watched();
// What the devices, ports and simulated scanner have, without waiting, and
// one line on standard error when a pulse is overdue (missed).
void take_scanner_events();

// What the scanner room has given so far: pulses (dummy volumes and the
// starting one included) and the repetition time measured from them (0
// until measured), and the run's responses and the task's hits among them.
struct scanner_tally {
    int pulses = 0;
    double measured_tr = 0;
    int responses = 0, hits = 0;
};
scanner_tally scanner_tally_so_far();

// Before each run of a session: the counts, held events and simulated
// scanner of the run before dropped, what the devices and the window hold
// now discarded, and the console read a line at a time, so that one run's
// start takes one line of the operator's input.
void reset_trigger_wait();
