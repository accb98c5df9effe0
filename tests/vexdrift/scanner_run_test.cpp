// Runs at the scanner on the headless backend, whose virtual clock moves
// 10 ms per frame step: the start on a trigger key after dummy volumes, the
// log files of whole and interrupted runs, and the two block clocks.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "gl.h"
#include "run/options/options.h"
#include "scanner_run.h"

namespace {

using namespace scanner_test;

constexpr const char* header = "onset\tduration\ttrial_type\tpass\tstim_file\n";
constexpr const char* a_file = "stima-0-6-0-1.00-0-0/descriptor";
constexpr const char* b_file = "stimb-0-6-0-1.00-0-0/descriptor";

// Rows of A and B blocks, each given by onset and end in milliseconds.
std::string blocks(std::vector<std::vector<long>> rows, int first_pass = 1, bool start_with_a = true) {
    std::string text;
    bool a = start_with_a;
    int pass = first_pass;
    for (const std::vector<long>& row : rows) {
        char line[128];
        snprintf(line, sizeof line, "%ld.%03ld\t%ld.%03ld\t%s\t%d\t%s\n", row[0] / 1000, row[0] % 1000,
                 (row[1] - row[0]) / 1000, (row[1] - row[0]) % 1000, a ? "A" : "B", pass, a ? a_file : b_file);
        text += line;
        if (!a) pass++;
        a = !a;
    }
    return text;
}

// Five passes of A then B, 30 s each, the first A from 10 ms (the first
// step sleeps before it swaps).
std::vector<std::vector<long>> regular() {
    std::vector<std::vector<long>> rows;
    for (long b = 0; b < 10; b++) rows.push_back({b ? b * 30000 : 10, (b + 1) * 30000});
    return rows;
}

struct log_case {
    scanner_run run;
    std::string events;
    const char* end;
    std::vector<std::string> first_rows = {};  // of the frame file, after its header
    std::vector<std::string> said = {};        // lines standard error begins with
};

constexpr const char* trigger_row = "\ttrigger\tn/a\tn/a\tn/a\tn/a";

scanner_run with_input(scanner_run run, std::string input) {
    run.input = std::move(input);
    return run;
}

const std::vector<log_case>& log_cases() {
    // F2 20 s into A, F1 10 s later: A ends at the pause, the pause is a
    // row, then A continues for 30 s from the F1, then B; the same on
    // either clock when the run starts on a whole second.
    static const std::string paused_run =
        std::string(header) + "0.010\t19.990\tA\t1\t" + a_file + "\n20.000\t10.000\tpause\t1\tn/a\n" +
        blocks({{30010, 60000}, {60000, 90000}}) +
        blocks({{90000, 120000}, {120000, 150000}, {150000, 180000}, {180000, 210000}, {210000, 240000},
                {240000, 270000}, {270000, 300000}, {300000, 330000}},
               2);
    static const std::vector<log_case> cases = {
        // The whole-second clock, started on a whole second: 30 s blocks,
        // the first 10 ms short of it since the first frame comes a step in.
        {{"whole_seconds_on_the_second", {}, {}, 0}, header + blocks(regular()), "completed"},
        // Started half a second into a second: the first A ends at the next
        // whole 30 s of the wall clock, 29.5 s into the run, and the run
        // ends 299.5 s in.
        {{"whole_seconds_half_in", {}, {}, 500000},
         header + blocks({{10, 29500},
                          {29500, 59500},
                          {59500, 89500},
                          {89500, 119500},
                          {119500, 149500},
                          {149500, 179500},
                          {179500, 209500},
                          {209500, 239500},
                          {239500, 269500},
                          {269500, 299500}}),
         "completed"},
        // Exact blocks ignore the wall clock's fraction.
        {{"exact_half_in", exact(), {}, 500000}, header + blocks(regular()), "completed"},
        {{"pause_and_restart_exact", exact(), {{20, F2KEY, 1}, {30, F1KEY, 1}}},
         paused_run,
         "completed"},
        {{"pause_and_restart_whole_seconds", {}, {{20, F2KEY, 1}, {30, F1KEY, 1}}},
         paused_run,
         "completed"},
        // F1 during B (45 s): B until 60 s after the F1, in one row.
        {{"restart_in_b", exact(), {{45, F1KEY, 1}}},
         header + blocks({{10, 30000}, {30000, 105000}, {105000, 135000}, {135000, 165000}, {165000, 195000},
                          {195000, 225000}, {225000, 255000}, {255000, 285000}, {285000, 315000}, {315000, 345000}}),
         "completed"},
        // Escape 15 s into B ends the row there.
        {{"escape_in_b", {}, {{45, ESCKEY, 1}}}, header + blocks({{10, 30000}, {30000, 45000}}), "escape"},
        {{"escape_while_paused", exact(), {{10, F2KEY, 1}, {12.5, ESCKEY, 1}}},
         std::string(header) + "0.010\t9.990\tA\t1\t" + a_file + "\n10.000\t2.500\tpause\t1\tn/a\n", "escape"},
        // The close button acts inside the sleep of the step at 45 s, before
        // that step's swap.
        {{"window_closed_in_b", {}, {}, 0, 0, 45}, header + blocks({{10, 30000}, {30000, 45000}}), "window closed"},
        // Starts besides the plain trigger, with the rows that open the
        // frame file.
        // The console has a number at 1.5 s, before the third trigger: the
        // one trigger before it, then the first swap, no trigger at 0.
        {{"console_first", triggered("5t", 2), volumes(5, {{3.25, ESCKEY, 1}}), 0, 1.5},
         std::string(header) + "0.010\t1.740\tA\t1\t" + a_file + "\n", "escape",
         {std::string("-0.500000") + trigger_row, "0.000000\tstart\tn/a\tn/a\tn/a\tn/a", "0.010000\tswap\tA\t1\tn/a\tn/a"},
         {"vexdrift: waiting for trigger keys 5 or t; 2 dummy volumes first", "vexdrift: trigger 1 of 3 (dummy volume)",
          "vexdrift: number typed on the console: run started"}},
        // A console at its end from the start leaves it to the trigger.
        {with_input({"closed_console", triggered("5", 1), volumes(3, {{2.5, ESCKEY, 1}}), 0, 0}, ""),
         std::string(header) + "0.010\t0.490\tA\t1\t" + a_file + "\n", "escape",
         {std::string("-1.000000") + trigger_row, std::string("0.000000") + trigger_row},
         {"vexdrift: waiting for trigger key 5; 1 dummy volume first",
          "vexdrift: the console has no input: waiting for the trigger alone", "vexdrift: trigger 1 of 2 (dummy volume)",
          "vexdrift: trigger 2 of 2: run started"}},
        // Escape before the trigger ends the program at once: nothing was
        // shown, and the trigger after it never comes.
        {{"escape_before_the_trigger", triggered("5", 0), {{0.5, ESCKEY, 1}, {1, key_device('5'), 1}}, 0, -1},
         header, "escape before the start", {},
         {"vexdrift: waiting for trigger key 5",
          "vexdrift: run ended (escape before the start): 0 frames shown, measured refresh n/a, 0 missed; block "
          "durations (s): none; missed refreshes per block: none",
          "vexdrift: triggers: 0; the run never started"}},
        // So does the window's close button, after a dummy volume.
        {{"closed_before_the_trigger", triggered("5", 2), volumes(3), 0, -1, 2.5}, header,
         "window closed before the start", {},
         {"vexdrift: waiting for trigger key 5; 2 dummy volumes first", "vexdrift: trigger 1 of 3 (dummy volume)",
          "vexdrift: trigger 2 of 3 (dummy volume)",
          "vexdrift: run ended (window closed before the start): 0 frames shown, measured refresh n/a, 0 missed; block "
          "durations (s): none; missed refreshes per block: none",
          "vexdrift: triggers: 2 (window 2), measured TR 1.000 s, none more than 10 % off it; the run never started"}},
    };
    return cases;
}

void PrintTo(const log_case& c, std::ostream* out) { *out << c.run.name; }

class RunLog : public testing::TestWithParam<log_case> {};

TEST_P(RunLog, RecordsEveryBlockToTheMillisecond) {
    const log_case& c = GetParam();
    scratch_dir dir;
    run_files r = run(c.run, dir);
    ASSERT_TRUE(r.child.exited);
    EXPECT_EQ(r.child.status, 0);
    EXPECT_EQ(r.child.out, "Type a number\n");
    EXPECT_EQ(r.events, c.events);
    std::vector<std::string> rows = lines_of(r.frames);
    ASSERT_GT(rows.size(), c.first_rows.size());
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 1, rows.begin() + 1 + c.first_rows.size()), c.first_rows);
    EXPECT_NE(r.sidecar.find(std::string("\"RunEnd\": \"") + c.end + "\""), std::string::npos) << r.sidecar;
    std::vector<std::string> said = lines_of(without_refresh_check(r.err));
    if (said.size() > c.said.size()) said.resize(c.said.size());
    EXPECT_EQ(said, c.said) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Scripted, RunLog, testing::ValuesIn(log_cases()),
                         [](const testing::TestParamInfo<log_case>& i) { return std::string(i.param.run.name); });

