// The fixation task's options: the task itself, the seconds between its
// targets, and the seed of its schedule.
#pragma once

#include <cstdint>
#include <string>

#include "run/inputs/input_options.h"
#include "run/option_table.h"
#include "run/sidecar_json.h"
#include "run/task/fixation_task.h"

struct task_options {
    bool fixation_task = false;
    task_interval task_range;
    bool interval_given = false;
    std::uint64_t seed = 0;
    bool seed_given = false;
    // A rehearsal's presses made by the program: each target answered
    // with probability response_rate, response_delay s after its onset.
    bool responses_simulated = false;
    double response_rate = 0, response_delay = 0.45;
};

const option_table<task_options>& task_option_table();

// Options that only mean something beside others: the fault, or empty.
std::string task_combination_fault(const task_options& o, const input_options& inputs);

// What the run log's sidecar records of the task's settings (its scores
// follow them there).
sidecar_json task_sidecar_members(const task_options& o);
