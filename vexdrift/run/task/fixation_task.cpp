#include "run/task/fixation_task.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

namespace {

constexpr long long per_second = 1000000000;
constexpr long long target_ns = static_cast<long long>(target_seconds * 1e9 + 0.5);
constexpr long long hit_from_ns = static_cast<long long>(hit_from_seconds * 1e9 + 0.5);
constexpr long long hit_until_ns = static_cast<long long>(hit_until_seconds * 1e9 + 0.5);
// A block is never drawn targets for more than an hour (a wall clock set
// back may make one that long).
constexpr double longest_block = 3600;
// Swap intervals longer than this say nothing about the next swap.
constexpr long long longest_frame = per_second / 10;
constexpr int plain_blocks = 10;

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

struct shown_target {
    long long task_onset;  // run time without paused time
    char movie;
    bool hit;
};

struct task_state {
    bool on = false;
    std::uint64_t seed = 0;
    task_interval range;
    int ordinal = 0;  // blocks begun so far
    // The targets of the block on show, on the monotonic clock.
    std::vector<long long> due;
    size_t next_due = 0;
    // The target on show: drawn, and shown from the swap after it was drawn.
    bool showing = false, onset_pending = false, end_pending = false;
    long long onset = 0;
    char movie = 'A';
    int pass = 1;
    // For when the next swap will come.
    long long last_swap = -1, last_interval = 0;
    bool paused = false;
    long long pause_start = 0;
    std::vector<std::pair<long long, long long>> pauses;
    std::vector<shown_target> shown;
    // The movie of each block from its first swap, for a false alarm's condition.
    char block_movie_pending = 0;
    std::vector<std::pair<long long, char>> block_starts;
    // Simulated presses: whether, their chance and delay, their own
    // generator, and those due.
    bool simulate = false;
    double press_rate = 0;
    long long press_delay = 0;
    std::mt19937_64 press_engine;
    std::vector<long long> presses_due;
    size_t next_press = 0;
};

task_state task;

long long task_time(long long at) {
    long long t = at;
    for (const auto& p : task.pauses)
        if (p.second <= at) t -= p.second - p.first;
    return t;
}

// The target on show ends at `at`.
ended_target end_target(long long at) {
    task.showing = task.end_pending = false;
    return {true, task.onset, at, task.movie, task.pass};
}

bool frame_known() { return task.last_swap >= 0 && task.last_interval > 0 && task.last_interval < longest_frame; }

}  // namespace

double unit_interval(std::uint64_t bits) { return static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0); }

std::vector<double> block_targets(std::uint64_t seed, int ordinal, double length, task_interval range) {
    std::mt19937_64 engine(splitmix64(seed ^ splitmix64(static_cast<std::uint64_t>(ordinal))));
    std::vector<double> times;
    if (!(range.min >= shortest_interval) || !(range.max >= range.min)) return times;
    length = std::min(length, longest_block);
    for (double t = 0;;) {
        t += range.min + unit_interval(engine()) * (range.max - range.min);
        if (t > length - block_edge_seconds) return times;
        if (t >= block_edge_seconds) times.push_back(t);
    }
}

std::vector<planned_target> plan_targets(std::uint64_t seed, const std::vector<planned_block>& blocks,
                                         task_interval range) {
    std::vector<planned_target> plan;
    double onset = 0;
    for (size_t k = 0; k < blocks.size(); k++) {
        for (double t : block_targets(seed, static_cast<int>(k), blocks[k].length, range))
            plan.push_back({onset + t, static_cast<int>(k)});
        onset += blocks[k].length;
    }
    return plan;
}

std::vector<planned_block> plain_run_blocks(double length) {
    std::vector<planned_block> blocks;
    for (int k = 0; k < plain_blocks; k++) blocks.push_back({k % 2 ? 'B' : 'A', length});
    return blocks;
}

void begin_fixation_task(std::uint64_t seed, task_interval range) {
    task = task_state();
    task.on = true;
    task.seed = seed;
    task.range = range;
}

bool fixation_task_on() { return task.on; }

void simulate_fixation_responses(double rate, double delay) {
    if (!task.on) return;
    task.simulate = true;
    task.press_rate = rate;
    task.press_delay = std::llround(delay * 1e9);
    // A stream of its own beside the blocks' schedules.
    task.press_engine.seed(splitmix64(splitmix64(task.seed) ^ 0x53494d554c415445ULL));
}

