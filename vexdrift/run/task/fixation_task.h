// The fixation task: the fixation square turns red for 200 ms at random
// moments, the same in blocks of A and of B, and the participant presses a
// response key at each change.
//
// The schedule is drawn per block from a generator of its own (never
// rand(), whose sequence the movies' noise depends on): block k of the run
// gets the targets of block_targets(seed, k, ...), so a seed repeats the
// whole schedule. Each block's targets count from its first frame: the
// first MIN to MAX seconds in, each next one MIN to MAX after the one
// before, none in the first or last second of the block. F1 restarts the
// block clock, and the restarted block draws its targets anew as the next
// block of the run; a pause (F2) hides a target on show, and F1 after it
// is such a restart, so nothing is shown or missed while paused.
//
// Each press is scored as it comes, by the rule of task_scoring.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/design_check.h"
#include "run/task/task_scoring.h"

// What the schedule is drawn with.
struct task_interval {
    double min = 2, max = 6;  // seconds between targets
};
constexpr double target_seconds = 0.2;
// No target in this many seconds at either end of a block.
constexpr double block_edge_seconds = 1.0;
// The shortest interval taken: two targets' windows never overlap, so a
// press answers at most one of them.
constexpr double shortest_interval = hit_until_seconds;
// The longest interval taken: a block's length.
constexpr double longest_task_interval = 30;
// What the sidecar says of the change and the schedule.
constexpr const char* target_change =
    "the fixation square turns red (full red, through the gamma table when there is one) over the frame, at "
    "every swap while a target is on";
constexpr const char* schedule_text =
    "drawn per block from the seed: the first target MIN to MAX s after the block's first frame, each next one "
    "MIN to MAX s after the one before, none in the block's first or last second; F1 restarts the block, which "
    "then draws its targets as the run's next block";
// Seeds are whole numbers from 0 to this, exact in any JSON reader.
constexpr std::uint64_t largest_seed = 4294967295u;

// A number in [0, 1) from the top 53 bits of a 64-bit output: the same
// mapping with every standard library, unlike uniform_real_distribution.
double unit_interval(std::uint64_t bits);

// The target times of block `ordinal` (0 first) of a run, in seconds from
// the block's first frame, for a block `length` seconds long.
std::vector<double> block_targets(std::uint64_t seed, int ordinal, double length, task_interval range);

// A block of the run and a target in it, for the whole-run schedule.
struct planned_block {
    char movie;     // 'A' or 'B'
    double length;  // seconds
};
struct planned_target {
    double at;   // seconds from the start of the first block
    int block;   // index into the blocks
};
// The schedule of a run whose blocks follow each other as given.
std::vector<planned_target> plan_targets(std::uint64_t seed, const std::vector<planned_block>& blocks,
                                         task_interval range);
// The blocks of a run that nothing interrupts: A and B, `length` s each
// (30 unless a rehearsal's are shorter), five passes.
std::vector<planned_block> plain_run_blocks(double length = static_cast<double>(block_seconds));

// Simulated presses wait at most this long after a target.
constexpr double longest_simulated_delay = 10;

// The run side. Everything does nothing until begin_fixation_task.
void begin_fixation_task(std::uint64_t seed, task_interval range);
bool fixation_task_on();
// A rehearsal's presses: after begin_fixation_task, each target shown
// from then on is answered `delay` s after its onset with probability
// `rate`, drawn from a generator of the task's seed (never rand()).
void simulate_fixation_responses(double rate, double delay);
// A simulated press due by `now`: true with its time in *at, earliest first.
bool simulated_press_due(long long now, long long* at);
// Back to no task.
void stop_fixation_task();
// A seed from the clock, when none is given.
std::uint64_t clock_seed();

// What a frame step says of the block it shows.
struct shown_block_info {
    char movie;
    int pass;
    bool began;     // this step shows the first frame of a block (a switch, the start, or F1)
    double length;  // when it began: seconds the block clock gives it
};
// Before the swap of a running frame step at `now`: whether the frame
// shows a target.
bool fixation_target_shown(long long now, const shown_block_info& block);
// A target that has ended, for the run log: shown from `onset` to `end`
// during a block of movie 'A' or 'B' in pass `pass`.
struct ended_target {
    bool ended = false;  // else nothing ended
    long long onset = 0, end = 0;
    char movie = 'A';
    int pass = 1;
};
// After that swap, at `at`: the target that swap ended, if any.
ended_target fixation_swapped(long long at);
// F2 at `at`: ended when a target was on show, which ends; the frame on
// show must then be shown again without it.
ended_target fixation_pause(long long at);
// F1 after a pause.
void fixation_resume(long long at);
// A response key pressed at `at`: what it answers.
response_score score_fixation_press(long long at);
// The run ends at `at`: a target on show ends with it.
ended_target end_fixation_task(long long at);
