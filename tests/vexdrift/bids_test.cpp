// The run log in the form analysts take it: a small BIDS dataset holding the
// events file and sidecar of a scripted run must pass the BIDS validator
// without errors, and pandas must load every table of the log.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "bids_dataset.h"
#include "child.h"
#include "evdev_records.h"
#include "external_programs.h"
#include "gl.h"
#include "scanner_run.h"

namespace {

using namespace scanner_test;

// Runs the script with the events file of the dataset and the frame file
// of the log as its arguments.
child_result pandas(const std::string& python, const std::string& script, const bids_run& data, const scratch_dir& logs,
                    std::string* err) {
    return run_program({python, "-c", script, data.events_path, logs / "run_frames.tsv"}, data.data.path(), "", err);
}

TEST(BidsLog, PassesTheValidatorAndLoadsWithPandas) {
    REQUIRE_PROGRAM(python, programs::python_with_pandas);
    // A whole run with a pause and a restart, and trigger keys in it.
    run_options o;
    o.exact_blocks = true;
    o.trigger_keys = "5";
    o.skip = 1;
    scratch_dir logs;
    run_files r = run({"bids", o,
                       {{1, key_device('5'), 1}, {3, key_device('5'), 1}, {25, F2KEY, 1}, {40, F1KEY, 1},
                        {50, key_device('5'), 1}},
                       0, -1},
                      logs);
    ASSERT_TRUE(r.child.exited);
    ASSERT_EQ(r.child.status, 0);

    bids_run data;
    lay_out_bids_run(data, r.events, r.sidecar);
    expect_bids_valid(data);

    // pandas: every column as its own type, n/a as missing.
    std::string script =
        "import pandas, sys\n"
        "e = pandas.read_csv(sys.argv[1], sep='\\t', na_values='n/a', keep_default_na=False)\n"
        "f = pandas.read_csv(sys.argv[2], sep='\\t', na_values='n/a', keep_default_na=False)\n"
        "assert list(e.columns) == ['onset', 'duration', 'trial_type', 'pass', 'stim_file']\n"
        "assert list(f.columns) == ['onset', 'event', 'movie', 'frame', 'interval', 'missed']\n"
        "assert e.onset.dtype.kind == 'f' and e.duration.dtype.kind == 'f' and e['pass'].dtype.kind == 'i'\n"
        "assert f.onset.dtype.kind == 'f' and f.interval.dtype.kind == 'f'\n"
        "print(len(e), len(f), (f.event == 'trigger').sum(), int(f.missed.sum()))\n";
    std::string err;
    child_result loaded = pandas(python, script, data, logs, &err);
    EXPECT_EQ(loaded.status, 0) << err;
    // Ten blocks, the first cut in two by the pause, and the pause: 12 rows.
    // A swap every 10 ms from 0.01 s to 22 s and from 37.01 s to the end
    // at 337 s (the pass after the F1 ends 300 s after it), and 3 triggers.
    EXPECT_EQ(loaded.out, "12 32202 3 0\n") << err;
}

// A run started by a trigger box that the participant's buttons are on
// too: the events file gains the responses and two columns, the frame
// file the source and key of each event, and both stay valid.
TEST(BidsLog, WithResponsesPassesTheValidatorAndLoadsWithPandas) {
    REQUIRE_PROGRAM(python, programs::python_with_pandas);
    run_options o;
    o.exact_blocks = true;
    o.trigger_keys = "5";
    o.skip = 1;
    o.response_keys = "1234";
    scratch_dir logs;
    std::string box = logs / "box";
    ASSERT_EQ(mkfifo(box.c_str(), 0600), 0);
    std::vector<chunk> chunks;
    for (int v = 1; v <= 40; v++) chunks.push_back({2.0 * v, evdev_press(2.0 * v, KEY_5)});
    for (double t : {3.5, 10.25, 31.0, 45.5, 61.75}) chunks.push_back({t, evdev_press(t - 0.003, KEY_1 + static_cast<int>(t) % 4)});
    run_files r = run(fed_by_fifo({"bids_responses", o, {{25, F2KEY, 1}, {40, F1KEY, 1}, {75, ESCKEY, 1}}, 0, -1}, box, chunks),
                      logs);
    ASSERT_TRUE(r.child.exited);
    ASSERT_EQ(r.child.status, 0) << r.err;

    bids_run data;
    lay_out_bids_run(data, r.events, r.sidecar);
    expect_bids_valid(data);

    std::string script =
        "import pandas, sys\n"
        "e = pandas.read_csv(sys.argv[1], sep='\\t', na_values='n/a', keep_default_na=False, dtype={'value': str})\n"
        "f = pandas.read_csv(sys.argv[2], sep='\\t', na_values='n/a', keep_default_na=False, dtype={'value': str})\n"
        "assert list(e.columns) == ['onset', 'duration', 'trial_type', 'pass', 'stim_file', 'value', 'response_time']\n"
        "assert list(f.columns) == ['onset', 'event', 'movie', 'frame', 'interval', 'missed', 'source', 'value']\n"
        "assert e.onset.is_monotonic_increasing and f.onset.is_monotonic_increasing\n"
        "r = e[e.trial_type == 'response']\n"
        "print(len(r), ' '.join(r.value), ' '.join('%.3f' % t for t in r.onset), int(r['pass'].max()))\n"
        "print((f.event == 'trigger').sum(), (f.event == 'response').sum(), f.source.dropna().unique().size)\n";
    std::string err;
    child_result loaded = pandas(python, script, data, logs, &err);
    EXPECT_EQ(loaded.status, 0) << err;
    // The run starts on the volume at 4 s: the response at 3.5 s is no
    // row of the events file, the four in the run are (one during the
    // pause, all in the first pass since F1 restarted the block clock);
    // 37 volumes until Escape at 75 s.
    EXPECT_EQ(loaded.out, "4 3 4 2 2 6.247 26.997 41.497 57.747 1\n37 5 1\n") << err;
}

// The fixation task's targets and scored responses among the blocks: the
// file stays in onset order and valid, response_time is a number column.
TEST(BidsLog, WithTheFixationTaskPassesTheValidatorAndLoadsWithPandas) {
    REQUIRE_PROGRAM(python, programs::python_with_pandas);
    run_options o;
    o.exact_blocks = true;
    o.fixation_task = true;
    o.seed = 11;
    o.task_range = {2, 2};
    o.response_keys = "1";
    // A target every 2 s from 2.01 s in the first A and from 32 s in B:
    // each of A's answered after 0.35 s, every other of B's, a false alarm
    // in each block (a second press, and one 1.7 s after a target); Escape
    // in the second A.
    std::vector<scripted_event> keys;
    for (int k = 0; k < 14; k++) keys.push_back({2.36 + 2 * k, key_device('1'), 1});
    for (int k = 0; k < 14; k += 2) keys.push_back({32.35 + 2 * k, key_device('1'), 1});
    keys.push_back({29.5, key_device('1'), 1});
    keys.push_back({59.7, key_device('1'), 1});
    keys.push_back({75, ESCKEY, 1});
    scratch_dir logs;
    run_files r = run({"bids_task", o, keys}, logs);
    ASSERT_TRUE(r.child.exited);
    ASSERT_EQ(r.child.status, 0) << r.err;
    EXPECT_NE(r.err.find("vexdrift: fixation task: A 21 targets, 14 hits, 7 misses, 1 false alarm, median response "
                         "time 0.350 s; B 14 targets, 7 hits, 7 misses, 1 false alarm, median response time 0.350 s"),
              std::string::npos)
        << r.err;

    bids_run data;
    lay_out_bids_run(data, r.events, r.sidecar);
    expect_bids_valid(data);

    std::string script =
        "import pandas, sys\n"
        "e = pandas.read_csv(sys.argv[1], sep='\\t', na_values='n/a', keep_default_na=False, dtype={'value': str})\n"
        "assert e.onset.is_monotonic_increasing\n"
        "assert e.response_time.dtype.kind == 'f'\n"
        "t = e[e.trial_type == 'target']\n"
        "h = e[e.response_time.notna()]\n"
        "print(len(t), '%.3f' % t.duration.max(), len(h), '%.3f' % h.response_time.median())\n";
    std::string err;
    child_result loaded = pandas(python, script, data, logs, &err);
    EXPECT_EQ(loaded.status, 0) << err;
    EXPECT_EQ(loaded.out, "35 0.200 21 0.350\n") << err;
}

// A light sensor's measured onsets: the events file's measured_onset
// column, which the sidecar describes, keeps the run valid and loads as
// numbers, each at or after its row's onset; onset stays the swap's.
TEST(BidsLog, WithMeasuredOnsetsPassesTheValidatorAndLoadsWithPandas) {
    REQUIRE_PROGRAM(python, programs::python_with_pandas);
    scratch_dir logs;
    std::string fifo = logs / "sensor";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_options o;
    o.exact_blocks = true;
    o.photodiode_key = 'p';
    o.patch_corner = 3;
    // Reports every 5 ms around the onsets of A and B: the first after
    // each answers it, the others answer none.
    std::vector<chunk> reports;
    for (double from : {0.0, 30.0})
        for (int k = 0; k < 40; k++) {
            double at = from + 0.005 * k;
            reports.push_back({at + 0.001, evdev_press(at, KEY_P)});
        }
    scanner_run c = fed_by_fifo({"bids_photodiode", o, {{45, ESCKEY, 1}}}, fifo, reports);
    c.refresh = {1.0 / 60};
    run_files r = run(c, logs);
    ASSERT_TRUE(r.child.exited);
    ASSERT_EQ(r.child.status, 0) << r.err;

    bids_run data;
    lay_out_bids_run(data, r.events, r.sidecar);
    expect_bids_valid(data);
    std::string script =
        "import pandas, sys\n"
        "e = pandas.read_csv(sys.argv[1], sep='\\t', na_values='n/a', keep_default_na=False)\n"
        "assert list(e.columns) == ['onset', 'duration', 'trial_type', 'pass', 'stim_file', 'measured_onset']\n"
        "assert e.measured_onset.dtype.kind == 'f'\n"
        "m = e[e.measured_onset.notna()]\n"
        "assert (m.measured_onset >= m.onset).all() and (m.measured_onset - m.onset <= 0.1).all()\n"
        "print(len(e), len(m), ' '.join(m.trial_type))\n";
    std::string err;
    child_result loaded = pandas(python, script, data, logs, &err);
    EXPECT_EQ(loaded.status, 0) << err;
    EXPECT_EQ(loaded.out, "2 2 A B\n") << err;
}

// The display's fields under StimulusPresentation are BIDS's own: screen
// size and distance in metres, resolution in pixels, refresh rate in Hz.
TEST(BidsLog, PassesTheValidatorWithTheDisplayRecorded) {
    run_options o;
    o.screen_width_cm = 40;
    o.screen_height_cm = 30;
    o.distance_cm = 57;
    o.mirror = "h";
    o.fullscreen = true;
    o.refresh_given = true;
    scratch_dir logs;
    scanner_run c{"display", o, {{30.5, ESCKEY, 1}}};
    c.refresh = {0.0125};
    c.console_at = 3;
    run_files r = run(c, logs);
    ASSERT_EQ(r.child.status, 0);
    // The numbers as parsed values: the text's trailing zeros are the writer's.
    const nlohmann::json presentation = nlohmann::json::parse(r.sidecar)["StimulusPresentation"];
    const std::pair<const char*, const char*> numbers[] = {{"ScreenSize", "[0.4000, 0.3000]"},
                                                           {"ScreenDistance", "0.5700"},
                                                           {"ScreenResolution", "[1280, 1024]"},
                                                           {"ScreenRefreshRate", "80.000"}};
    for (const auto& [field, value] : numbers)
        EXPECT_EQ(presentation[field], nlohmann::json::parse(value)) << field << "\n" << r.sidecar;
    for (const char* field : {"\"MissedRefreshPerBlock\": [", "\"Mirror\": \"left-right\""})
        EXPECT_NE(r.sidecar.find(field), std::string::npos) << field << "\n" << r.sidecar;
    bids_run data;
    lay_out_bids_run(data, r.events, r.sidecar);
    expect_bids_valid(data);
}

}  // namespace
