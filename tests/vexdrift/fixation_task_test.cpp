// The fixation task: its schedule as a pure function of the seed (the same
// every time, the same statistics in A and in B), and whole runs on the
// headless backend, whose virtual clock moves 10 ms per frame step, with
// scripted presses scored as hits, misses, late and early responses and
// false alarms, a pause in the middle of a target, F1 restarts and Escape.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "child.h"
#include "evdev_records.h"
#include "gl.h"
#include "run/task/fixation_task.h"
#include "run/options/options.h"
#include "scanner_run.h"

namespace {

using namespace scanner_test;

constexpr task_interval plain_range{2, 6};

// --- The schedule ----------------------------------------------------------

TEST(FixationSchedule, IsTheSameForASeedAndAnotherForAnotherSeed) {
    std::vector<planned_block> blocks = plain_run_blocks();
    auto times = [&](std::uint64_t seed) {
        std::vector<double> t;
        for (const planned_target& p : plan_targets(seed, blocks, plain_range)) t.push_back(p.at);
        return t;
    };
    EXPECT_EQ(times(7), times(7));
    EXPECT_NE(times(7), times(8));
    // The generator and the mapping are fixed: these numbers are the same
    // with every standard library, so a logged seed repeats a run anywhere.
    std::vector<double> first = block_targets(42, 0, 30, plain_range);
    ASSERT_GE(first.size(), 3u);
    char text[64];
    snprintf(text, sizeof text, "%.9f %.9f %.9f", first[0], first[1], first[2]);
    EXPECT_STREQ(text, "5.382295588 10.427231991 12.872840461");
    EXPECT_EQ(unit_interval(0), 0.0);
    EXPECT_LT(unit_interval(~0ULL), 1.0);
}

struct bounds_case {
    const char* name;
    task_interval range;
    double length;
};

const bounds_case bounds_cases[] = {
    {"plain", {2, 6}, 30},
    {"fixed_interval", {2, 2}, 30},
    {"shortest", {1.5, 1.5}, 30},
    {"long_intervals", {10, 30}, 30},
    {"restarted_b_block", {2, 6}, 59.5},
    {"block_shorter_than_the_edges", {2, 6}, 1.5},
};

void PrintTo(const bounds_case& c, std::ostream* out) { *out << c.name; }

class FixationScheduleBounds : public testing::TestWithParam<bounds_case> {};

// None in the first or last second of a block; intervals within the range,
// the first counted from the block's start.
TEST_P(FixationScheduleBounds, KeepsOffTheEdgesAndWithinTheRange) {
    const bounds_case& c = GetParam();
    for (std::uint64_t seed = 0; seed < 200; seed++) {
        std::vector<double> t = block_targets(seed, static_cast<int>(seed % 10), c.length, c.range);
        double previous = 0;
        for (double v : t) {
            EXPECT_GE(v, block_edge_seconds);
            EXPECT_LE(v, c.length - block_edge_seconds);
            // Targets dropped at the block's start leave longer gaps, never shorter.
            EXPECT_GE(v - previous, c.range.min - 1e-9) << "seed " << seed;
            if (previous > 0) {
                EXPECT_LE(v - previous, c.range.max + 1e-9) << "seed " << seed;
            }
            previous = v;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, FixationScheduleBounds, testing::ValuesIn(bounds_cases),
                         [](const testing::TestParamInfo<bounds_case>& i) { return std::string(i.param.name); });

// The largest distance between the empirical distributions of two samples.
double kolmogorov_smirnov(std::vector<double> a, std::vector<double> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    size_t i = 0, j = 0;
    double d = 0;
    while (i < a.size() && j < b.size()) {
        double x = std::min(a[i], b[j]);
        while (i < a.size() && a[i] <= x) i++;
        while (j < b.size() && b[j] <= x) j++;
        d = std::max(d, std::fabs(static_cast<double>(i) / a.size() - static_cast<double>(j) / b.size()));
    }
    return d;
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }
double variance(const std::vector<double>& v) {
    double m = mean(v), s = 0;
    for (double x : v) s += (x - m) * (x - m);
    return s / static_cast<double>(v.size() - 1);
}

// Over 1,000 seeds of whole runs, A and B blocks get as many targets and
// the same intervals and times within the block. Tolerances: the means
// differ by less than four standard errors of their difference, and the
// distributions by less than the two-sample Kolmogorov-Smirnov distance
// that equal distributions exceed with probability 0.001 (1.95 sqrt((n + m)
// / nm)). The seeds are fixed, so the outcome is too.
TEST(FixationScheduleStatistics, AreTheSameInAAndBOverAThousandSeeds) {
    std::vector<planned_block> blocks = plain_run_blocks();
    std::vector<double> counts[2], intervals[2], times[2];
    for (std::uint64_t seed = 1; seed <= 1000; seed++) {
        std::vector<planned_target> plan = plan_targets(seed, blocks, plain_range);
        double onset = 0;
        for (size_t k = 0; k < blocks.size(); k++) {
            int c = blocks[k].movie == 'B';
            std::vector<double> in_block;
            for (const planned_target& p : plan)
                if (p.block == static_cast<int>(k)) in_block.push_back(p.at - onset);
            counts[c].push_back(static_cast<double>(in_block.size()));
            for (size_t t = 0; t < in_block.size(); t++) {
                times[c].push_back(in_block[t]);
                if (t > 0) intervals[c].push_back(in_block[t] - in_block[t - 1]);
            }
            onset += blocks[k].length;
        }
    }
    for (const auto* sample : {counts, intervals, times}) {
        const std::vector<double>& a = sample[0];
        const std::vector<double>& b = sample[1];
        double standard_error = std::sqrt(variance(a) / a.size() + variance(b) / b.size());
        EXPECT_LT(std::fabs(mean(a) - mean(b)), 4 * standard_error);
        double n = static_cast<double>(a.size()), m = static_cast<double>(b.size());
        EXPECT_LT(kolmogorov_smirnov(a, b), 1.95 * std::sqrt((n + m) / (n * m)));
    }
    // Uniform between 2 and 6 s: a mean of 4 s, a little less within
    // blocks (a long interval is the likelier to run past a block's end);
    // about seven targets a block.
    EXPECT_GT(mean(intervals[0]), 3.85);
    EXPECT_LT(mean(intervals[0]), 4.0);
    EXPECT_NEAR(mean(counts[0]), 6.8, 0.3);
}

// --- Whole runs --------------------------------------------------------------

// The options of `vexdrift ARGS 0` read into `o`.
option_outcome parse(std::vector<std::string> args, run_options& o) {
    std::vector<std::string> all{"vexdrift"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("0");
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    return parse_options(static_cast<int>(argv.size()), argv.data(), program_kind::vexdrift, o);
}

// Options as the command line gives them.
run_options parsed(std::vector<std::string> args) {
    run_options o;
    option_outcome out = parse(std::move(args), o);
    EXPECT_EQ(out.action, option_outcome::run) << out.message;
    return o;
}

constexpr const char* header = "onset\tduration\ttrial_type\tpass\tstim_file\tvalue\tresponse_time\n";
constexpr const char* a_file = "stima-0-6-0-1.00-0-0/descriptor";
constexpr const char* b_file = "stimb-0-6-0-1.00-0-0/descriptor";

std::string row(const char* onset, const char* duration, const char* type, int pass, const std::string& file,
                const char* value = "n/a", const char* response_time = "n/a") {
    return std::string(onset) + "\t" + duration + "\t" + type + "\t" + std::to_string(pass) + "\t" + file + "\t" + value +
           "\t" + response_time + "\n";
}
std::string target(const char* onset, const char* duration = "0.200", int pass = 1) {
    return row(onset, duration, "target", pass, "n/a");
}
std::string press(const char* onset, const char* response_time = "n/a", const char* key = "1", int pass = 1) {
    return row(onset, "0.000", "response", pass, "n/a", key, response_time);
}

scripted_event key(double at, char k = '1') { return {at, key_device(k), 1}; }

struct task_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<scripted_event> events;
    std::string expected_events;  // after the header
    std::string summary;          // the fixation task's line of the summary
};

// A target every 2 s exactly: the first block's first frame is at 0.010 s,
// so its targets come at 2.010, 4.010, ...; B's first frame at 30.000.
const std::vector<std::string> every_two = {"--fixation-task", "--fixation-task-interval", "2,2", "--seed", "5",
                                            "--response-keys", "1"};

const std::vector<task_case>& task_cases() {
    static const std::vector<task_case> cases = {
        // A hit 0.3 s after the onset, a second press in its window, a
        // press 0.1 s after the next (too early), one 1.6 s after the third
        // (too late), none for the fourth; Escape at 9 s.
        {"hit_miss_early_late_and_second_press",
         every_two,
         {key(2.31), key(2.5), key(4.11), key(7.61), {9.0, ESCKEY, 1}},
         row("0.010", "8.990", "A", 1, a_file) + target("2.010") + press("2.310", "0.300") + press("2.500") +
             target("4.010") + press("4.110") + target("6.010") + press("7.610") + target("8.010"),
         "vexdrift: fixation task: A 4 targets, 1 hit, 3 misses, 3 false alarms, median response time 0.300 s; "
         "B 0 targets, 0 hits, 0 misses, 0 false alarms, median response time none"},
        // F2 0.1 s into a target: its row ends there, a press while paused is
        // not scored, and the window runs on after F1 with the paused time
        // left out (10.5 s is 0.6 s after the onset); F1 starts the block's
        // schedule anew from its first frame.
        {"pause_in_the_middle_of_a_target",
         every_two,
         {{4.11, F2KEY, 1}, key(5.0), {10.0, F1KEY, 1}, key(10.5), {12.5, ESCKEY, 1}},
         row("0.010", "4.100", "A", 1, a_file) + target("2.010") + target("4.010", "0.100") +
             row("4.110", "5.890", "pause", 1, "n/a") + press("5.000") + row("10.010", "2.490", "A", 1, a_file) +
             press("10.500", "0.600") + target("12.010"),
         "vexdrift: fixation task: A 3 targets, 1 hit, 2 misses, 0 false alarms, median response time 0.600 s; "
         "B 0 targets, 0 hits, 0 misses, 0 false alarms, median response time none"},
        // F1 while a target is on: the target runs its 200 ms, and the
        // restarted block's targets count from its first frame after the F1.
        {"f1_restart_during_a_target",
         every_two,
         {{4.1, F1KEY, 1}, key(6.5), {8.5, ESCKEY, 1}},
         row("0.010", "8.490", "A", 1, a_file) + target("2.010") + target("4.010") + target("6.110") +
             press("6.500", "0.390") + target("8.110"),
         "vexdrift: fixation task: A 4 targets, 1 hit, 3 misses, 0 false alarms, median response time 0.390 s; "
         "B 0 targets, 0 hits, 0 misses, 0 false alarms, median response time none"},
        // Escape while a target is on: its row ends with the run.
        {"escape_during_a_target",
         every_two,
         {{2.11, ESCKEY, 1}},
         row("0.010", "2.100", "A", 1, a_file) + target("2.010", "0.100"),
         "vexdrift: fixation task: A 1 target, 0 hits, 1 miss, 0 false alarms, median response time none; "
         "B 0 targets, 0 hits, 0 misses, 0 false alarms, median response time none"},
        // Without --response-keys every letter and digit but the trigger
        // keys answers; the trigger key does not. The run starts on the
        // trigger at 0.5 s, so its times are 0.5 s earlier than the script's.
        {"any_key_but_the_triggers",
         {"--fixation-task", "--fixation-task-interval", "2,2", "--seed", "5", "--trigger", "5"},
         {{0.5, key_device('5'), 1}, key(2.91, 'x'), key(3.1, '5'), key(3.5, '7'), {4.0, ESCKEY, 1}},
         row("0.010", "3.490", "A", 1, a_file) + target("2.010") + press("2.410", "0.400", "x") + press("3.000", "n/a", "7"),
         "vexdrift: fixation task: A 1 target, 1 hit, 0 misses, 1 false alarm, median response time 0.400 s; "
         "B 0 targets, 0 hits, 0 misses, 0 false alarms, median response time none"},
    };
    return cases;
}

void PrintTo(const task_case& c, std::ostream* out) { *out << c.name; }

class FixationTaskRun : public testing::TestWithParam<task_case> {};

TEST_P(FixationTaskRun, LogsTargetsAndScoresEachPress) {
    const task_case& c = GetParam();
    scratch_dir dir;
    scanner_run s{c.name, parsed(c.args), c.events};
    // With a trigger key the run starts on it, the console silent.
    if (!s.options.trigger_keys.empty()) s.console_at = -1;
    run_files r = run(s, dir);
    ASSERT_TRUE(r.child.exited) << r.err;
    EXPECT_EQ(r.child.status, 0) << r.err;
    EXPECT_EQ(r.events, header + c.expected_events) << r.err;
    std::vector<std::string> lines = lines_of(r.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.summary), lines.end()) << r.err;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "vexdrift: fixation task: seed 5 (--seed 5 repeats the schedule), a target every 2 to 2 s"),
              lines.end())
        << r.err;
    EXPECT_NE(r.sidecar.find("\"FixationTask\": {\"Seed\": 5, \"IntervalSeconds\": [2, 2], \"TargetDuration\": 0.2"),
              std::string::npos)
        << r.sidecar;
    EXPECT_NE(r.sidecar.find("\"target\": \"a target of the fixation task"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scripted, FixationTaskRun, testing::ValuesIn(task_cases()),
                         [](const testing::TestParamInfo<task_case>& i) { return std::string(i.param.name); });

// The rows of one trial_type, each as its onset and the rest of the row.
std::vector<std::string> rows_of(const std::string& events, const std::string& type) {
    std::vector<std::string> rows;
    for (const std::string& line : lines_of(events))
        if (line.find("\t" + type + "\t") != std::string::npos) rows.push_back(line);
    return rows;
}

// The run shows the seed's schedule: each target on the first frame at or
// after its time from the block's first frame, in A and then in B; the
// same seed gives the same rows, another seed others.
TEST(FixationTaskSchedule, IsTheSeedsOnEveryRun) {
    auto run_with = [](const char* seed) {
        scratch_dir dir;
        scanner_run s{"seeded", parsed({"--fixation-task", "--seed", seed, "--response-keys", "1"}),
                      {{35.0, ESCKEY, 1}}};
        run_files r = run(s, dir);
        EXPECT_EQ(r.child.status, 0) << r.err;
        return rows_of(r.events, "target");
    };
    std::vector<std::string> first = run_with("123");
    EXPECT_EQ(run_with("123"), first);
    EXPECT_NE(run_with("124"), first);

    // Block A from 0.010 s, 29.99 s by the clock's whole seconds; B from 30.000 s.
    std::vector<std::string> expected;
    auto add = [&](double block_start, int ordinal, double length) {
        for (double t : block_targets(123, ordinal, length, plain_range)) {
            double onset = std::ceil(std::round((block_start + t) * 1e6) / 1e4) / 100;
            if (onset > 35.0) break;
            char text[96];
            // Escape at 35 s ends a target on show.
            snprintf(text, sizeof text, "%.3f\t%.3f\ttarget\t1\tn/a\tn/a\tn/a", onset, std::min(0.2, 35.0 - onset));
            expected.push_back(text);
        }
    };
    add(0.010, 0, 29.99);
    add(30.0, 1, 30.0);
    EXPECT_EQ(first, expected);
}

// A press of a button box through a device, stamped by the kernel between
// two frames: its response time counts from the target's swap to the stamp.
TEST(FixationTaskDevice, ScoresAPressAtItsOwnTime) {
    scratch_dir dir;
    std::string fifo = dir / "box";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_files r = run(fed_by_fifo({"device", parsed(every_two), {{3.0, ESCKEY, 1}}}, fifo,
                                  {{2.4, evdev_press(2.3456, KEY_1)}}),
                      dir);
    EXPECT_EQ(r.child.status, 0) << r.err;
    EXPECT_EQ(r.events, header + row("0.010", "2.990", "A", 1, a_file) + target("2.010") + press("2.346", "0.336"));
}

// --- Options -------------------------------------------------------------------

struct option_case {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // empty: taken
};

const option_case option_cases[] = {
    {"plain", {"--fixation-task"}, ""},
    {"interval_and_seed", {"--fixation-task", "--fixation-task-interval", "1.5,30", "--seed", "4294967295"}, ""},
    {"interval_too_short", {"--fixation-task", "--fixation-task-interval", "1,3"},
     "--fixation-task-interval 1,3: the intervals must lie from 1.5 s"},
    {"interval_too_long", {"--fixation-task", "--fixation-task-interval", "2,31"},
     "--fixation-task-interval 2,31: the intervals must lie"},
    {"interval_reversed", {"--fixation-task", "--fixation-task-interval", "6,2"},
     "--fixation-task-interval 6,2: MIN is larger than MAX"},
    {"interval_one_number", {"--fixation-task", "--fixation-task-interval", "2"},
     "--fixation-task-interval wants MIN,MAX in seconds (such as 2,6), not \"2\""},
    {"seed_too_large", {"--fixation-task", "--seed", "4294967296"},
     "--seed wants a whole number from 0 to 4294967295, not \"4294967296\""},
    {"seed_negative", {"--fixation-task", "--seed", "-1"}, "--seed wants a whole number"},
    {"seed_without_the_task", {"--seed", "3"}, "--seed is for the fixation task's schedule: give --fixation-task"},
    {"interval_without_the_task", {"--fixation-task-interval", "2,6"},
     "--fixation-task-interval is for the fixation task's schedule: give --fixation-task"},
};

void PrintTo(const option_case& c, std::ostream* out) { *out << c.name; }

class FixationTaskOptions : public testing::TestWithParam<option_case> {};

TEST_P(FixationTaskOptions, AreTakenOrRefusedWithTheReason) {
    const option_case& c = GetParam();
    run_options o;
    option_outcome out = parse(c.args, o);
    if (c.error.empty()) {
        EXPECT_EQ(out.action, option_outcome::run) << out.message;
        EXPECT_TRUE(o.fixation_task);
        EXPECT_EQ(o.response_keys, "0123456789abcdefghijklmnopqrstuvwxyz");
    } else {
        EXPECT_EQ(out.action, option_outcome::error);
        EXPECT_EQ(out.message.rfind(c.error, 0), 0u) << out.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FixationTaskOptions, testing::ValuesIn(option_cases),
                         [](const testing::TestParamInfo<option_case>& i) { return std::string(i.param.name); });

}  // namespace