// Ctrl-C at the terminal, the terminal closed, or a kill, raised at a time
// of the run: a logged run ends as Escape ends it (the block on show keeps
// its row, the sidecar says how the run ended) with the status a shell
// gives the signal's end; before the start, the run never begins.
struct interrupt_case {
    scanner_run run;
    int signal;
    double at;
    std::string events;
    std::string end;
};

scanner_run interrupted(scanner_run run, int signal, double at) {
    run.feed = [signal, at] { headless_script_action(at, [signal] { raise(signal); }); };
    run.with_stderr = false;
    return run;
}

scanner_run at_60_hz(scanner_run run) {
    run.refresh = {1.0 / 60};
    return run;
}

const interrupt_case interrupt_cases[] = {
    {{"ctrl_c_in_b", {}, {}}, SIGINT, 45, header + blocks({{10, 30000}, {30000, 45000}}), "interrupted"},
    {{"terminal_closed_while_paused", exact(), {{10, F2KEY, 1}}}, SIGHUP, 12.5,
     std::string(header) + "0.010\t9.990\tA\t1\t" + a_file + "\n10.000\t2.500\tpause\t1\tn/a\n", "interrupted"},
    // The console silent: the refresh check's swaps are under way.
    {at_60_hz({"kill_at_the_prompt", {}, {}, 0, -1}), SIGTERM, 1, header, "interrupted before the start"},
    {{"ctrl_c_before_the_trigger", triggered("5", 1), volumes(1), 0, -1}, SIGINT, 1.5, header,
     "interrupted before the start"},
};

