// A light sensor's reports, played as evdev records through a FIFO at
// known lags after the patch onsets (each block's first frame and the
// run's end): the matching and the figures exact, the photodiode rows,
// and the events file's measured_onset column.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "child.h"
#include "evdev_records.h"
#include "gl.h"
#include "headless.h"
#include "run/options/options.h"
#include "run/record/photodiode.h"
#include "scanner_run.h"

namespace {

using namespace scanner_test;

constexpr double escape_at = 65.0;  // the run's end: after the onsets of A, B and A again
constexpr double stray_at = 15.0;   // a report no onset is near

scanner_run sensor_run(const std::string& fifo, const std::vector<chunk>& reports) {
    run_options o = exact();
    o.photodiode_key = 'p';
    o.patch_corner = 3;  // the sensor watches the bottom right corner
    o.quiet_status = true;
    scanner_run c = fed_by_fifo({"photodiode", o, {{escape_at, ESCKEY, 1}}}, fifo, reports);
    c.refresh = {1.0 / 60};
    return c;
}

// Fields of the frame file's rows of one event.
std::vector<std::vector<std::string>> rows_of(const std::string& frames, const std::string& event) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines_of(frames)) {
        std::vector<std::string> f;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) f.push_back(line.substr(from, tab - from));
        f.push_back(line.substr(from));
        if (f.size() > 1 && f[1] == event) rows.push_back(f);
    }
    return rows;
}

// Microseconds from a "12.345678" field, exactly.
long long micros(const std::string& field) { return std::llround(std::stod(field) * 1e6); }

// Where the patch lit, in microseconds of the monotonic clock: a first run
// without reports but a stray one, whose row says where the run's start
// lies, and the patch's rows: each block's first swap and the run's end.
struct onset_times {
    long long start_us = 0;
    std::vector<long long> onsets;  // from the run's start
};

onset_times dry_run() {
    scratch_dir dir;
    std::string fifo = dir / "sensor";
    if (mkfifo(fifo.c_str(), 0600) != 0) abort();
    run_files r = run(sensor_run(fifo, {{stray_at, evdev_press(stray_at, KEY_P)}}), dir);
    onset_times t;
    std::vector<std::vector<std::string>> stray = rows_of(r.frames, "photodiode");
    if (stray.size() != 1) return t;
    t.start_us = std::llround(stray_at * 1e6) - micros(stray[0][0]);
    for (const char* event : {"block_A", "block_B", "end"})
        for (const auto& row : rows_of(r.frames, event)) t.onsets.push_back(micros(row[0]));
    std::sort(t.onsets.begin(), t.onsets.end());
    return t;
}

struct sensor_case {
    const char* name;
    // Per onset (A, B, A, the end): the report's lag in microseconds; -1:
    // none.
    std::vector<long long> lags;
    bool stray;         // one more report where no onset is
    long long twice;    // a second report this long after the first onset; 0: none
    std::string figures;  // the sidecar's, after "Window": 0.1,
    std::string summary;  // the summary line after "photodiode: "
    std::vector<std::string> measured;  // the events rows' measured_onset, relative to their onset
};

const sensor_case sensor_cases[] = {
    {"steady", {20000, 20000, 20000, 20000}, false, 0,
     "\"Count\": 4, \"MeanLag\": 0.02, \"SDLag\": 0, \"MinimumLag\": 0.02, \"MaximumLag\": 0.02, \"UnmatchedReports\": 0, "
     "\"OnsetsWithoutReport\": 0",
     "4 onsets measured, lag mean 20.000 ms, SD 0.000 ms, minimum 20.000 ms, maximum 20.000 ms; 0 reports unmatched, 0 "
     "onsets without a report",
     {"+20", "+20", "+20"}},
    // 18, 18, 18 and 24 ms: mean 19.5 ms, SD 3 ms.
    {"jitter", {18000, 24000, 18000, 18000}, false, 0,
     "\"Count\": 4, \"MeanLag\": 0.0195, \"SDLag\": 0.003, \"MinimumLag\": 0.018, \"MaximumLag\": 0.024, "
     "\"UnmatchedReports\": 0, \"OnsetsWithoutReport\": 0",
     "4 onsets measured, lag mean 19.500 ms, SD 3.000 ms, minimum 18.000 ms, maximum 24.000 ms; 0 reports unmatched, 0 "
     "onsets without a report",
     {"+18", "+24", "+18"}},
    // B's report missed; the window's edge still counts (figures checked with
    // Python's statistics module).
    {"missed_report", {12345, -1, 100000, 30000}, false, 0,
     "\"Count\": 3, \"MeanLag\": 0.0474483333, \"SDLag\": 0.0463592818, \"MinimumLag\": 0.012345, \"MaximumLag\": 0.1, "
     "\"UnmatchedReports\": 0, \"OnsetsWithoutReport\": 1",
     "3 onsets measured, lag mean 47.448 ms, SD 46.359 ms, minimum 12.345 ms, maximum 100.000 ms; 0 reports unmatched, "
     "1 onset without a report",
     {"+12", "n/a", "+100"}},
    // A report where no onset is, and a second one for the first onset.
    {"spurious_reports", {20000, 20000, 20000, 20000}, true, 50000,
     "\"Count\": 4, \"MeanLag\": 0.02, \"SDLag\": 0, \"MinimumLag\": 0.02, \"MaximumLag\": 0.02, \"UnmatchedReports\": 2, "
     "\"OnsetsWithoutReport\": 0",
     "4 onsets measured, lag mean 20.000 ms, SD 0.000 ms, minimum 20.000 ms, maximum 20.000 ms; 2 reports unmatched, 0 "
     "onsets without a report",
     {"+20", "+20", "+20"}},
    // Just past the window: the report answers no onset, and the onset has none.
    {"late_report", {20000, 100001, 20000, 20000}, false, 0,
     "\"Count\": 3, \"MeanLag\": 0.02, \"SDLag\": 0, \"MinimumLag\": 0.02, \"MaximumLag\": 0.02, \"UnmatchedReports\": 1, "
     "\"OnsetsWithoutReport\": 1",
     "3 onsets measured, lag mean 20.000 ms, SD 0.000 ms, minimum 20.000 ms, maximum 20.000 ms; 1 report unmatched, 1 "
     "onset without a report",
     {"+20", "n/a", "+20"}},
};