bool simulated_press_due(long long now, long long* at) {
    if (task.next_press >= task.presses_due.size() || task.presses_due[task.next_press] > now) return false;
    *at = task.presses_due[task.next_press++];
    return true;
}

void stop_fixation_task() { task = task_state(); }

std::uint64_t clock_seed() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    std::uint64_t mixed = splitmix64(static_cast<std::uint64_t>(t.tv_sec) * 1000000000ULL +
                                     static_cast<std::uint64_t>(t.tv_nsec) + static_cast<std::uint64_t>(getpid()));
    return mixed % (largest_seed + 1);
}

bool fixation_target_shown(long long now, const shown_block_info& block) {
    if (!task.on) return false;
    // The swap to come follows the last one by a frame when the display
    // keeps its pace; onsets and ends are decided for it.
    long long coming = frame_known() ? std::max(now, task.last_swap + task.last_interval) : now;
    if (block.began) {
        task.due.clear();
        task.next_due = 0;
        double length = std::isfinite(block.length) ? std::max(0.0, block.length) : 0.0;
        for (double t : block_targets(task.seed, task.ordinal++, length, task.range))
            task.due.push_back(coming + std::llround(t * 1e9));
        task.block_movie_pending = block.movie;
    }
    if (task.showing) {
        // Ended on the swap nearest 200 ms after the onset, not a frame late.
        long long slack = frame_known() ? task.last_interval / 4 : 0;
        if (coming - task.onset >= target_ns - slack) {
            task.end_pending = true;
            return false;
        }
        return true;
    }
    if (task.next_due < task.due.size() && coming >= task.due[task.next_due]) {
        // After a stall, targets whose time has passed are not shown late in a row.
        while (task.next_due < task.due.size() && task.due[task.next_due] <= coming) task.next_due++;
        task.showing = true;
        task.onset_pending = true;
        task.movie = block.movie;
        task.pass = block.pass;
        return true;
    }
    return false;
}

ended_target fixation_swapped(long long at) {
    ended_target ended;
    if (!task.on) return ended;
    if (task.block_movie_pending) {
        task.block_starts.push_back({at, task.block_movie_pending});
        task.block_movie_pending = 0;
    }
    if (task.onset_pending) {
        task.onset = at;
        task.onset_pending = false;
        task.shown.push_back({task_time(at), task.movie, false});
        // One draw per target, answered or not: the same seed answers the
        // same targets.
        if (task.simulate && unit_interval(task.press_engine()) < task.press_rate)
            task.presses_due.push_back(at + task.press_delay);
    } else if (task.end_pending) {
        ended = end_target(at);
    }
    if (task.last_swap >= 0) task.last_interval = at - task.last_swap;
    task.last_swap = at;
    return ended;
}

ended_target fixation_pause(long long at) {
    if (!task.on || task.paused) return {};
    task.paused = true;
    task.pause_start = at;
    task.last_swap = -1;
    task.last_interval = 0;
    if (!task.showing) return {};
    return end_target(at);
}

void fixation_resume(long long at) {
    if (!task.on || !task.paused) return;
    task.pauses.push_back({task.pause_start, at});
    task.paused = false;
}

response_score score_fixation_press(long long at) {
    response_score s;
    if (!task.on || (task.paused && at >= task.pause_start)) return s;
    for (const auto& p : task.pauses)
        if (at >= p.first && at < p.second) return s;
    s.scored = true;
    long long t = task_time(at);
    for (shown_target& target : task.shown) {
        long long rt = t - target.task_onset;
        if (rt < hit_from_ns || rt > hit_until_ns) continue;
        // The first press in a target's window is its hit; a second is not.
        if (target.hit) break;
        target.hit = true;
        s.hit = true;
        s.response_time = rt;
        s.condition = target.movie;
        return s;
    }
    s.condition = 'A';
    for (const auto& b : task.block_starts)
        if (b.first <= at) s.condition = b.second;
    return s;
}

ended_target end_fixation_task(long long at) {
    if (!task.on || !task.showing || task.onset_pending) return {};
    return end_target(at);
}
