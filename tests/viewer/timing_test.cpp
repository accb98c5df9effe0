// The run's frame log read by --timing: what a well-formed log gives, each
// way a log can be malformed refused with its line and reason, and the
// timing page as a browser shows it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "browser.h"
#include "child.h"
#include "html.h"
#include "timing.h"

namespace {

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

child_result inspect(const std::vector<std::string>& args, const std::string& cwd, std::string* err) {
    std::vector<std::string> argv{INSPECT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, "", err);
}

TEST(FrameLog, GivesItsRowsAndTheBlockOnsets) {
    frame_log log;
    std::string error;
    ASSERT_TRUE(parse_frame_log(good_log, &log, &error)) << error;
    ASSERT_EQ(log.rows.size(), 8u);
    EXPECT_FALSE(log.rows[0].swap);
    EXPECT_DOUBLE_EQ(log.rows[0].onset, -1.0);
    EXPECT_TRUE(std::isnan(log.rows[2].interval)) << "the first swap has no interval";
    EXPECT_EQ(log.rows[4].missed, 1);
    EXPECT_DOUBLE_EQ(log.rows[4].interval, 0.0334);
    EXPECT_FALSE(log.cut_short);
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
    EXPECT_EQ(log.rows.size(), 8u);
    EXPECT_TRUE(log.cut_short);
}

// With the scanner room's inputs each row names its source and key; the
// responses and the console's start are left out of the timing.
TEST(FrameLog, WithTheInputsColumnsKeepsTheSwapsAndTriggers) {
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
    ASSERT_EQ(log.rows.size(), 3u);
    EXPECT_FALSE(log.rows[0].swap);
    EXPECT_TRUE(log.rows[1].swap);
    EXPECT_DOUBLE_EQ(log.rows[2].interval, 0.0167);
    // The plain header keeps its six fields.
    EXPECT_FALSE(parse_frame_log(header + "0.0\tresponse\tn/a\tn/a\tn/a\tn/a\n", &log, &error));
    EXPECT_FALSE(parse_frame_log(input_header + "0.0\tswap\tA\t1\tn/a\tn/a\n", &log, &error));
    EXPECT_EQ(error, "line 2: expected 8 tab-separated fields, found 6");
}

struct malformed_log {
    const char* label;
    std::string text;
    const char* error;
};

void PrintTo(const malformed_log& c, std::ostream* os) { *os << c.label; }

class MalformedFrameLog : public ::testing::TestWithParam<malformed_log> {};

TEST_P(MalformedFrameLog, IsRefusedWithItsLineAndReason) {
    frame_log log;
    std::string error;
    EXPECT_FALSE(parse_frame_log(GetParam().text, &log, &error));
    EXPECT_EQ(error, GetParam().error);
}

const std::string first_swap = "0.0167\tswap\tA\t1\tn/a\tn/a\n";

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
        malformed_log{"later_swap_without_interval", header + first_swap + "0.03\tswap\tA\t2\tn/a\tn/a\n",
                      "line 3: interval 'n/a' is not a number of seconds"},
        malformed_log{"negative_interval", header + first_swap + "0.03\tswap\tA\t2\t-0.01\t0\n",
                      "line 3: interval '-0.01' is not a number of seconds"},
        malformed_log{"missed_two", header + first_swap + "0.03\tswap\tA\t2\t0.0167\t2\n",
                      "line 3: missed '2' is neither 0 nor 1"}),
    [](const auto& info) { return std::string(info.param.label); });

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

    const std::pair<std::string, std::string> bad[] = {
        {"onset\tduration\n0\t1\n", "line 1: the header must name the columns onset, duration and trial_type"},
        {"onset\tduration\ttrial_type\n0.0\t30\n", "line 2: expected 3 tab-separated fields, found 2"},
        {"onset\tduration\ttrial_type\nx\t30\tA\n", "line 2: onset 'x' is not a number"},
        {"onset\tduration\ttrial_type\n0\t-3\tA\n", "line 2: duration '-3' is not a number of seconds"},
    };
    for (const auto& [text, message] : bad) {
        EXPECT_FALSE(parse_events(text, &events, &error)) << text;
        EXPECT_EQ(error, message);
    }
}

