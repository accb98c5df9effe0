// The timing page's readers take everything the run log writes: scripted
// runs with pauses, F1 restarts, Escape, the close button and trigger
// pulses, on the headless backend, read back whole.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl.h"
#include "methods.h"
#include "run_sidecar.h"
#include "scanner_run.h"
#include "timing_log.h"

namespace {

using namespace scanner_test;

struct round_trip_case {
    scanner_run run;
    int resumed;  // swaps that have no interval besides the first: one after each F1 that ended a pause
    int pulses;
    const char* ended;  // as the timing page says it
};

void PrintTo(const round_trip_case& c, std::ostream* os) { *os << c.run.name; }

class LogRoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(LogRoundTrip, ReadsBackWhatTheRunWrote) {
    const round_trip_case& c = GetParam();
    scratch_dir dir;
    run_files r = run(c.run, dir);
    ASSERT_TRUE(r.child.exited) << r.child.out;

    frame_log log;
    std::string error;
    ASSERT_TRUE(parse_frame_log(r.frames, &log, &error)) << error;
    EXPECT_FALSE(log.cut_short);
    std::vector<block_event> events;
    ASSERT_TRUE(parse_events(r.events, &events, &error)) << error;
    ASSERT_FALSE(events.empty());

    int without_interval = 0;
    for (const frame_row& row : log.rows) without_interval += row.swap && std::isnan(row.interval);
    EXPECT_EQ(without_interval, 1 + c.resumed);

    interval_summary s = summarise_intervals(log);
    ASSERT_FALSE(s.intervals_ms.empty());
    EXPECT_DOUBLE_EQ(s.median, 10.0) << "one step of the headless clock";
    EXPECT_EQ(s.missed, 0);
    EXPECT_EQ(s.recount, 0);

    // Every block of the events file starts with a swap of its movie.
    for (const block_event& e : events) {
        if (e.type != "A" && e.type != "B") continue;
        bool found = false;
        for (const frame_row& row : log.rows)
            found = found || (row.swap && row.movie == e.type[0] && std::fabs(row.onset - e.onset) < 0.0005);
        EXPECT_TRUE(found) << e.type << " at " << e.onset;
    }

    // The sidecar says how the run ended, in the page's words.
    run_sidecar sidecar;
    ASSERT_TRUE(parse_sidecar(r.sidecar, &sidecar, &error)) << error;
    EXPECT_EQ(run_end_words(sidecar), c.ended);

    trigger_summary t = summarise_triggers(log, shown_blocks(log, events));
    EXPECT_EQ(static_cast<int>(t.pulses.size()), c.pulses);
    if (c.pulses >= 2) {
        EXPECT_NEAR(t.audit.median_interval, 1.0, 1e-6);
        EXPECT_TRUE(t.audit.faults.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, LogRoundTrip,
    ::testing::Values(
        round_trip_case{{"pause_and_resume", exact(), {{20, F2KEY, 1}, {30, F1KEY, 1}}}, 1, 0, "completed"},
        round_trip_case{{"two_pauses_whole_seconds", {}, {{10, F2KEY, 1}, {12, F1KEY, 1}, {50, F2KEY, 1}, {51, F1KEY, 1}}},
                        2, 0, "completed"},
        round_trip_case{{"restart_while_playing", exact(), {{45, F1KEY, 1}, {100, F1KEY, 1}}}, 0, 0, "completed"},
        round_trip_case{{"restart_twice_in_a_pause", exact(), {{20, F2KEY, 1}, {25, F1KEY, 1}, {25.5, F1KEY, 1}}}, 1, 0, "completed"},
        round_trip_case{{"escape_while_paused", exact(), {{10, F2KEY, 1}, {12.5, ESCKEY, 1}}}, 0, 0, "ended with Escape"},
        round_trip_case{{"escape_after_a_pause", {}, {{10, F2KEY, 1}, {11, F1KEY, 1}, {20, ESCKEY, 1}}}, 1, 0, "ended with Escape"},
        round_trip_case{{"window_closed_after_a_pause", {}, {{5, F2KEY, 1}, {6, F1KEY, 1}}, 0, 0, 40}, 1, 0, "ended by the window's close button"},
        round_trip_case{{"triggers_dummies_and_a_pause", triggered("5", 2),
                         volumes(30, {{10, F2KEY, 1}, {15, F1KEY, 1}, {27.5, ESCKEY, 1}}), 0, -1},
                        1, 27, "ended with Escape"}),
    [](const auto& info) { return std::string(info.param.run.name); });

// The methods paragraph reads the members the run log writes, by their
// names: a run started by pulses after two dummy volumes, ended by Escape.
TEST(LogRoundTripMethods, ReadsWhatTheRunWrote) {
    scratch_dir dir;
    run_files r = run({"methods_of_a_triggered_run", triggered("5", 2), volumes(30, {{27.5, ESCKEY, 1}}), 0, -1}, dir);
    ASSERT_TRUE(r.child.exited) << r.child.out;
    methods_run m;
    std::string error;
    ASSERT_TRUE(parse_sidecar(r.sidecar, &m.sidecar, &error)) << error;
    ASSERT_TRUE(parse_events(r.events, &m.events, &error)) << error;
    std::string p = methods_paragraph({m});
    for (const char* said : {"Stimuli were presented with vexdrift ", "after 2 dummy volumes",
                             "the trigger audit measured a TR of 1.000 s", "The run's end: ended with Escape."})
        EXPECT_NE(p.find(said), std::string::npos) << said << "\n" << p;
}

}  // namespace
