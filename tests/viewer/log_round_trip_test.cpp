// The timing page's readers take everything the run log writes: scripted
// runs with pauses, F1 restarts, Escape, the close button and trigger
// pulses, on the headless backend, read back whole; swaps on both sides of
// the missed-refresh factor; and a row of every trial_type level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "gl.h"
#include "headless.h"
#include "methods.h"
#include "run/present/display_check.h"
#include "run/record/log_format.h"
#include "run/record/run_log.h"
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

    // Every row names a level the sidecar can describe.
    for (const block_event& e : events) EXPECT_NE(find_trial_type(e.type), nullptr) << e.type;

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

// The run marks a swap missed when its interval is over the factor times
// the median so far; the page counts again over the whole run's median.
// With a steady 10 ms, exactly 1.5 times is on time and a microsecond more
// is missed, in the file and in the page's count alike.
TEST(LogRoundTrip, MissedRefreshesAreThoseOverTheFactorOnBothSides) {
    constexpr long long ms = 1000000, us = 1000;
    const long long step = 10 * ms;
    const long long at_factor = static_cast<long long>(missed_factor * static_cast<double>(step));
    const long long intervals[] = {step, step, step, step, step, step, at_factor, step, step, step,
                                   at_factor + us, step, step, step, step, 3 * step, step, step, step};
    scratch_dir dir;
    char name[] = "vexdrift";
    char* arguments[] = {name};
    open_run_log(dir / "run", 1, arguments, run_log_settings{});
    long long at = 1000 * ms;
    log_run_start(at, false);
    log_swap(at, 'A', 0, 1);
    int frame = 1;
    for (long long interval : intervals) log_swap(at += interval, 'A', frame++, 1);
    log_run_end(at + step, run_end::completed);

    frame_log log;
    std::string error;
    ASSERT_TRUE(parse_frame_log(read_file(dir / "run_frames.tsv"), &log, &error)) << error;
    std::vector<int> marked;
    for (const frame_row& row : log.rows)
        if (row.missed == 1) marked.push_back(row.frame);
    EXPECT_EQ(marked, (std::vector<int>{11, 16})) << "the frames after 1.5 x + 1 us and 3 x";
    interval_summary s = summarise_intervals(log);
    EXPECT_DOUBLE_EQ(s.median, 10.0);
    EXPECT_EQ(s.missed, 2);
    EXPECT_EQ(s.recount, 2);
}

// What the page makes of a row of each level: a block, a pause, the task's
// rows, or a run's end, which is neither. A level added to the table must
// be placed here, and so in the readers.
TEST(LogRoundTrip, ReadsARowOfEveryLevel) {
    enum row_kind { block, pause, task, run_end_row };
    struct level_case {
        const char* name;
        row_kind kind;
    };
    const level_case cases[] = {
        {level::a, block},          {level::b, block},
        {level::pause, pause},      {level::completed, run_end_row},
        {level::escape, run_end_row}, {level::window_closed, run_end_row},
        {level::interrupted, run_end_row}, {level::response, task},
        {level::target, task},
    };
    ASSERT_EQ(static_cast<int>(sizeof cases / sizeof cases[0]), trial_type_count);
    for (int k = 0; k < trial_type_count; k++) {
        const char* name = trial_type_levels[k].name;
        const level_case* c = nullptr;
        for (const level_case& candidate : cases)
            if (std::string(candidate.name) == name) c = &candidate;
        ASSERT_NE(c, nullptr) << "no case for the level " << name;
        SCOPED_TRACE(name);

        // A block of A, this level's row from 10 s to 20 s, a response at 15 s.
        std::string text = events_header(true) + "\n";
        text += "0.000\t10.000\tA\t1\tn/a\tn/a\tn/a\n";
        text += "10.000\t10.000\t" + std::string(name) + "\t1\tn/a\tn/a\tn/a\n";
        text += "15.000\t0.000\tresponse\t1\tn/a\t1\tn/a\n";
        std::vector<block_event> events;
        std::string error;
        ASSERT_TRUE(parse_events(text, &events, &error)) << error;
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[1].type, name);

        frame_log no_frames;
        std::vector<shown_block> blocks = shown_blocks(no_frames, events);
        EXPECT_EQ(blocks.size(), c->kind == block ? 2u : 1u);
        EXPECT_EQ(task_row(events[1]), c->kind == task);
        // Only a pause leaves the press at 15 s unscored.
        events.push_back({12.0, 0.2, level::target});
        task_summary t = summarise_task(events);
        EXPECT_EQ(t.unscored_onsets.size(), c->kind == pause ? 1u : 0u);
    }
}

// Every swap as the eye gets it, in the child: its time on the monotonic
// clock and whether the patch's top-left pixel is lit (the movies are black).
void print_patch_state() {
    std::printf("swap %lld %d\n", read_monotonic_clock(), headless_pixel(0, 504) == 0xffffff ? 1 : 0);
}

std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    return f;
}