// The page, with its events file beside the log, in an output directory
// that does not exist yet; then opened in a browser.
TEST(TimingPage, ShowsIntervalsMissedRefreshesAndOnsetsInABrowser) {
    scratch_dir dir;
    write_file(dir / "run_frames.tsv", good_log);
    write_file(dir / "run_events.tsv",
               "onset\tduration\ttrial_type\tpass\tstim_file\n0.016\t0.084\tA\t1\tstima\n0.100\t0.017\tB\t1\tstimb\n");
    std::string err;
    child_result r = inspect({"--timing", dir / "run_frames.tsv", "--out", dir / "pages"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    EXPECT_NE(r.out.find("6 swaps and 2 triggers"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Median frame interval 16.700 ms"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 missed refreshes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 block onsets from the movie column, 2 blocks in"), std::string::npos) << r.out;

    std::string page = dir / "pages/run_timing.html";
    browser_result b = open_in_browser(page);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(attribute(b.dom, "data-images"), "2 of 2");
    EXPECT_TRUE(b.console.empty()) << b.console.front();
    std::vector<page_figure> figures = figures_of(b.dom);
    ASSERT_EQ(figures.size(), 2u);
    for (const char* t : {"time from the start of the run (s)", "frame interval (ms)", "missed refresh",
                          "block onset (movie changes)", "block onset (events file)", "1.5 x median interval"})
        EXPECT_NE(figures[0].alt.find(t), std::string::npos) << "intervals over the run lack " << t;
    for (const char* t : {"frame interval (ms), bins of 1.670 ms", "swaps (log scale)", "missed refreshes", "intervals"})
        EXPECT_NE(figures[1].alt.find(t), std::string::npos) << "the histogram lacks " << t;
    // The events file's blocks beside the onsets from the movie column.
    EXPECT_NE(b.dom.find("run_events.tsv"), std::string::npos);
    EXPECT_NE(b.dom.find("<td>0.100</td><td>0.017</td><td>B</td><td>0.100</td><td>0.2</td>"), std::string::npos);
}

TEST(TimingPage, RefusesMalformedAndUnreadableLogsWithoutAPage) {
    scratch_dir dir;
    write_file(dir / "bad_frames.tsv", header + first_swap + "0.03\tswap\tA\t2\t0.0167\tyes\n");
    ASSERT_EQ(mkfifo((dir / "pipe_frames.tsv").c_str(), 0600), 0);
    write_file(dir / "events_frames.tsv", good_log);
    write_file(dir / "events_events.tsv", "onset\tduration\n");
    const std::pair<std::string, std::string> cases[] = {
        {"bad_frames.tsv", dir / "bad_frames.tsv" + ": line 3: missed 'yes' is neither 0 nor 1"},
        {"pipe_frames.tsv", dir / "pipe_frames.tsv" + " is not a regular file"},
        {"events_frames.tsv",
         dir / "events_events.tsv" + ": line 1: the header must name the columns onset, duration and trial_type"},
        {"missing_frames.tsv", dir / "missing_frames.tsv" + ": No such file or directory"},
    };
    for (const auto& [name, message] : cases) {
        std::string err;
        child_result r = inspect({"--timing", dir / name, "--out", dir / "pages"}, dir.path(), &err);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(err.find(message), std::string::npos) << err;
        struct stat info;
        EXPECT_NE(stat((dir / "pages").c_str(), &info), 0) << name << ": nothing is written";
    }
}

// The browser check itself must see a figure that cannot be shown, and the
// page must say so to its reader.
TEST(PageCheck, SeesAFigureThatCannotBeShown) {
    scratch_dir dir;
    figure broken;
    broken.png = "not a PNG";
    broken.width = broken.height = 10;
    write_page(dir / "p.html", page_start("check") + figure_html(broken, "broken") + page_end());
    browser_result b = open_in_browser(dir / "p.html");
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(attribute(b.dom, "data-images"), "0 of 1");
    EXPECT_NE(b.dom.find("1 of 1 figures could not be shown."), std::string::npos);
}

}  // namespace
