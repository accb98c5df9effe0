// The operator's status line: while the run plays and standard error is a
// terminal, one line at its bottom says where the run is, rewritten at most
// four times a second and only when its text changes (one write, no other
// system call). Other messages give way to it (before_message) and it is
// drawn again at its next update. On a pipe or a file nothing of it is
// written, so logs stay as they are.
#pragma once

#include <string>

// The run's own figures, as the loop has them.
struct status_figures {
    int block = 1, blocks = 10;  // 1 first
    char condition = 'A';
    int seconds = 0, run_seconds = 300;  // into the run, and of the whole
    bool pulses = false;  // the run counts scanner pulses
    int triggers = 0;
    double measured_tr = 0;  // 0: not measured yet
    long long missed_refreshes = -1;  // -1: not counted (no log)
    bool responses_on = false;
    int responses = 0;
    bool task_on = false;
    int task_hits = 0, task_targets = 0;
};

// The line's text, such as
// "block 3/10 B  74 s/300 s  triggers 41 (TR 2.000 s)  missed refreshes 0  responses 12  task 8/9".
std::string status_text(const status_figures& f);

// At the run's start: the line is on when standard error is a terminal and
// the operator did not turn it off.
void begin_status_line(bool turned_off);
bool status_line_on();
// Whether an update is due at `now` (monotonic nanoseconds): a quarter of
// a second since the last one. Costs a comparison.
bool status_line_due(long long now);
// The update at `now`: the line written when its text changed.
void update_status_line(long long now, const status_figures& f);
// Takes the line away (before another message, and at the end).
void clear_status_line();

// For the tests and the benchmark: the line written to `fd` instead,
// as on a terminal `columns` wide (0: any width).
void begin_status_line_on(int fd, int columns);
// Writes so far.
long long status_line_writes();
