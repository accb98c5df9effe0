// How the fixation task is scored: the window of a hit, the verdict on one
// press, and what the hits and false alarms of a condition add up to. The
// run decides each press as it comes (fixation_task.cpp); the run's summary
// line, its sidecar and the timing page count the verdicts here.
#pragma once

#include <vector>

// The window of a hit after a target's onset, in seconds (paused time left
// out): the first press in it is the hit; any other press during a block is
// a false alarm, and a press while paused is not scored.
constexpr double hit_from_seconds = 0.15, hit_until_seconds = 1.5;

// What a press answers.
struct response_score {
    bool scored = false;          // false: no task, or a press while paused
    bool hit = false;             // else a false alarm
    long long response_time = 0;  // nanoseconds from the target's onset, paused time left out
    char condition = 0;           // 'A' or 'B': the block of the target hit, or the block on show
};

// The scores of one condition, A or B.
struct task_scores {
    int targets = 0, hits = 0, false_alarms = 0;
    std::vector<long long> response_times;  // of the hits, ns
};
// A scored press counted: a hit with its response time, or a false alarm.
void count_press(task_scores& scores, const response_score& press);
// hits / targets; NaN without targets.
double hit_rate(const task_scores& scores);
// The median response time of the hits, in seconds; NaN without hits.
double median_response_time(const task_scores& scores);
