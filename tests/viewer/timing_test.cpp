// The run's frame log read by --timing: what a well-formed log gives, each
// way a log can be malformed refused with its line and reason, and the
// timing page as a browser shows it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "browser.h"
#include "child.h"
#include "html.h"
#include "timing.h"

namespace {

// Tests the frame-log and events-file parsers from timing.h directly, and the timing page that the
// inspect program writes for --timing. Parser tests call parse_frame_log, movie_changes,
// parse_events, summarise_task and events_file_places, then compare fields and exact error
// strings. Page tests write logs into a scratch_dir, run the program as a child through inspect,
// and check its exit status, standard output, standard error and the HTML it wrote. Where a
// browser is present, open_in_browser loads the page, and the tests read the DOM's data-images
// count, its console and the alt text of figures_of. The log header here and good_log, first_swap,
// swaps_with_intervals and task_events are shared by many tests, so changing them moves expected
// counts elsewhere.
const std::string header = "onset\tevent\tmovie\tframe\tinterval\tmissed\n";

// Two triggers before the start, the start, movie A from frame 1 with one
// missed refresh, then movie B from frame 0.
const std::string good_log = header +
                             "-1.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\n"
                             "0.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\n"
                             "0.016700\tswap\tA\t1\tn/a\tn/a\n"
                             "0.033400\tswap\tA\t2\t0.016700\t0\n"
                             "0.066800\tswap\tA\t3\t0.033400\t1\n"
                             "0.083500\tswap\tA\t4\t0.016700\t0\n"
                             "0.100200\tswap\tB\t0\t0.016700\t0\n"
                             "0.116900\tswap\tB\t1\t0.016700\t0\n";

// Puts INSPECT_PROGRAM before the given arguments and runs it as a child in cwd. The tests read
// the exit status and standard output from the result, and standard error from *err.
child_result inspect(const std::vector<std::string>& args, const std::string& cwd, std::string* err) {
    std::vector<std::string> argv{INSPECT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, "", err);
}

TEST(FrameLog, GivesItsRowsAndTheBlockOnsets) {
    frame_log log;
    std::string error;
    ASSERT_TRUE(parse_frame_log(good_log, &log, &error)) << error;
    // Eight rows: the two triggers and the six swaps. The header line is not a row.
    ASSERT_EQ(log.rows.size(), 8u);
    EXPECT_FALSE(log.rows[0].swap);
    EXPECT_DOUBLE_EQ(log.rows[0].onset, -1.0);
    EXPECT_TRUE(std::isnan(log.rows[2].interval)) << "the first swap has no interval";
    EXPECT_EQ(log.rows[4].missed, 1);
    // rows[4] is swap A3, which came 0.0334 s after A2 and missed one refresh; the log records
    // both values as given.
    EXPECT_DOUBLE_EQ(log.rows[4].interval, 0.0334);
    EXPECT_FALSE(log.cut_short);
    // One onset for each stretch of equal movie letters: A at its first swap (0.0167, frame 1) and
    // B at 0.1002. The triggers give none.
    std::vector<block_onset> onsets = movie_changes(log);
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_DOUBLE_EQ(onsets[0].onset, 0.0167);
    EXPECT_EQ(onsets[0].movie, 'A');
    EXPECT_EQ(onsets[0].frame, 1);
    EXPECT_DOUBLE_EQ(onsets[1].onset, 0.1002);
    EXPECT_EQ(onsets[1].movie, 'B');

    // A run killed while writing a row leaves it unfinished: the rows before
    // it stand, the unfinished one is left out and said to be.
    ASSERT_TRUE(parse_frame_log(good_log + "0.1336\tswap\tB", &log, &error)) << error;
    // The same frame_log is reused, and rows comes back at eight, not sixteen, so a parse replaces
    // the earlier rows rather than adding to them.
    EXPECT_EQ(log.rows.size(), 8u);
    EXPECT_TRUE(log.cut_short);
}

// With the scanner room's inputs each row names its source and key; the
// responses and the console's start are left out of the timing.
TEST(FrameLog, WithTheInputsColumnsKeepsTheSwapsAndTriggers) {
    // Two more columns, source and value, make eight fields per row under this header.
    const std::string input_header = "onset\tevent\tmovie\tframe\tinterval\tmissed\tsource\tvalue\n";
    frame_log log;
    std::string error;
    ASSERT_TRUE(parse_frame_log(input_header +
                                    "-1.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\tinput:/dev/input/event3\t5\n"
                                    "-0.500000\tresponse\tn/a\tn/a\tn/a\tn/a\tinput:/dev/input/event3\t1\n"
                                    "0.000000\tstart\tn/a\tn/a\tn/a\tn/a\tconsole\tn/a\n"
                                    "0.016700\tswap\tA\t1\tn/a\tn/a\tn/a\tn/a\n"
                                    "0.033400\tswap\tA\t2\t0.016700\t0\tn/a\tn/a\n",
                                &log, &error))
        << error;
    // Of the five rows, only the trigger and the two swaps are kept. The response and the console
    // start are dropped, so rows[2] is the second swap, with interval 0.0167.
    ASSERT_EQ(log.rows.size(), 3u);
    EXPECT_FALSE(log.rows[0].swap);
    EXPECT_TRUE(log.rows[1].swap);
    EXPECT_DOUBLE_EQ(log.rows[2].interval, 0.0167);
    // The plain header keeps its six fields.
    EXPECT_FALSE(parse_frame_log(header + "0.0\tresponse\tn/a\tn/a\tn/a\tn/a\n", &log, &error));
    EXPECT_FALSE(parse_frame_log(input_header + "0.0\tswap\tA\t1\tn/a\tn/a\n", &log, &error));
    EXPECT_EQ(error, "line 2: expected 8 tab-separated fields, found 6");
}

// A run with a light sensor and markers: the reports keep their lags (one
// answered no onset), the markers are left out of the timing, and the page
// has the sensor's section with the lag per event and its histogram.
TEST(TimingPage, ShowsThePhotodiodeLags) {
    // The start at 0 comes from the console, so the log has no trigger rows at all.
    const std::string input_header = "onset\tevent\tmovie\tframe\tinterval\tmissed\tsource\tvalue\n";
    std::string log = input_header + "0.000000\tstart\tn/a\tn/a\tn/a\tn/a\tconsole\tn/a\n";
    // 120 swaps, one every 1/60 s, with frame numbers equal to k. Movie A runs up to k = 60 and B
    // from 61; only the first swap has n/a interval and missed.
    for (int k = 1; k <= 120; k++) {
        double at = k / 60.0;
        log += format("%.6f\tswap\t%c\t%d\t%s\t%s\tn/a\tn/a\n", at, k <= 60 ? 'A' : 'B', k, k == 1 ? "n/a" : "0.016667",
                      k == 1 ? "n/a" : "0");
        // Markers 10 microseconds after swaps 1 and 61, where the movie letter changes, with
        // values 2 and 3; they must not become rows.
        if (k == 1 || k == 61) log += format("%.6f\tmarker\tn/a\tn/a\tn/a\tn/a\tmarker\t%d\n", at + 0.00001, k == 1 ? 2 : 3);
        // A report 18 ms after swap 1. It is written after swap 2's row, so its onset (1/60 +
        // 0.018 = 0.034667) keeps the log's onsets in order after swap 2 at 0.033333.
        if (k == 2) log += format("%.6f\tphotodiode\tn/a\tn/a\t0.018000\tn/a\tinput:box\tp\n", 1 / 60.0 + 0.018);
        // A report 1 ms after swap 40 with an n/a lag: the one that answered no onset.
        if (k == 40) log += format("%.6f\tphotodiode\tn/a\tn/a\tn/a\tn/a\tinput:box\tp\n", at + 0.001);
        // A report 24 ms after swap 61, at 1.040667 s, written after swap 62 at 1.033333 s so the
        // onsets stay in order.
        if (k == 62) log += format("%.6f\tphotodiode\tn/a\tn/a\t0.024000\tn/a\tinput:box\tp\n", 61 / 60.0 + 0.024);
    }
    frame_log parsed;
    std::string error;
    ASSERT_TRUE(parse_frame_log(log, &parsed, &error)) << error;
    EXPECT_EQ(parsed.rows.size(), 120u) << "the markers and the sensor are no swaps or triggers";
    // photodiode keeps the three reports in log order, so [1] is the one at swap 40, with a NaN
    // lag.
    ASSERT_EQ(parsed.photodiode.size(), 3u);
    EXPECT_DOUBLE_EQ(parsed.photodiode[0].lag, 0.018);
    EXPECT_TRUE(std::isnan(parsed.photodiode[1].lag));
    // A photodiode row may carry a value only in its lag column among movie, frame, interval and
    // missed; a movie letter makes it fail.
    EXPECT_FALSE(parse_frame_log(input_header + "0.1\tphotodiode\tA\tn/a\t0.02\tn/a\tinput:box\tp\n", &parsed, &error));
    EXPECT_EQ(error, "line 2: a photodiode row has n/a in every field but its lag");
    // Lags are capped at 0.100 s, and 0.100001 is just past the cap.
    EXPECT_FALSE(parse_frame_log(input_header + "0.2\tphotodiode\tn/a\tn/a\t0.100001\tn/a\tinput:box\tp\n", &parsed, &error));
    EXPECT_EQ(error, "line 2: lag '0.100001' is longer than the 0.100 s a report may follow its onset");

    scratch_dir dir;
    write_file(dir / "run_frames.tsv", log);
    std::string err;
    // Without --out, the page is written into the working directory, named from the log's stem
    // with _frames replaced by _timing.
    child_result r = inspect({"--timing", dir / "run_frames.tsv"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    std::string page = read_file(dir / "run_timing.html");
    EXPECT_NE(page.find("<h2>Photodiode</h2>"), std::string::npos);
    // Two lags, 18 and 24 ms. The mean is 21.000, and 4.243 is the n - 1 standard deviation:
    // sqrt((3² + 3²) / 1). Then the minimum, the maximum, and 1 report without a lag.
    EXPECT_NE(page.find("<td>2</td><td>21.000</td><td>4.243</td><td>18.000</td><td>24.000</td><td>1</td>"),
              std::string::npos)
        << page;
    // The B report's row: swap 61 at 61/60 = 1.016667 s, the report at 1.040667 s, a lag of 24.000
    // ms.
    EXPECT_NE(page.find("<td>1.016667</td><td>1.040667</td><td>24.000</td>"), std::string::npos);
    EXPECT_NE(page.find("Photodiode lag per event"), std::string::npos);
    EXPECT_NE(page.find("Histogram of photodiode lags"), std::string::npos);
}

// One bad log for the parameterised suite. label names the instance, text is the whole file
// content and error is the exact message expected.
struct malformed_log {
    const char* label;
    std::string text;
    const char* error;
};

// Lets the test framework print a parameter by its label instead of dumping the struct's bytes.
void PrintTo(const malformed_log& c, std::ostream* os) { *os << c.label; }

class MalformedFrameLog : public ::testing::TestWithParam<malformed_log> {};

// parse_frame_log's messages start at "line N:" and do not name the file; when the program reports
// them, it puts the path in front.
TEST_P(MalformedFrameLog, IsRefusedWithItsLineAndReason) {
    frame_log log;
    std::string error;
    EXPECT_FALSE(parse_frame_log(GetParam().text, &log, &error));
    EXPECT_EQ(error, GetParam().error);
}

const std::string first_swap = "0.0167\tswap\tA\t1\tn/a\tn/a\n";

// The lambda turns each label into the instance's test name, so the labels must stay unique
// identifiers. "nan" is refused like a word, and the backwards onset is reported with six
// decimals. A later swap with an n/a interval must also have missed n/a, and a missed value other
// than 0 or 1 is refused even when the interval is set.
INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedFrameLog,
    ::testing::Values(
        malformed_log{"empty", "", "line 1: the file is empty; expected the header line"},
        malformed_log{"other_header", "onset\tevent\n",
                      "line 1: expected the header 'onset<TAB>event<TAB>movie<TAB>frame<TAB>interval<TAB>missed'"},
        malformed_log{"spaces_for_tabs", header + "0.0 swap A 1 n/a n/a\n",
                      "line 2: expected 6 tab-separated fields, found 1"},
        malformed_log{"extra_field", header + first_swap + "0.03\tswap\tA\t2\t0.0167\t0\t9\n",
                      "line 3: expected 6 tab-separated fields, found 7"},
        malformed_log{"onset_word", header + "soon\ttrigger\tn/a\tn/a\tn/a\tn/a\n",
                      "line 2: onset 'soon' is not a number"},
        malformed_log{"onset_nan", header + "nan\ttrigger\tn/a\tn/a\tn/a\tn/a\n",
                      "line 2: onset 'nan' is not a number"},
        malformed_log{"onset_backwards", header + first_swap + "0.0100\tswap\tA\t2\t0.0167\t0\n",
                      "line 3: onset 0.010000 comes before the previous row's 0.016700"},
        malformed_log{"unknown_event", header + "0.0\tflip\tA\t1\tn/a\tn/a\n",
                      "line 2: event 'flip' is neither swap nor trigger"},
        malformed_log{"trigger_with_movie", header + "0.0\ttrigger\tA\tn/a\tn/a\tn/a\n",
                      "line 2: a trigger row has n/a in every field after the event"},
        malformed_log{"movie_c", header + "0.0\tswap\tC\t1\tn/a\tn/a\n", "line 2: movie 'C' is neither A nor B"},
        malformed_log{"negative_frame", header + "0.0\tswap\tA\t-1\tn/a\tn/a\n",
                      "line 2: frame '-1' is not a frame number"},
        malformed_log{"fractional_frame", header + "0.0\tswap\tA\t1.5\tn/a\tn/a\n",
                      "line 2: frame '1.5' is not a frame number"},
        malformed_log{"first_swap_with_interval", header + "0.0\tswap\tA\t1\t0.0167\t0\n",
                      "line 2: the first swap has no previous swap: its interval and missed are n/a"},
        malformed_log{"interval_without_missed", header + first_swap + "0.03\tswap\tA\t2\tn/a\t0\n",
                      "line 3: a swap without an interval has missed n/a too"},
        malformed_log{"missed_without_interval", header + first_swap + "0.03\tswap\tA\t2\t0.0167\tn/a\n",
                      "line 3: missed 'n/a' is neither 0 nor 1"},
        malformed_log{"negative_interval", header + first_swap + "0.03\tswap\tA\t2\t-0.01\t0\n",
                      "line 3: interval '-0.01' is not a number of seconds"},
        malformed_log{"missed_two", header + first_swap + "0.03\tswap\tA\t2\t0.0167\t2\n",
                      "line 3: missed '2' is neither 0 nor 1"}),
    [](const auto& info) { return std::string(info.param.label); });

// Columns after the first three (pass, stim_file) are allowed and ignored here. A duration of n/a
// parses to NaN, and trial_type is kept as a string.
TEST(EventsFile, NeedsItsColumnsAndWellFormedRows) {
    std::vector<block_event> events;
    std::string error;
    ASSERT_TRUE(parse_events("onset\tduration\ttrial_type\tpass\tstim_file\n"
                             "0.017\t30.000\tA\t1\tstima-0-6-0-1.00-0-0\n"
                             "30.017\tn/a\tB\t1\tstimb-0-6-0-1.00-0-0\n",
                             &events, &error))
        << error;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_DOUBLE_EQ(events[1].onset, 30.017);
    EXPECT_TRUE(std::isnan(events[1].duration));
    EXPECT_EQ(events[1].type, "B");

    // The header must name onset, duration and trial_type. Each row's field count is checked
    // against the header's, and a negative duration is refused like a non-number.
    const std::pair<std::string, std::string> bad[] = {
        {"onset\tduration\n0\t1\n", "line 1: the header must name the columns onset, duration and trial_type"},
        {"onset\tduration\ttrial_type\n0.0\t30\n", "line 2: expected 3 tab-separated fields, found 2"},
        {"onset\tduration\ttrial_type\nx\t30\tA\n", "line 2: onset 'x' is not a number"},
        {"onset\tduration\ttrial_type\n0\t-3\tA\n", "line 2: duration '-3' is not a number of seconds"},
    };
    // events and error are reused on each pass. Only the message has to match; the content events
    // is left with is not checked.
    for (const auto& [text, message] : bad) {
        EXPECT_FALSE(parse_events(text, &events, &error)) << text;
        EXPECT_EQ(error, message);
    }
}

// The page, with its events file beside the log, in an output directory
// that does not exist yet; then opened in a browser.
TEST(TimingPage, ShowsIntervalsMissedRefreshesAndOnsetsInABrowser) {
    // Ends the test without failing when there is no browser, which skips its standard-output
    // checks as well.
    if (!browser_present()) return;
    scratch_dir dir;
    write_file(dir / "run_frames.tsv", good_log);
    write_file(dir / "run_events.tsv",
               "onset\tduration\ttrial_type\tpass\tstim_file\n0.016\t0.084\tA\t1\tstima\n0.100\t0.017\tB\t1\tstimb\n");
    std::string err;
    // pages does not exist beforehand, so the program must create the output directory.
    child_result r = inspect({"--timing", dir / "run_frames.tsv", "--out", dir / "pages"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    // good_log has six swaps and two triggers. Its five intervals are 16.7, 16.7, 33.4, 16.7 and
    // 16.7 ms, so the median is 16.700 with one missed refresh. It has two movie changes against
    // two blocks in the events file.
    EXPECT_NE(r.out.find("6 swaps and 2 triggers"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Median frame interval 16.700 ms"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 missed refreshes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 block onsets from the movie column, 2 blocks in"), std::string::npos) << r.out;

    std::string page = dir / "pages/run_timing.html";
    browser_result b = open_in_browser(page);
    ASSERT_EQ(b.status, 0);
    // The two pulses measure a TR of 1 s: the design is drawn against it too.
    EXPECT_EQ(attribute(b.dom, "data-images"), "3 of 3");
    EXPECT_TRUE(b.console.empty()) << b.console.front();
    // Three figures: the intervals over the run, their histogram, and a third the page draws
    // against the 1 s TR.
    std::vector<page_figure> figures = figures_of(b.dom);
    ASSERT_EQ(figures.size(), 3u);
    for (const char* t : {"time from the start of the run (s)", "frame interval (ms)", "missed refresh",
                          "block onset (movie changes)", "block onset (events file)", "1.5 x median interval"})
        EXPECT_NE(figures[0].alt.find(t), std::string::npos) << "intervals over the run lack " << t;
    // The bin width, 1.670 ms, is a tenth of the 16.700 ms median here. The swap counts are drawn
    // on a log scale.
    for (const char* t : {"frame interval (ms), bins of 1.670 ms", "swaps (log scale)", "missed refreshes", "intervals"})
        EXPECT_NE(figures[1].alt.find(t), std::string::npos) << "the histogram lacks " << t;
    // The events file's blocks beside the onsets from the movie column.
    EXPECT_NE(b.dom.find("run_events.tsv"), std::string::npos);
    // B's row from the events file (onset 0.100, duration 0.017), then the onset from the movie
    // column (0.1002, shown as 0.100) and the difference in ms: 0.1002 - 0.100 s = 0.2 ms.
    EXPECT_NE(b.dom.find("<td>0.100</td><td>0.017</td><td>B</td><td>0.100</td><td>0.2</td>"), std::string::npos);
}

TEST(TimingPage, RefusesMalformedAndUnreadableLogsWithoutAPage) {
    scratch_dir dir;
    write_file(dir / "bad_frames.tsv", header + first_swap + "0.03\tswap\tA\t2\t0.0167\tyes\n");
    // A named pipe where a log is expected; the program refuses it as not a regular file.
    ASSERT_EQ(mkfifo((dir / "pipe_frames.tsv").c_str(), 0600), 0);
    // A well-formed log whose events file beside it has a bad header, so the error names the
    // events file, not the log.
    write_file(dir / "events_frames.tsv", good_log);
    write_file(dir / "events_events.tsv", "onset\tduration\n");
    const std::pair<std::string, std::string> cases[] = {
        {"bad_frames.tsv", dir / "bad_frames.tsv" + ": line 3: missed 'yes' is neither 0 nor 1"},
        {"pipe_frames.tsv", dir / "pipe_frames.tsv" + " is not a regular file"},
        {"events_frames.tsv",
         dir / "events_events.tsv" + ": line 1: the header must name the columns onset, duration and trial_type"},
        {"missing_frames.tsv", dir / "missing_frames.tsv" + ": No such file or directory"},
    };
    // Each case runs in the same directory, and pages must still be missing after each one.
    for (const auto& [name, message] : cases) {
        std::string err;
        child_result r = inspect({"--timing", dir / name, "--out", dir / "pages"}, dir.path(), &err);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(err.find(message), std::string::npos) << err;
        struct stat info;
        // stat failing on pages shows that a refused input stops the program before it creates
        // even the output directory.
        EXPECT_NE(stat((dir / "pages").c_str(), &info), 0) << name << ": nothing is written";
    }
}

// Numbers no run writes are refused with their line before they size
// anything; large ones a run could write (a process stopped for weeks),
// and intervals far apart, make a page.
struct range_case {
    // One range case. frames is the log; events, when not empty, is written as run_events.tsv
    // beside it.
    const char* label;
    std::string frames, events;  // events: none when empty
    int status;
    // said is looked for in standard output when status is 0, and otherwise in standard error.
    const char* said;  // on standard output when the page is made, else on standard error
};

void PrintTo(const range_case& c, std::ostream* os) { *os << c.label; }

class TimingRange : public ::testing::TestWithParam<range_case> {};

// exited false means the child ended by a signal. Such a crash, for example from sizing something
// by a huge number, would show here, not as a status.
TEST_P(TimingRange, IsCheckedBeforeItSizesAnything) {
    const range_case& c = GetParam();
    scratch_dir dir;
    write_file(dir / "run_frames.tsv", c.frames);
    if (!c.events.empty()) write_file(dir / "run_events.tsv", c.events);
    std::string err;
    child_result r = inspect({"--timing", dir / "run_frames.tsv", "--out", dir / "pages"}, dir.path(), &err);
    EXPECT_TRUE(r.exited) << "ended by a signal: " << err;
    EXPECT_EQ(r.status, c.status) << r.out << err;
    EXPECT_NE((c.status == 0 ? r.out : err).find(c.said), std::string::npos) << r.out << err;
    // The page exists exactly when the expected status is 0.
    EXPECT_EQ(std::filesystem::exists(dir / "pages/run_timing.html"), c.status == 0);
}

std::string swaps_with_intervals(const std::vector<const char*>& intervals) {
    std::string text = header + first_swap;
    double onset = 0.0167;
    for (const char* interval : intervals) {
        onset += 0.01;
        text += format("%.6f\tswap\tA\t2\t%s\t0\n", onset, interval);
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, TimingRange,
    ::testing::Values(
        range_case{"four_million_seconds",
                   header + first_swap + "0.0334\tswap\tA\t2\t0.016700\t0\n4000000.050100\tswap\tA\t3\t4000000.016700\t1\n",
                   "", 0, "longest 4000000016.700 ms"},
        range_case{"two_to_the_31_seconds", swaps_with_intervals({"0.0167", "2147483648"}), "", 1,
                   "line 4: interval '2147483648' lies beyond the 10000000 s a log may span"},
        range_case{"interval_1e308", swaps_with_intervals({"1e308"}), "", 1,
                   "line 3: interval '1e308' lies beyond the 10000000 s a log may span"},
        range_case{"onset_1e308", header + "1e308\ttrigger\tn/a\tn/a\tn/a\tn/a\n", "", 1,
                   "line 2: onset '1e308' lies beyond the 10000000 s a log may span"},
        range_case{"onset_minus_1e308", header + "-1e308\ttrigger\tn/a\tn/a\tn/a\tn/a\n", "", 1,
                   "line 2: onset '-1e308' lies beyond the 10000000 s a log may span"},
        range_case{"tiny_intervals_before_a_larger", swaps_with_intervals({"0.000001", "0.000001", "0.000001", "1"}),
                   "", 0, "longest 1000.000 ms"},
        range_case{"smallest_normal_intervals_before_a_larger",
                   swaps_with_intervals({"2.3e-308", "2.3e-308", "2.3e-308", "9999999"}), "", 0,
                   "longest 9999999000.000 ms"},
        range_case{"all_intervals_zero", swaps_with_intervals({"0", "0", "0"}), "", 0, "Median frame interval 0.000 ms"},
        range_case{"events_duration_1e308", good_log, "onset\tduration\ttrial_type\n0.0167\t1e308\tA\n", 1,
                   "run_events.tsv: line 2: duration '1e308' lies beyond the 10000000 s a log may span"},
        range_case{"events_onset_huge", good_log, "onset\tduration\ttrial_type\n4e9\t30\tA\n", 1,
                   "run_events.tsv: line 2: onset '4e9' lies beyond the 10000000 s a log may span"}),
    [](const auto& info) { return std::string(info.param.label); });

// The scanner's pulses as the page shows them: a pulse every 2 s with one
// missing and one doubled, two dummy volumes, and a last block that runs
// past the last volume seen.
TEST(TimingPage, ShowsTheTriggersAsWhatTheyAre) {
    scratch_dir dir;
    std::string log = header;
    // Pulses at -4 and -2 are the two dummy volumes before the start at 0.
    for (const char* pulse : {"-4", "-2", "0"}) log += std::string(pulse) + "\ttrigger\tn/a\tn/a\tn/a\tn/a\n";
    // 6 is left out, so the gap from 4 to 8 spans two TRs: one missed pulse. 8.1 follows 8 by 0.1
    // s: a doubled pulse.
    const double later_pulses[] = {2, 4, 8, 8.1, 10, 12};
    size_t next_pulse = 0;
    for (int k = 1; k <= 32; k++) {
        double at = 0.5 * k;
        // Each pulse is written just before the first swap later than it, which keeps onsets in
        // order. The comparison is strict, so the swap at 2.0 s comes before the pulse at 2.
        while (next_pulse < 6 && later_pulses[next_pulse] < at)
            log += format("%.6f\ttrigger\tn/a\tn/a\tn/a\tn/a\n", later_pulses[next_pulse++]);
        // 32 swaps every 0.5 s up to 16 s. A is shown while at <= 10 and B after. k % 32 makes the
        // last frame 0, and every interval after the first is 0.5 s.
        log += format("%.6f\tswap\t%c\t%d\t%s\t%s\n", at, at <= 10 ? 'A' : 'B', k % 32, k == 1 ? "n/a" : "0.500000",
                      k == 1 ? "n/a" : "0");
    }
    write_file(dir / "run_frames.tsv", log);
    write_file(dir / "run_events.tsv", "onset\tduration\ttrial_type\n0.500\t10.000\tA\n10.500\t5.500\tB\n");
    std::string err;
    child_result r = inspect({"--timing", dir / "run_frames.tsv"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    // Nine pulses in all, seven at or after 0, median interval 2.000 s, one missed (8 - 4 = 4 s)
    // and one doubled (8.1).
    EXPECT_NE(r.out.find("Triggers: 9 pulses, 7 from the run's start; TR 2.000 s, 1 missed, 1 doubled\n"),
              std::string::npos) << r.out;
    // The last pulse at 12 plus the 2 s TR gives 14.000 s. B in the events file ends at 10.5 + 5.5
    // = 16 s, after that.
    const std::string past = "block B from 10.500 s to 16.000 s runs past the last volume seen, which ends at 14.000 s";
    EXPECT_NE(err.find(past), std::string::npos) << err;

    browser_result b = open_in_browser(dir / "run_timing.html");
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(attribute(b.dom, "data-images"), "4 of 4");
    EXPECT_TRUE(b.console.empty()) << b.console.front();
    EXPECT_NE(b.dom.find("<h2>Scanner triggers</h2>"), std::string::npos);
    // Pulses, pulses before the start, pulses from the start, TR, missed, doubled, and the end of
    // the last volume seen.
    EXPECT_NE(b.dom.find("<td>9</td><td>2</td><td>7</td><td>2.000</td><td>1</td><td>1</td><td>14.000</td>"),
              std::string::npos) << b.dom;
    // The pulse at 8 comes 4.000 s after the one at 4, which is 2.00 TRs, so one pulse is missing
    // between them.
    EXPECT_NE(b.dom.find("<td>8.000</td><td>4.000</td><td>2.00</td><td>1 pulse missed</td>"), std::string::npos);
    // The pulse at 8.1 comes 0.100 s after 8, which is 0.05 of a TR, so it counts as doubled.
    EXPECT_NE(b.dom.find("<td>8.100</td><td>0.100</td><td>0.05</td><td>doubled pulse</td>"), std::string::npos);
    EXPECT_NE(b.dom.find(past), std::string::npos) << "the warning is on the page too";
    // Four figures; the third, figures[2], is the trigger figure.
    std::vector<page_figure> figures = figures_of(b.dom);
    ASSERT_EQ(figures.size(), 4u);
    for (const char* t : {"Intervals between trigger pulses", "pulse time from the start of the run (s)",
                          "interval since the previous pulse (s)", "median interval (TR)", "TR +/- 10 %",
                          "missed or doubled pulse", "end of the last volume seen"})
        EXPECT_NE(figures[2].alt.find(t), std::string::npos) << "the trigger figure lacks " << t;
}

// Where a frame log's events file is looked for: beside it, and for a log
// in a dataset's sourcedata/, in the run's own folder.
TEST(EventsFile, IsLookedForBesideTheLogThenOutsideSourcedata) {
    // One case: the frame log's path and the events file paths expected, in the order they are
    // tried.
    struct place_case {
        const char* frames;
        std::vector<std::string> places;
    };
    // _frames.tsv becomes _events.tsv beside the log. When the path runs through a sourcedata/
    // folder, a second place drops that folder, and the last such folder is the one dropped.
    // my-sourcedata/ is no such folder, sourcedata/logs/ gets only the place beside it, and a name
    // without a stem before _frames.tsv gets none.
    const place_case cases[] = {
        {"run_frames.tsv", {"run_events.tsv"}},
        {"logs/sub-01_task-mb_frames.tsv", {"logs/sub-01_task-mb_events.tsv"}},
        {"ds/sourcedata/sub-01/func/sub-01_task-mb_frames.tsv",
         {"ds/sourcedata/sub-01/func/sub-01_task-mb_events.tsv", "ds/sub-01/func/sub-01_task-mb_events.tsv"}},
        {"sourcedata/sub-01/ses-2/func/sub-01_ses-2_task-mb_frames.tsv",
         {"sourcedata/sub-01/ses-2/func/sub-01_ses-2_task-mb_events.tsv", "sub-01/ses-2/func/sub-01_ses-2_task-mb_events.tsv"}},
        // The dataset's own sourcedata/, not one further up or a look-alike.
        {"/a/sourcedata/ds/sourcedata/sub-01/func/s_frames.tsv",
         {"/a/sourcedata/ds/sourcedata/sub-01/func/s_events.tsv", "/a/sourcedata/ds/sub-01/func/s_events.tsv"}},
        {"my-sourcedata/sub-01/func/s_frames.tsv", {"my-sourcedata/sub-01/func/s_events.tsv"}},
        {"sourcedata/logs/s_frames.tsv", {"sourcedata/logs/s_events.tsv"}},
        {"run.tsv", {}},
        {"_frames.tsv", {}},
    };
    for (const place_case& c : cases) EXPECT_EQ(events_file_places(c.frames), c.places) << c.frames;
}

// A log without pulses (a start from the console) says so.
TEST(TimingPage, SaysWhenTheLogHasNoTriggers) {
    scratch_dir dir;
    // Swaps only, with no trigger rows.
    write_file(dir / "run_frames.tsv", swaps_with_intervals({"0.0167", "0.0167"}));
    std::string err;
    child_result r = inspect({"--timing", dir / "run_frames.tsv"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << err;
    // Without pulses, standard output has no Triggers line at all, and only the page says so.
    EXPECT_EQ(r.out.find("Triggers:"), std::string::npos) << r.out;
    EXPECT_NE(read_file(dir / "run_timing.html").find("No trigger pulses in the log"), std::string::npos);
}

// --- The fixation task ------------------------------------------------------

const std::string task_header = "onset\tduration\ttrial_type\tpass\tstim_file\tvalue\tresponse_time\n";

// One events row. pass is 1, stim_file is n/a, and value is 1 only for a response (strcmp is
// nonzero for other types). rt fills response_time.
std::string task_row_text(double onset, const char* type, const char* rt = "n/a", double duration = 0) {
    return format("%.3f\t%.3f\t%s\t1\tn/a\t%s\t%s\n", onset, duration, type, strcmp(type, "response") ? "n/a" : "1", rt);
}

// A from 0 to 30 s and B from 30 to 60 s, a target at each of `a` and `b`
// (s into the block), then the rows given.
std::string task_events(const std::vector<double>& a, const std::vector<double>& b, const std::string& rows) {
    // Two block rows: A from 0.010 for 29.990 s, so it ends at 30, then B from 30 for 30 s.
    std::string text = task_header + "0.010\t29.990\tA\t1\tstima\tn/a\tn/a\n" + "30.000\t30.000\tB\t1\tstimb\tn/a\tn/a\n";
    for (double t : a) text += task_row_text(t, "target", "n/a", 0.2);
    // Targets last 0.2 s, and B's times are given relative to its start at 30 s.
    for (double t : b) text += task_row_text(30 + t, "target", "n/a", 0.2);
    return text + rows;
}

// 70 % in A (7 of 10) and 85 % in B (17 of 20): 15 points apart.
std::string bounds_events() {
    // A's targets every 2.5 s from 2 s (10 of them) and B's every 1.25 s from 2 s (20). The first
    // 7 and 17 are answered 0.3 s later.
    std::vector<double> a, b;
    std::string rows;
    for (int k = 0; k < 10; k++) a.push_back(2 + 2.5 * k);
    for (int k = 0; k < 20; k++) b.push_back(2 + 1.25 * k);
    for (int k = 0; k < 7; k++) rows += task_row_text(a[k] + 0.3, "response", "0.300");
    for (int k = 0; k < 17; k++) rows += task_row_text(30 + b[k] + 0.3, "response", "0.300");
    return task_events(a, b, rows);
}

// Counts per condition, index 0 for A and 1 for B. Each warning is the start of the message
// expected, in order.
struct task_case {
    const char* label;
    std::string events;
    int targets[2], hits[2], false_alarms[2];
    std::vector<std::string> warnings;  // how each begins
};

void PrintTo(const task_case& c, std::ostream* os) { *os << c.label; }

class TaskScores : public ::testing::TestWithParam<task_case> {};

// What the page says of the task, from the events file alone.
TEST_P(TaskScores, AreCountedPerConditionWithTheirWarnings) {
    const task_case& c = GetParam();
    std::vector<block_event> events;
    std::string error;
    ASSERT_TRUE(parse_events(c.events, &events, &error)) << error;
    // Scored from the events rows alone. present is asserted, so each case must hold task rows.
    task_summary t = summarise_task(events);
    ASSERT_TRUE(t.present);
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(t.scores[k].targets, c.targets[k]) << k;
        EXPECT_EQ(t.scores[k].hits, c.hits[k]) << k;
        EXPECT_EQ(t.scores[k].false_alarms, c.false_alarms[k]) << k;
    }
    ASSERT_EQ(t.warnings.size(), c.warnings.size());
    // rfind from position 0 returns 0 only when the warning begins with the expected text.
    for (size_t k = 0; k < c.warnings.size(); k++) EXPECT_EQ(t.warnings[k].rfind(c.warnings[k], 0), 0u) << t.warnings[k];
}

// At 70 % and 85 %, both limits are met exactly and nothing is warned, so the 70 % floor and the
// 15-point gap count as inclusive. In not_matched, the press at 20 s comes 6 s after A's last
// target and counts as a false alarm. The press at 52 s falls in the pause from 50 to 55 s and is
// not scored.
INSTANTIATE_TEST_SUITE_P(
    Runs, TaskScores,
    ::testing::Values(
        // Four of five in each: matched and above 70 %.
        task_case{"matched",
                  task_events({2, 6, 10, 14, 18}, {2, 6, 10, 14, 18},
                              task_row_text(2.4, "response", "0.400") + task_row_text(6.5, "response", "0.500") +
                                  task_row_text(10.3, "response", "0.300") + task_row_text(14.6, "response", "0.600") +
                                  task_row_text(32.4, "response", "0.400") + task_row_text(36.5, "response", "0.500") +
                                  task_row_text(40.3, "response", "0.300") + task_row_text(44.6, "response", "0.600")),
                  {5, 5}, {4, 4}, {0, 0}, {}},
        // At the bounds: no warning.
        task_case{"at_the_bounds", bounds_events(), {10, 20}, {7, 17}, {0, 0}, {}},
        // One of four in B: below 70 %, and 50 points from A's 75 %; a false
        // alarm in A; a press during a pause is not scored.
        task_case{"not_matched",
                  task_events({2, 6, 10, 14}, {2, 6, 10, 14},
                              task_row_text(2.4, "response", "0.400") + task_row_text(6.5, "response", "0.500") +
                                  task_row_text(10.3, "response", "0.300") + task_row_text(20, "response") +
                                  task_row_text(32.6, "response", "0.600") +
                                  "50.000\t5.000\tpause\t1\tn/a\tn/a\tn/a\n" + task_row_text(52, "response")),
                  {4, 4}, {3, 1}, {1, 0},
                  {"the hit rate in B is 25 % (1 of 4 targets), below 70 %",
                   "the hit rates of A (75 %, 3 of 4 targets) and B (25 %, 1 of 4 targets) differ by 50 points, more than 15"}},
        // A pause between a target and its hit: the response time leaves the
        // pause out, and still names that target, not the later one.
        task_case{"hit_after_a_pause",
                  task_events({2, 12}, {},
                              "2.100\t5.000\tpause\t1\tn/a\tn/a\tn/a\n" + task_row_text(7.5, "response", "0.400") +
                                  task_row_text(12.3, "response", "0.300")),
                  {2, 0}, {2, 0}, {0, 0}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// The task's section as a browser shows it: the table, both figures with
// their labels, and the warnings on the page and on standard error.
TEST(TimingPage, ShowsTheFixationTaskAndWarnsWhenAttentionWasNotMatched) {
    // Ends the test without failing when there is no browser, so these standard-output checks also
    // need one.
    if (!browser_present()) return;
    scratch_dir dir;
    write_file(dir / "run_frames.tsv", swaps_with_intervals({"0.0167", "0.0167"}));
    write_file(dir / "run_events.tsv", task_events({2, 6, 10, 14}, {2, 6, 10, 14},
                                                   task_row_text(2.4, "response", "0.400") +
                                                       task_row_text(6.5, "response", "0.500") +
                                                       task_row_text(10.3, "response", "0.300") +
                                                       task_row_text(20, "response") +
                                                       task_row_text(32.6, "response", "0.600")));
    std::string err;
    child_result r = inspect({"--timing", dir / "run_frames.tsv"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    // Only the A and B rows are blocks; the target and response rows do not add to the count.
    EXPECT_NE(r.out.find("2 blocks in"), std::string::npos) << "task rows are no blocks: " << r.out;
    // A's hits have response times 0.4, 0.5 and 0.3 s, median 0.400. The press at 20 s is A's
    // false alarm. B's single hit gives 0.600.
    EXPECT_NE(r.out.find("Fixation task: A 4 targets, 3 hits (75 %), 1 false alarms, median response time 0.400 s; "
                         "B 4 targets, 1 hits (25 %), 0 false alarms, median response time 0.600 s"),
              std::string::npos)
        << r.out;
    const std::string low = "the hit rate in B is 25 % (1 of 4 targets), below 70 %";
    EXPECT_NE(err.find(low), std::string::npos) << err;
    EXPECT_NE(err.find("differ by 50 points, more than 15"), std::string::npos) << err;

    browser_result b = open_in_browser(dir / "run_timing.html");
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(attribute(b.dom, "data-images"), "4 of 4");
    EXPECT_TRUE(b.console.empty()) << b.console.front();
    EXPECT_NE(b.dom.find("<h2>Fixation task</h2>"), std::string::npos);
    // B: 4 targets, 1 hit, 3 missed (4 - 1), no false alarms, 25 %, median response time 0.600 s.
    EXPECT_NE(b.dom.find("<td>B</td><td>4</td><td>1</td><td>3</td><td>0</td><td>25 %</td><td>0.600</td>"),
              std::string::npos) << b.dom;
    EXPECT_NE(b.dom.find(low), std::string::npos) << "the warning is on the page too";
    std::vector<page_figure> figures = figures_of(b.dom);
    // No triggers here, so the two task figures follow the interval plot and histogram as
    // figures[2] and [3].
    ASSERT_EQ(figures.size(), 4u);
    for (const char* t : {"Targets and responses over the run", "time from the start of the run (s)",
                          "response time (s)", "hit, at its target's onset", "missed target (at the window's end)",
                          "false alarm (at 0, at the press)", "window of a hit: 0.15 to 1.5 s"})
        EXPECT_NE(figures[2].alt.find(t), std::string::npos) << "the task's figure lacks " << t;
    for (const char* t : {"Response times of the hits, by condition", "response time (s), bins of 50 ms", "hits",
                          "A (median 0.400 s)", "B (median 0.600 s)"})
        EXPECT_NE(figures[3].alt.find(t), std::string::npos) << "the response times lack " << t;
}

// A run written into a dataset: the page finds its events file in func/,
// with the fixation task's rows.
TEST(TimingPage, FindsTheEventsOfARunInADataset) {
    scratch_dir dir;
    const std::string stem = "sub-01_ses-1_task-mb_run-1";
    // The log sits under sourcedata/ and the events file in the run's own func/ folder, the second
    // place events_file_places gives.
    std::filesystem::create_directories(dir / "ds/sourcedata/sub-01/ses-1/func");
    std::filesystem::create_directories(dir / "ds/sub-01/ses-1/func");
    write_file(dir / ("ds/sourcedata/sub-01/ses-1/func/" + stem + "_frames.tsv"), swaps_with_intervals({"0.0167", "0.0167"}));
    write_file(dir / ("ds/sub-01/ses-1/func/" + stem + "_events.tsv"),
               task_events({2}, {2}, task_row_text(2.4, "response", "0.400")));
    std::string err;
    // The path is relative to the working directory, and standard output names the events file by
    // that relative form.
    child_result r = inspect({"--timing", "ds/sourcedata/sub-01/ses-1/func/" + stem + "_frames.tsv"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    EXPECT_NE(r.out.find(", 2 blocks in ds/sub-01/ses-1/func/" + stem + "_events.tsv\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Fixation task: A 1 targets, 1 hits (100 %)"), std::string::npos) << r.out;
    // The page lands in the working directory, not beside the log under ds/.
    EXPECT_NE(read_file(dir / (stem + "_timing.html")).find("<h2>Fixation task</h2>"), std::string::npos);
}

// --- The run's sidecar ------------------------------------------------------

// A sidecar as a run with the display options and the task writes it.
const std::string escape_sidecar =
    R"({"StimulusPresentation": {"SoftwareName": "vexdrift", "SoftwareVersion": "1.2.3", "ScreenRefreshRate": 59.94},
  "Run": {"CommandLine": "vexdrift --log run 0 6", "StimulusParameters": {"Experiment": 0, "RingsOrPinwheels": 6,
   "Static2": 0, "Speed": 1.0, "Offset1": 0, "Offset2": 0}, "MovieSize": {"Width": 250, "Height": 250, "Frames": 32},
   "StimuliOrigin": "synthesised", "TriggerKeys": "5", "SkippedTriggers": 2, "Mirror": "left-right",
   "GammaTable": {"Source": "lut.txt", "SHA256": "ab12"}, "VisualAngle": {"ApertureDiameterPixels": 500,
   "ApertureDiameterDegrees": 10.5, "FixationSidePixels": 8, "FixationSideDegrees": 0.17},
   "FixationTask": {"Seed": 42}, "RunEnd": "escape"}})";

// The page says how the run ended and with which settings, from the sidecar
// beside the events file; one without either says they are not known.
TEST(TimingPage, SaysHowTheRunEndedAndItsSettings) {
    // One sidecar case. The text is written as run_events.json unless empty; on_page lists
    // fragments the page must contain.
    struct sidecar_case {
        const char* label;
        std::string sidecar;  // none when empty
        std::vector<std::string> on_page;
    };
    // Numbers are formatted on the page: 10.5 deg as 10.50, 8 pixels as 8.0 and 59.94 as 59.940
    // Hz. Quotes and apostrophes from the sidecar are escaped as &quot; and &#39;. Missing fields
    // read none, not recorded or no fixation task, rather than failing.
    const sidecar_case cases[] = {
        {"escape_with_settings", escape_sidecar,
         {"How the run ended: <b>ended with Escape</b> (run_events.json)",
          "<td>command line</td><td>vexdrift --log run 0 6</td>",
          "<td>stimulus</td><td>experiment 0 (rings), 6 rings or pinwheels, speed 1.00, STATIC2 0, offsets 0 and 0</td>",
          "<td>mirror</td><td>left-right</td>", "<td>gamma table</td><td>lut.txt (SHA-256 ab12)</td>",
          "<td>sizes seen</td><td>aperture 10.50 deg (500 screen pixels), fixation square 0.17 deg (8.0 pixels)</td>",
          "<td>fixation task seed</td><td>42</td>", "<td>inputs</td><td>trigger keys &quot;5&quot;, 2 skipped</td>",
          "<td>measured refresh</td><td>59.940 Hz</td>", "<td>software</td><td>vexdrift 1.2.3</td>",
          // The run's methods paragraph, from the same sidecar.
          "<h2>For the methods section</h2>", "Stimuli were presented with vexdrift 1.2.3.",
          "The run&#39;s end: ended with Escape."}},
        {"interrupted_before_the_start_without_settings", R"({"Run": {"RunEnd": "interrupted before the start"}})",
         {"How the run ended: <b>interrupted (Ctrl-C, a closed terminal or SIGTERM) before the start</b>",
          "<td>mirror</td><td>none</td>", "<td>gamma table</td><td>none (no table loaded)</td>",
          "<td>sizes seen</td><td>not recorded (started without --screen-size and --distance)</td>",
          "<td>fixation task seed</td><td>no fixation task</td>", "<td>measured refresh</td><td>not recorded</td>",
          "<td>start (wall clock)</td><td>not recorded</td>"}},
        {"rehearsal_with_simulated_presses",
         R"({"Run": {"StartTime": "2026-12-13T18:40:02.123+01:00", "FixationTask": {"Seed": 7, "SimulatedResponses":
           {"Rate": 0.9, "Delay": 0.45}}, "Rehearsal": "no scanner: one every 1 s; blocks of 5 s instead of 30",
           "BlockSeconds": 5, "RunEnd": "completed"}})",
         {"<td>start (wall clock)</td><td>2026-12-13T18:40:02.123+01:00</td>",
          "<td>fixation task seed</td><td>7; presses simulated: each target answered 0.45 s after it with "
          "probability 0.9</td>",
          "blocks of 5 s instead of 30"}},
        {"killed_run", R"({"Run": {"RunEnd": "incomplete"}})",
         {"How the run ended: <b>incomplete: the program stopped without ending the run"}},
        {"no_sidecar", "", {"No sidecar (PREFIX_events.json) beside the events file"}},
    };
    for (const sidecar_case& c : cases) {
        scratch_dir dir;
        write_file(dir / "run_frames.tsv", good_log);
        // An events file is written in every case, since the sidecar is looked for beside it under
        // the same prefix.
        write_file(dir / "run_events.tsv", "onset\tduration\ttrial_type\n0.016\t0.084\tA\n");
        if (!c.sidecar.empty()) write_file(dir / "run_events.json", c.sidecar);
        std::string err;
        child_result r = inspect({"--timing", dir / "run_frames.tsv"}, dir.path(), &err);
        ASSERT_EQ(r.status, 0) << c.label << ": " << err;
        std::string page = read_file(dir / "run_timing.html");
        for (const std::string& text : c.on_page) EXPECT_NE(page.find(text), std::string::npos) << c.label << ": " << text;
    }
}

// A sidecar that cannot be trusted stops the page, with its reason.
TEST(TimingPage, RefusesASidecarItCannotRead) {
    // Cut-off JSON, a top-level array, 40 nested arrays against a depth of 32, a string of 1 << 20
    // characters whose message is checked only up to its prefix, and a NUL byte. The length 10
    // keeps the NUL inside the string, where a C string would end at it.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"Run\": ", "run_events.json is not valid JSON"},
        {"[1, 2]", "run_events.json is not a JSON object"},
        {std::string(40, '[') + std::string(40, ']'), "run_events.json nests more than 32 objects or arrays deep"},
        {"{\"Run\": \"" + std::string(1 << 20, 'x') + "\"}", "run_events.json: "},
        {std::string("{\"a\": \"\0\"}", 10), "run_events.json: holds a NUL byte"},
    };
    for (const auto& [text, message] : cases) {
        scratch_dir dir;
        write_file(dir / "run_frames.tsv", good_log);
        write_file(dir / "run_events.tsv", "onset\tduration\ttrial_type\n0.016\t0.084\tA\n");
        write_file(dir / "run_events.json", text);
        std::string err;
        child_result r = inspect({"--timing", dir / "run_frames.tsv"}, dir.path(), &err);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_NE(err.find(message), std::string::npos) << err;
        // No page is written when the sidecar is refused.
        EXPECT_FALSE(std::filesystem::exists(dir / "run_timing.html"));
    }
}

// --timing takes one log: a second is told so, a dataset is pointed to --report.
TEST(TimingPage, TakesOneLogAndSaysSo) {
    // A second log and an argument that is no log get different messages.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--timing", "a_frames.tsv", "b_frames.tsv"},
         "--timing takes one log; give it once for each run, as --timing b_frames.tsv"},
        {{"--timing", "a_frames.tsv", "stima-0-6-0-1.00-0-0"}, "--timing takes no datasets; did you mean --report?"},
    };
    for (const auto& [args, message] : cases) {
        scratch_dir dir;
        std::string err;
        child_result r = inspect(args, dir.path(), &err);
        // Usage errors end with status 2, apart from the status 1 that unreadable input gives.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(err.find(message), std::string::npos) << err;
    }
}

// The browser check itself must see a figure that cannot be shown, and the
// page must say so to its reader.
TEST(PageCheck, SeesAFigureThatCannotBeShown) {
    if (!browser_present()) return;
    scratch_dir dir;
    // A figure whose png bytes are not an image, sized 10 by 10, so the browser cannot decode it.
    figure broken;
    broken.png = "not a PNG";
    broken.width = broken.height = 10;
    write_page(dir / "p.html", page_start("check") + figure_html(broken, "broken") + page_end());
    browser_result b = open_in_browser(dir / "p.html");
    ASSERT_EQ(b.status, 0);
    // data-images counts the figures the browser could show. 0 of 1 proves that the "N of N"
    // checks in the other tests can fail.
    EXPECT_EQ(attribute(b.dom, "data-images"), "0 of 1");
    EXPECT_NE(b.dom.find("1 of 1 figures could not be shown."), std::string::npos);
}

}  // namespace