void PrintTo(const interrupt_case& c, std::ostream* out) { *out << c.run.name; }

class Interrupt : public testing::TestWithParam<interrupt_case> {};

TEST_P(Interrupt, EndsALoggedRunAsEscapeDoes) {
    const interrupt_case& c = GetParam();
    scratch_dir dir;
    run_files r = run(interrupted(c.run, c.signal, c.at), dir);
    ASSERT_TRUE(r.child.exited) << "ended by signal " << r.child.signal;
    EXPECT_EQ(r.child.status, 128 + c.signal);
    EXPECT_EQ(r.events, c.events);
    EXPECT_NE(r.sidecar.find("\"RunEnd\": \"" + c.end + "\""), std::string::npos) << r.sidecar;
    EXPECT_NE(r.sidecar.find("\"interrupted\": \"the run was ended from its terminal"), std::string::npos) << r.sidecar;
    EXPECT_NE(r.err.find("vexdrift: run ended (" + c.end + "): "), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::ValuesIn(interrupt_cases),
                         [](const testing::TestParamInfo<interrupt_case>& i) { return std::string(i.param.run.name); });




TEST(Trigger, StartsTheRunOnTheTriggerAfterTheDummyVolumes) {
    scratch_dir dir;
    // Escape 2.5 s into the run; a "t" (not a trigger key here) and a left
    // button press during the wait change nothing.
    run_files r = run({"skip_two", triggered("5", 2),
                       volumes(5, {{1.5, key_device('t'), 1}, {2.5, LEFTMOUSE, 1}, {5.5, ESCKEY, 1}}), 0, -1},
                      dir);
    ASSERT_TRUE(r.child.exited);
    EXPECT_EQ(r.child.status, 0);
    std::vector<std::string> rows = lines_of(r.frames);
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[0], "onset\tevent\tmovie\tframe\tinterval\tmissed");
    EXPECT_EQ(rows[1], "-2.000000\ttrigger\tn/a\tn/a\tn/a\tn/a");
    EXPECT_EQ(rows[2], "-1.000000\ttrigger\tn/a\tn/a\tn/a\tn/a");
    EXPECT_EQ(rows[3], "0.000000\ttrigger\tn/a\tn/a\tn/a\tn/a");
    EXPECT_EQ(rows[4], "0.010000\tswap\tA\t1\tn/a\tn/a");
    EXPECT_EQ(rows[5], "0.020000\tswap\tA\t2\t0.010000\t0");
    // The volumes after the start are logged where they were read, between
    // the swaps; 250 steps of 10 ms, frames 1 to 31, 30 down to 0, ...
    int swaps = 0, triggers = 0;
    for (size_t i = 4; i < rows.size(); i++) {
        if (rows[i].find("\ttrigger\t") != std::string::npos) {
            triggers++;
            EXPECT_EQ(rows[i], (triggers == 1 ? "1.000000" : "2.000000") + std::string("\ttrigger\tn/a\tn/a\tn/a\tn/a"));
        } else {
            swaps++;
        }
    }
    EXPECT_EQ(triggers, 2);
    EXPECT_EQ(swaps, 250);
    EXPECT_EQ(r.events, std::string(header) + "0.010\t2.490\tA\t1\t" + a_file + "\n");
    // Standard error follows the wait and sums up the pulses; standard
    // output has the prompt alone.
    EXPECT_EQ(without_refresh_check(r.err),
              "vexdrift: waiting for trigger key 5; 2 dummy volumes first\n"
              "vexdrift: trigger 1 of 3 (dummy volume)\n"
              "vexdrift: trigger 2 of 3 (dummy volume)\n"
              "vexdrift: trigger 3 of 3: run started\n"
              "vexdrift: run ended (escape): 250 frames shown, measured refresh 100.00 Hz, 0 missed; block durations "
              "(s): A 2.490; missed refreshes per block: A 0\n"
              "vexdrift: triggers: 5 (window 5), measured TR 1.000 s, none more than 10 % off it; 3 volumes from the "
              "run's start\n");
    EXPECT_EQ(r.child.out, "Type a number\n");
}

// The frame file of a whole run: one swap per step, every interval one
// step, none missed.
TEST(RunLogFrames, HoldOneRowPerSwapWithItsInterval) {
    scratch_dir dir;
    run_files r = run({"whole", exact(), {}}, dir);
    std::vector<std::string> rows = lines_of(r.frames);
    // The header and the console's start; the step at 300 s ends the run
    // without a swap.
    ASSERT_EQ(rows.size(), 2u + 29999u);
    EXPECT_EQ(rows[1], "0.000000\tstart\tn/a\tn/a\tn/a\tn/a");
    for (size_t i = 3; i < rows.size(); i++) {
        std::istringstream fields(rows[i]);
        std::string onset, event, movie, frame, interval, missed;
        fields >> onset >> event >> movie >> frame >> interval >> missed;
        ASSERT_EQ(event, "swap") << i;
        ASSERT_EQ(interval, "0.010000") << i;
        ASSERT_EQ(missed, "0") << i;
    }
    EXPECT_EQ(rows.back().rfind("299.990000\tswap\tB\t", 0), 0u) << rows.back();
}

}  // namespace