void PrintTo(const sensor_case& c, std::ostream* out) { *out << c.name; }

class PhotodiodeReports : public testing::TestWithParam<sensor_case> {};

TEST_P(PhotodiodeReports, AreMatchedToTheirOnsetsWithExactFigures) {
    static const onset_times times = dry_run();
    ASSERT_EQ(times.onsets.size(), 4u) << "the first run did not show A, B, A and its end";
    const sensor_case& c = GetParam();
    // Each report written to the FIFO a moment after its stamp, as a
    // device's reader gets it.
    std::vector<chunk> reports;
    auto report_at = [&](long long from_start_us) {
        double at = static_cast<double>(times.start_us + from_start_us) / 1e6;
        reports.push_back({at + 0.001, evdev_press(at, KEY_P) + evdev_release(at, KEY_P)});
    };
    for (size_t k = 0; k < c.lags.size(); k++) {
        if (c.lags[k] >= 0) report_at(times.onsets[k] + c.lags[k]);
        if (k == 0 && c.twice) report_at(times.onsets[0] + c.twice);
        if (k == 0 && c.stray) report_at(std::llround(stray_at * 1e6) - times.start_us);
    }
    scratch_dir dir;
    std::string fifo = dir / "sensor";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_files r = run(sensor_run(fifo, reports), dir);
    ASSERT_TRUE(r.child.exited) << r.err;
    ASSERT_EQ(r.child.status, 0) << r.err;
    EXPECT_NE(r.sidecar.find("\"Photodiode\": {\"Key\": \"p\", \"Window\": 0.1, " + c.figures + "}"), std::string::npos)
        << r.sidecar;
    EXPECT_NE(r.err.find("vexdrift: photodiode: " + c.summary + "\n"), std::string::npos) << r.err;
    // A row per report; a matched one gives its lag from the swap.
    std::vector<std::vector<std::string>> rows = rows_of(r.frames, "photodiode");
    size_t expected_rows = c.stray + (c.twice != 0);
    for (long long lag : c.lags) expected_rows += lag >= 0;
    ASSERT_EQ(rows.size(), expected_rows) << r.frames.substr(0, 2000);
    for (const auto& row : rows) {
        EXPECT_EQ(row[6], "input:" + fifo);
        EXPECT_EQ(row[7], "p");
        if (row[4] == "n/a") continue;
        long long lag = micros(row[4]);
        long long onset = micros(row[0]) - lag;
        EXPECT_NE(std::find(times.onsets.begin(), times.onsets.end(), onset), times.onsets.end()) << row[0];
    }
    // Blocks keep the swap's onset; measured_onset holds the sensor's.
    std::vector<std::string> lines = lines_of(r.events);
    ASSERT_EQ(lines[0], "onset\tduration\ttrial_type\tpass\tstim_file\tmeasured_onset");
    ASSERT_EQ(lines.size(), 1 + c.measured.size());
    for (size_t k = 0; k < c.measured.size(); k++) {
        std::string row = lines[k + 1];
        std::string measured = row.substr(row.rfind('\t') + 1);
        long long onset_ms = std::llround(std::stod(row) * 1000);
        EXPECT_EQ(onset_ms, (times.onsets[k] + 500) / 1000) << row;
        if (c.measured[k] == "n/a") {
            EXPECT_EQ(measured, "n/a") << row;
        } else {
            long long expected_ms = (times.onsets[k] + std::stoll(c.measured[k].substr(1)) * 1000 + 500) / 1000;
            EXPECT_EQ(std::llround(std::stod(measured) * 1000), expected_ms) << row;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lags, PhotodiodeReports, testing::ValuesIn(sensor_cases),
                         [](const testing::TestParamInfo<sensor_case>& i) { return std::string(i.param.name); });

// The matching's rules at their edges: the latest onset at or before the
// report, within the window inclusive, once.
TEST(PhotodiodeMatching, TakesTheLatestOnsetWithinTheWindowOnce) {
    photodiode_matcher m;
    add_patch_onset(m, 1000000000);
    add_patch_onset(m, 1000000000);  // the same onset twice: one patch
    add_patch_onset(m, 1050000000);
    EXPECT_EQ(match_report(m, 999999999), -1);         // before any onset
    EXPECT_EQ(match_report(m, 1060000000), 1050000000);  // the latest, not the first
    EXPECT_EQ(match_report(m, 1070000000), -1);        // that one has its report
    add_patch_onset(m, 2000000000);
    EXPECT_EQ(match_report(m, 2100000000), 2000000000);  // the window's edge
    add_patch_onset(m, 3000000000);
    EXPECT_EQ(match_report(m, 3100000001), -1);  // past it
    photodiode_figures f = figures_of(m);
    EXPECT_EQ(f.lags.count, 2);
    EXPECT_EQ(f.unmatched_reports, 3);
    EXPECT_EQ(f.onsets_without_report, 2);
    EXPECT_EQ(f.lags.minimum, 0.01);
    EXPECT_EQ(f.lags.maximum, 0.1);
    EXPECT_EQ(f.lags.mean, 0.055);
}

}  // namespace