// A logged run with the photodiode patch and the fixation task: the frame
// file has a patch row at the swap of each block's first frame, each
// target's first frame and the run's end, each at the time of the swap
// that lit the patch on the screen; the timing page still reads the file,
// counting the swaps alone.
TEST(LogRoundTrip, PatchRowsStandAtTheSwapsThatLitThePatch) {
    scratch_dir dir;
    scanner_run c{"patch", exact(), {{65, ESCKEY, 1}}};
    c.options.fixation_task = true;
    c.options.patch_corner = patch_top_left;
    c.options.patch_pixels = 40;
    c.options.patch_frames = 3;
    // Each swap waits 5 ms for the display, so that the end's frames, shown
    // without a tick between them, each come at a time of their own.
    c.refresh = {0.005};
    c.prepare = [] {
        apply_display_options(options);
        headless_on_swap(print_patch_state);
    };
    run_files r = run(c, dir);
    ASSERT_TRUE(r.child.exited) << r.child.out << r.err;

    // The swaps seen: the first of each lit stretch, and each stretch's length.
    std::vector<long long> lit_at;
    std::vector<int> lit_length;
    bool was_lit = false;
    for (const std::string& line : lines_of(r.child.out)) {
        long long at;
        int lit;
        if (std::sscanf(line.c_str(), "swap %lld %d", &at, &lit) != 2) continue;
        if (lit && !was_lit) {
            lit_at.push_back(at);
            lit_length.push_back(0);
        }
        if (lit) lit_length.back()++;
        was_lit = lit;
    }

    // The frame file's swap and patch rows.
    struct row {
        double onset;
        std::string event, movie;
    };
    std::vector<row> swaps, patches;
    std::vector<std::string> lines = lines_of(r.frames);
    ASSERT_FALSE(lines.empty());
    for (size_t i = 1; i < lines.size(); i++) {
        std::vector<std::string> f = tab_fields(lines[i]);
        ASSERT_EQ(f.size(), 8u) << lines[i];
        row x{std::stod(f[0]), f[1], f[2]};
        if (f[1] == swap_event) swaps.push_back(x);
        if (f[6] == patch_source) {
            EXPECT_EQ(std::vector<std::string>(f.begin() + 2, f.end()),
                      (std::vector<std::string>{"n/a", "n/a", "n/a", "n/a", patch_source, "n/a"}))
                << lines[i];
            patches.push_back(x);
        }
    }
    ASSERT_FALSE(swaps.empty());

    // What the patch should show, from the events file: blocks and targets
    // in order of onset, then the run's end.
    std::vector<block_event> events;
    std::string error;
    ASSERT_TRUE(parse_events(r.events, &events, &error)) << error;
    std::vector<std::pair<std::string, double>> shown;
    for (const block_event& e : events)
        if (e.type == "A" || e.type == "B" || e.type == level::target)
            shown.push_back({e.type == level::target ? "target" : "block_" + e.type, e.onset});
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    shown.push_back({"end", NAN});
    int targets = 0;
    for (const auto& s : shown) targets += s.first == "target";
    ASSERT_GE(targets, 2) << "the run should show targets";

    ASSERT_EQ(patches.size(), shown.size()) << r.frames;
    ASSERT_EQ(lit_at.size(), patches.size()) << "a patch row for each time the patch lit";
    for (size_t k = 0; k < patches.size(); k++) {
        SCOPED_TRACE(testing::Message() << "patch row " << k << " (" << patches[k].event << ")");
        EXPECT_EQ(patches[k].event, shown[k].first);
        EXPECT_EQ(lit_length[k], 3) << "lit for the frames asked";
        // At the time the patch lit, counted from the first one (a swap row).
        EXPECT_EQ(std::llround((patches[k].onset - patches[0].onset) * 1e6), (lit_at[k] - lit_at[0]) / 1000);
        if (k + 1 < patches.size()) {
            // The onset of a swap row, for a block the first of its movie.
            size_t s = 0;
            while (s < swaps.size() && std::fabs(swaps[s].onset - patches[k].onset) > 5e-7) s++;
            ASSERT_LT(s, swaps.size()) << "no swap at " << patches[k].onset;
            if (patches[k].event != "target") {
                EXPECT_EQ("block_" + swaps[s].movie, patches[k].event);
                EXPECT_TRUE(s == 0 || swaps[s - 1].movie != swaps[s].movie) << "not a block's first frame";
            }
            EXPECT_NEAR(patches[k].onset, shown[k].second, 0.0005) << "the events file's onset";
        } else {
            EXPECT_GT(patches[k].onset, swaps.back().onset) << "the end is shown after the last movie frame";
        }
    }

    // The timing readers and the page count the swaps only.
    frame_log log;
    ASSERT_TRUE(parse_frame_log(r.frames, &log, &error)) << error;
    int swap_rows = 0;
    for (const frame_row& x : log.rows) swap_rows += x.swap;
    EXPECT_EQ(swap_rows, static_cast<int>(swaps.size()));
    interval_summary s = summarise_intervals(log);
    EXPECT_DOUBLE_EQ(s.median, 15.0) << "a tick and the wait for the display";
    EXPECT_EQ(s.missed, 0);
    std::string err;
    child_result page = run_program({INSPECT_PROGRAM, "--timing", dir / "run_frames.tsv", "--out", dir / "pages"},
                                    dir.path(), "", &err);
    ASSERT_EQ(page.status, 0) << page.out << err;
    EXPECT_NE(page.out.find(std::to_string(swaps.size()) + " swaps and 0 triggers"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("Median frame interval 15.000 ms"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("0 missed refreshes"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("3 block onsets from the movie column, 3 blocks in"), std::string::npos) << page.out;
}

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
