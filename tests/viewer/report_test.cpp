// The report on real movie pairs made by the synthesis, and on a synthetic
// movie with a known brightness step: the luminance cue must be found where
// it is and not where it is not, and the motion map must separate regions
// that differ only in motion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "browser.h"
#include "cache/cache.h"
#include "child.h"
#include "report.h"
#include "run/start/start.h"
#include "stimulus/stimulus.h"
#include "tool.h"

namespace {

// What a motion-defined pair must show at least, in the units of the
// threshold: a motion contrast of four times the largest cue that counts
// as none.
constexpr double clear_contrast = 4.0 * cue_threshold;

struct summary {
    double cue_a = NAN, motion_a = NAN, cue_b = NAN, motion_b = NAN;
};

summary parse_summary(const std::string& out) {
    summary s;
    size_t at = out.find("Summary:");
    if (at == std::string::npos ||
        sscanf(out.c_str() + at,
               "Summary: movie A luminance cue %lf, motion contrast %lf; movie B luminance cue %lf, "
               "motion contrast %lf",
               &s.cue_a, &s.motion_a, &s.cue_b, &s.motion_b) != 4)
        ADD_FAILURE() << "no summary in:\n" << out;
    return s;
}

child_result inspect(const std::vector<std::string>& args, const std::string& cwd, std::string* err = nullptr) {
    std::vector<std::string> argv{INSPECT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, "", err);
}

// Movie pairs made by the program's own start-up (the command line, then
// the synthesis that stores both datasets) in one scratch directory shared
// by the suite, each pair the first time a test asks for it.
class Report : public ::testing::Test {
protected:
    static scratch_dir* movies;
    static std::map<std::string, std::string> names;  // arguments -> the name after "stima"/"stimb"

    static void SetUpTestSuite() { movies = new scratch_dir; }
    static void TearDownTestSuite() {
        delete movies;
        movies = nullptr;
        names.clear();
    }

    static const std::string& pair_for(const std::string& args) {
        auto known = names.find(args);
        if (known != names.end()) return known->second;
        child_result r = run_child([&] {
            if (chdir(movies->path().c_str()) != 0) exit(3);
            std::vector<std::string> words{"vexdrift"};
            for (size_t start = 0; start < args.size();) {
                size_t end = args.find(' ', start);
                if (end == std::string::npos) end = args.size();
                words.push_back(args.substr(start, end - start));
                start = end + 1;
            }
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            read_command_line(static_cast<int>(argv.size()), argv.data());
            make_stuff();
            printf("\n%s\n", stra);
        });
        EXPECT_TRUE(r.returned) << args << "\n" << r.out;
        size_t at = r.out.rfind("stima");
        std::string tail = at == std::string::npos ? "" : r.out.substr(at + 5, r.out.size() - at - 6);
        return names[args] = tail;
    }

    // Runs the report on one pair with its page in a fresh directory.
    summary report_on(const std::string& args, scratch_dir& out) {
        const std::string& tail = pair_for(args);
        child_result r = inspect({"--report", "--out", out.path(), *movies / ("stima" + tail),
                                  *movies / ("stimb" + tail)},
                                 movies->path());
        EXPECT_EQ(r.status, 0) << r.out;
        return parse_summary(r.out);
    }
};
scratch_dir* Report::movies = nullptr;
std::map<std::string, std::string> Report::names;

class MotionDefined : public Report, public ::testing::WithParamInterface<const char*> {};

TEST_P(MotionDefined, HasNoLuminanceCueButSeparatesTheRegionsByMotion) {
    scratch_dir out;
    summary s = report_on(GetParam(), out);
    EXPECT_LT(std::fabs(s.cue_a), cue_threshold);
    EXPECT_GT(s.motion_a, clear_contrast);
    // Movie B is the second surface alone: nothing tells the regions apart.
    EXPECT_LT(std::fabs(s.cue_b), cue_threshold);
    EXPECT_LT(std::fabs(s.motion_b), cue_threshold);

    // The page, named after movie A, passes it.
    std::string page = read_file(out / ("stima" + pair_for(GetParam()) + "-report.html"));
    EXPECT_NE(page.find("class=\"verdict pass\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Experiments, MotionDefined, ::testing::Values("0", "1", "2", "0 6 1"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return "args_" + name;
                         });

// --strict on pairs made by the program: a good pair, a static pair (speed
// 0: nothing moves) and the good pair with movie A's rings made brighter.
struct strict_case {
    const char* label;
    const char* args;
    bool brighten;      // add 30 grey levels inside the rings of movie A
    int status;         // with --strict; without it the report exits 0
    const char* verdict;
    bool frame0_warned;  // the rotated movies' brighter frame 0 (a note)
};

void PrintTo(const strict_case& c, std::ostream* os) { *os << c.label; }

class Strict : public Report, public ::testing::WithParamInterface<strict_case> {};

TEST_P(Strict, StatusSaysWhyMovieAFailsAndWarningsDoNotChangeIt) {
    const strict_case& c = GetParam();
    const std::string tail = pair_for(c.args);
    std::string a = *movies / ("stima" + tail), b = *movies / ("stimb" + tail);
    scratch_dir altered;
    if (c.brighten) {
        child_result made = run_child([&] {
            int xd, yd, zd, bpp;
            read_descriptor(a.c_str(), &xd, &yd, &zd, &bpp);
            sequence<unsigned char> s = allocate_sequence(xd, yd, zd, 1);
            read_sequence(a.c_str(), s, xd, yd, zd, 1);
            expt_no = 0;
            NRINGS = NPINWHEELS = 6;
            picture<float> rings = allocate_picture(xd, yd, 4);
            generate_mask(rings, xd, yd);
            for (int z = 0; z < zd; z++)
                for (int y = 0; y < yd; y++)
                    for (int x = 0; x < xd; x++)
                        if (rings[y][x] == 1.0f) s[z][y][x] = static_cast<unsigned char>(std::min(255, s[z][y][x] + 30));
            std::string path = altered / ("stima" + tail);
            write_descriptor(path.c_str(), xd, yd, zd, 1);
            write_sequence(path.c_str(), s, xd, yd, zd, 1);
        });
        ASSERT_TRUE(made.returned) << made.out;
        a = altered / ("stima" + tail);
    }
    for (bool strict : {true, false}) {
        // --out makes its directory (one level).
        scratch_dir top;
        std::string out = top / "pages";
        std::vector<std::string> args{"--report", "--out", out, a, b};
        if (strict) args.insert(args.begin() + 1, "--strict");
        std::string err;
        child_result r = inspect(args, movies->path(), &err);
        EXPECT_EQ(r.status, strict ? c.status : 0) << r.out << err;
        EXPECT_NE(r.out.find(std::string("Verdict: ") + c.verdict), std::string::npos) << r.out;
        std::string page = read_file(out + "/stima" + tail + "-report.html");
        EXPECT_NE(page.find(c.verdict), std::string::npos);
        EXPECT_NE(page.find(c.status == 0 ? "verdict pass" : "verdict fail"), std::string::npos);
        // Frame 0 of a rotated movie is sharper than the others, which the
        // rotation blurs: a note, not a warning, on the console and in the
        // page, with how often the ping-pong order shows it.
        const char* found = "frame 0: RMS contrast";
        EXPECT_EQ(err.find(found) != std::string::npos, c.frame0_warned) << err;
        EXPECT_EQ(page.find(found) != std::string::npos, c.frame0_warned);
        EXPECT_EQ(err.find("warning: movie A (stima" + tail + ") frame 0"), std::string::npos) << err;
        if (c.frame0_warned) {
            EXPECT_NE(err.find("vexdrift-inspect: note: movie A (stima" + tail + ") frame 0: RMS contrast"),
                      std::string::npos) << err;
            EXPECT_NE(err.find("shown 1 time in every 62 frame steps"), std::string::npos) << err;
            EXPECT_NE(page.find("<b>2 notes</b> (nothing to act on)"), std::string::npos);
            EXPECT_EQ(page.find("<div class=\"warnings\">"), std::string::npos) << "nothing else to act on";
        }
        // It explains itself once, on both: what the frame is and that a
        // synthesised movie needs nothing done.
        const char* explained = "about frame 0: it is the turning frame of the ping-pong order, shown once in every "
                                "62 frame steps, and the unrotated noise";
        const char* no_action = "No action is needed for a movie vexdrift synthesised; it matters only if";
        EXPECT_EQ(err.find(std::string("vexdrift-inspect: ") + explained) != std::string::npos, c.frame0_warned) << err;
        EXPECT_EQ(err.find(no_action) != std::string::npos, c.frame0_warned) << err;
        EXPECT_EQ(err.find(no_action), err.rfind(no_action)) << "once for the pair:\n" << err;
        EXPECT_EQ(page.find("<b>About frame 0:</b> it is the turning frame") != std::string::npos, c.frame0_warned);
        EXPECT_EQ(page.find(no_action) != std::string::npos, c.frame0_warned);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, Strict,
    ::testing::Values(strict_case{"good", "0", false, 0, "Movie A is defined by motion alone", true},
                      strict_case{"static", "0 6 0 0", false, status_no_motion_contrast,
                                  "Movie A FAILS: its regions show no motion contrast", false},
                      strict_case{"brighter_rings", "0", true, status_luminance_cue,
                                  "Movie A FAILS: its regions differ in brightness", true}),
    [](const auto& info) { return std::string(info.param.label); });

// The movies a dataset keeps under stimuli/, as --bids writes them: the
// same numbers as from the datasets they were made from, the page named
// after the movie without ".nii".
TEST_F(Report, ReadsTheNiftiStimuliOfADatasetAsItsDatasets) {
    const std::string tail = pair_for("0");
    scratch_dir dir;
    child_result made = run_child([&] {
        for (const char* which : {"stima", "stimb"}) {
            std::string from = *movies / (which + tail);
            int xd, yd, zd, bpp;
            read_descriptor(from.c_str(), &xd, &yd, &zd, &bpp);
            sequence<unsigned char> seq = allocate_sequence(xd, yd, zd, 1);
            read_sequence(from.c_str(), seq, xd, yd, zd, 1);
            std::string bytes(nifti_image_size(xd, yd, zd), '\0');
            nifti_image(seq, xd, yd, zd, reinterpret_cast<unsigned char*>(&bytes[0]));
            write_file(dir / (which + tail + ".nii"), bytes);
        }
    });
    ASSERT_TRUE(made.returned) << made.out;
    scratch_dir from_datasets;
    summary expected = report_on("0", from_datasets);
    std::string err;
    child_result r = inspect({"--report", "--out", dir.path(), "stima" + tail + ".nii", "stimb" + tail + ".nii"},
                             dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    EXPECT_EQ(r.out.find("is not the movie B named after"), std::string::npos) << r.out;
    summary got = parse_summary(r.out);
    EXPECT_EQ(got.cue_a, expected.cue_a);
    EXPECT_EQ(got.motion_a, expected.motion_a);
    EXPECT_EQ(got.cue_b, expected.cue_b);
    EXPECT_EQ(got.motion_b, expected.motion_b);
    EXPECT_NE(r.out.find("Experiment 0 (rings)"), std::string::npos) << "parameters read from the file's name";
    EXPECT_TRUE(std::filesystem::exists(dir / ("stima" + tail + "-report.html")));
}

// The page as a reader gets it: opened from disk in a real browser, every
// figure decoded, nothing on the console, and each figure carrying its axis
// labels and legend (the texts cairo drew on it, kept as its alternative text).
TEST_F(Report, PageOpensInABrowserWithEveryFigureLabelled) {
    if (!browser_present()) return;
    scratch_dir out;
    report_on("0", out);
    std::string page = out / ("stima" + pair_for("0") + "-report.html");
    browser_result b = open_in_browser(page);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(attribute(b.dom, "data-images"), "10 of 10") << "every picture decoded";
    EXPECT_TRUE(b.console.empty()) << b.console.front();
    EXPECT_EQ(read_file(page).find("http"), std::string::npos) << "nothing is fetched from a network";

    struct kind {
        const char* caption;  // how the caption starts
        std::vector<const char*> texts;
        bool axes;  // numbers along both axes
        int seen = 0;
    };
    std::vector<kind> kinds{
        {"Every frame as the presentation shows it", {"frame 0", "frame 31"}, false},
        {"Mean grey level per frame",
         {"frame", "mean grey level (0-255)", "inside the regions", "outside the regions"},
         true},
        {"Luminance cue per frame", {"frame", "cue (pooled SD units)", "threshold +/-0.25"}, true},
        {"Motion map",
         {"Motion map as on screen (row 0 at the bottom), 2 x 2 screen pixels per stimulus pixel",
          "motion index (E2 - E1) / (E1 + E2)", "-1", "0", "1", "+1: first surface's motion",
          "-1: second surface's motion", "region outline (mask edge)", "outside the aperture"},
         false},
        {"RMS contrast", {"frame", "RMS contrast (SD / mean)", "median +/- 5 %", "more than 5 % from the median"},
         true},
    };
    for (const page_figure& f : figures_of(b.dom)) {
        auto k = std::find_if(kinds.begin(), kinds.end(),
                              [&](const kind& k) { return f.caption.rfind(k.caption, 0) == 0; });
        ASSERT_NE(k, kinds.end()) << "a figure of no known kind: " << f.caption;
        k->seen++;
        std::vector<std::string> drawn;
        for (size_t at = 0; at <= f.alt.size();) {
            size_t bar = f.alt.find(" | ", at);
            drawn.push_back(f.alt.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            at = bar == std::string::npos ? f.alt.size() + 1 : bar + 3;
        }
        for (const char* t : k->texts)
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), t), drawn.end()) << f.caption << " lacks " << t;
        // Plots carry numbers on both axes.
        int numbers = 0;
        for (const std::string& d : drawn) numbers += !d.empty() && d.find_first_not_of("-+.0123456789e") == std::string::npos;
        EXPECT_TRUE(!k->axes || numbers >= 4) << f.caption << ": " << numbers << " numbers";
    }
    for (const kind& k : kinds) EXPECT_EQ(k.seen, 2) << k.caption << ": one for each movie";

    scratch_dir shots;
    ASSERT_TRUE(screenshot(page, shots / "page.png", 1200, 2400));
    EXPECT_GT(read_file(shots / "page.png").size(), 100000u) << "a page of pictures, not a blank one";
}

TEST_F(Report, FindsTheBrightnessRingsOfTheContrastExperiment) {
    scratch_dir out;
    summary s = report_on("3 6 0 1 40 40", out);
    EXPECT_LT(std::fabs(s.cue_a), cue_threshold);
    EXPECT_GT(s.motion_a, clear_contrast);
    // Movie B: the bright surface inside the rings, both turning together.
    EXPECT_GT(s.cue_b, clear_contrast);
    EXPECT_LT(std::fabs(s.motion_b), cue_threshold);
}

// Degrees beside pixels, for the screen the movies will be seen on: here
// 40 cm across 1024 pixels at 57 cm.
TEST_F(Report, GivesTheApertureAndFixationMarkInDegreesBesideTheirPixels) {
    scratch_dir out;
    const std::string& tail = pair_for("0");
    child_result r = inspect({"--report", "--screen-size", "40x30", "--distance", "57", "--resolution", "1024x768", "--out",
                              out.path(), *movies / ("stima" + tail), *movies / ("stimb" + tail)},
                             movies->path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nAs shown on a screen 40 x 30 cm, 1024 x 768 pixels, at 57 cm: aperture 500 pixels = 19.53 cm "
                         "= 19.44 degrees; fixation square 12.63 pixels = 0.50 degrees\n"),
              std::string::npos)
        << r.out;
    std::string page = read_file(out / ("stima" + tail + "-report.html"));
    EXPECT_NE(page.find("Sizes as the participant sees them"), std::string::npos);
    EXPECT_NE(page.find("<td>aperture diameter</td><td>500</td><td>19.44</td>"), std::string::npos) << page.substr(0, 3000);
    // Without them the report says nothing of degrees.
    child_result plain = inspect({"--report", "--out", out.path(), *movies / ("stima" + tail), *movies / ("stimb" + tail)},
                                 movies->path());
    EXPECT_EQ(plain.out.find("degrees"), std::string::npos);
}

// A still noise movie whose rings are 30 grey levels brighter.
TEST(ReportOnSynthetic, FindsAKnownLuminanceStep) {
    scratch_dir dir;
    const int xd = 250, yd = 250, zd = 8;
    child_result made = run_child([&] {
        expt_no = 0;
        NRINGS = NPINWHEELS = 6;
        picture<float> rings = allocate_picture(xd, yd, 4);
        generate_mask(rings, xd, yd);
        sequence<unsigned char> s = allocate_sequence(xd, yd, zd, 1);
        unsigned state = 12345;
        for (int y = 0; y < yd; y++)
            for (int x = 0; x < xd; x++) {
                state = state * 1103515245u + 12345u;
                int level = 100 + static_cast<int>((state >> 16) % 50) + (rings[y][x] == 1.0f ? 30 : 0);
                for (int z = 0; z < zd; z++) s[z][y][x] = static_cast<unsigned char>(level);
            }
        for (const char* name : {"stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"}) {
            std::string path = dir / name;
            write_descriptor(path.c_str(), xd, yd, zd, 1);
            write_sequence(path.c_str(), s, xd, yd, zd, 1);
        }
    });
    ASSERT_TRUE(made.returned) << made.out;
    child_result r = inspect({"--report", dir / "stima-0-6-0-1.00-0-0", dir / "stimb-0-6-0-1.00-0-0"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    summary s = parse_summary(r.out);
    // 30 levels over uniform noise of sd 14.4: a cue of about 2.
    EXPECT_GT(s.cue_a, clear_contrast);
    EXPECT_GT(s.cue_b, clear_contrast);
    // Nothing moves, so neither expected motion fits better.
    EXPECT_LT(std::fabs(s.motion_a), cue_threshold);
    EXPECT_NE(r.out.find("Movie A luminance cue"), std::string::npos);
}

// One frame of eight with twice the contrast of the others: the one
// warning names it and how often the ping-pong order shows it (twice in the
// 14 steps of a period, as a middle frame is passed going up and down).
TEST(ReportOnSynthetic, WarnsOfTheOneFrameOfUnusualContrast) {
    scratch_dir dir;
    const int xd = 96, yd = 96, zd = 8;
    child_result made = run_child([&] {
        sequence<unsigned char> s = allocate_sequence(xd, yd, zd, 1);
        unsigned state = 777;
        for (int z = 0; z < zd; z++)
            for (int y = 0; y < yd; y++)
                for (int x = 0; x < xd; x++) {
                    state = state * 1103515245u + 12345u;
                    int swing = static_cast<int>((state >> 16) % 50) - 25;
                    s[z][y][x] = static_cast<unsigned char>(125 + (z == 3 ? 2 * swing : swing));
                }
        for (const char* name : {"stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"}) {
            std::string path = dir / name;
            write_descriptor(path.c_str(), xd, yd, zd, 1);
            write_sequence(path.c_str(), s, xd, yd, zd, 1);
        }
    });
    ASSERT_TRUE(made.returned) << made.out;
    std::string err;
    child_result r = inspect({"--report", "--strict", dir / "stima-0-6-0-1.00-0-0", dir / "stimb-0-6-0-1.00-0-0"},
                             dir.path(), &err);
    // Still noise: no motion contrast, whatever the warnings.
    EXPECT_EQ(r.status, status_no_motion_contrast) << r.out << err;
    EXPECT_NE(err.find("movie A (stima-0-6-0-1.00-0-0) frame 3: RMS contrast"), std::string::npos) << err;
    EXPECT_NE(err.find("shown 2 times in every 14 frame steps"), std::string::npos) << err;
    size_t warnings = 0;
    for (size_t at = err.find("warning:"); at != std::string::npos; at = err.find("warning:", at + 1)) warnings++;
    EXPECT_EQ(warnings, 2u) << "frame 3 of movie A and of movie B only:\n" << err;
    EXPECT_EQ(err.find("about frame 0"), std::string::npos) << err;
}

// Only frame 0 of a rotated movie, above the median, is the synthesis's
// unrotated frame; anything else flagged gets no reassurance.
TEST(ContrastOutliers, OnlyFrame0OfARotatedMovieAboveTheMedianIsExplained) {
    const struct {
        const char* name;
        int frame;
        double departure;
        bool explained;
    } cases[] = {
        {"stima-0-6-0-1.00-0-0", 0, 12.8, true},
        {"stimb-1-6-0-2.00-0-0", 0, 13.0, true},
        {"stima-3-6-0-1.00-40-30", 0, 12.8, true},
        {"stima-0-6-1-1.00-0-0", 0, 5.4, true},     // STATIC2: surface 2 still turns
        {"stima-0-6-0-1.00-0-0", 3, 12.8, false},   // another frame
        {"stima-0-6-0-1.00-0-0", 0, -12.8, false},  // duller, not sharper
        {"stima-2-6-0-1.00-0-0", 0, 12.8, false},   // slides by whole pixels
        {"stima-0-6-0-0.00-0-0", 0, 12.8, false},   // nothing moves
        {"movie", 0, 12.8, false},                  // not made by vexdrift
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(c.frame));
        EXPECT_EQ(is_unrotated_frame(c.name, c.frame, c.departure), c.explained);
    }
}

TEST(ContrastOutliers, AreFramesBeyondTheToleranceAroundTheMedian) {
    struct outlier_case {
        std::vector<double> values;
        double tolerance;
        std::vector<int> flagged;
    };
    const outlier_case cases[] = {
        {{1.0, 1.0, 1.125, 1.0, 1.0}, 0.0625, {2}},
        // Within the band, the edge included.
        {{1.0, 1.0625, 0.9375, 1.0, 1.0}, 0.0625, {}},
        // An even count: the median 1.5 is between the middle two.
        {{1.0, 2.0, 1.0, 2.0}, 0.25, {0, 1, 2, 3}},
        {{1.0, 2.0, 1.0, 2.0}, 0.5, {}},
        {{0.0, 0.0, 0.0}, 0.05, {}},
        {{}, 0.05, {}},
    };
    for (const outlier_case& c : cases) EXPECT_EQ(outlying_frames(c.values, c.tolerance), c.flagged);
    EXPECT_DOUBLE_EQ(median_of({3.0, 1.0, 2.0, 10.0}), 2.5);
}

TEST(MotionOnlyStatus, PutsALuminanceCueBeforeMissingMotion) {
    struct status_case {
        double cue, contrast;
        int status;
    };
    const status_case cases[] = {
        {0.1, 1.0, 0},
        {-0.2, -1.0, 0},  // motion either way round separates the regions
        {0.3, 1.0, status_luminance_cue},
        {-0.3, 1.0, status_luminance_cue},
        {HUGE_VAL, 1.0, status_luminance_cue},  // flat fields of two levels
        {0.1, 0.1, status_no_motion_contrast},
        {0.3, 0.1, status_luminance_cue},
        {NAN, 1.0, status_luminance_cue},  // nothing unknown passes
        {0.1, NAN, status_no_motion_contrast},
    };
    for (const status_case& c : cases)
        EXPECT_EQ(motion_only_status(c.cue, c.contrast), c.status) << c.cue << " " << c.contrast;
}

TEST(ReportOnSynthetic, RefusesPairsOfDifferentSizes) {
    scratch_dir dir;
    child_result made = run_child([&] {
        for (auto [name, frames] : {std::pair{"stima-0-6-0-1.00-0-0", 8}, std::pair{"stimb-0-6-0-1.00-0-0", 6}}) {
            sequence<unsigned char> s = allocate_sequence(16, 16, frames, 1);
            std::string path = dir / name;
            write_descriptor(path.c_str(), 16, 16, frames, 1);
            write_sequence(path.c_str(), s, 16, 16, frames, 1);
        }
    });
    ASSERT_TRUE(made.returned);
    std::string err;
    child_result r = inspect({"--report", dir / "stima-0-6-0-1.00-0-0", dir / "stimb-0-6-0-1.00-0-0"}, dir.path(),
                             &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err.find("with 8 frames but"), std::string::npos) << err;
}

TEST(ReportOptions, AreRefusedOutOfPlaceAndTheVersionIsOneLine) {
    scratch_dir dir;
    write_file(dir / "file", "");
    struct option_case {
        std::vector<std::string> args;
        int status;
        const char* complaint;
    };
    const option_case cases[] = {
        {{"--strict", "--png", "out", "a"}, 2, "--strict applies to --report only"},
        {{"--strict", "--timing", "log.tsv"}, 2, "--strict applies to --report only"},
        {{"--timing", "log.tsv", "--gif", "out.gif", "a"}, 2, "--timing does not combine with the picture options"},
        {{"--timing", "log.tsv", "a"}, 2, "--timing takes no datasets"},
        {{"--out", "out", "--png", "out", "a"}, 2, "--out applies to --report and --timing only"},
        {{"--report", "--out", dir / "file", "stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"}, 1,
         "file is not a directory"},
        {{"--report", "--out", dir / "no/such", "stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"}, 1,
         "no/such: No such file or directory"},
        {{"--report", "--distance", "57", "a", "b"}, 2,
         "degrees of visual angle need --screen-size, --distance and --resolution together"},
        {{"--screen-size", "40x30", "--distance", "57", "--resolution", "1024x768", "--png", "out", "a"}, 2,
         "--screen-size, --distance and --resolution apply to --report only"},
        {{"--report", "--resolution", "1024.5x768", "a", "b"}, 2, "--resolution takes the screen's WIDTHxHEIGHT"},
        {{"--report", "--screen-size", "40", "a", "b"}, 2, "--screen-size takes WIDTHxHEIGHT in centimetres"},
        {{"--report", "--distance", "near", "a", "b"}, 2, "--distance takes the eye-to-screen distance"},
    };
    for (const option_case& c : cases) {
        std::string err;
        child_result r = inspect(c.args, dir.path(), &err);
        EXPECT_EQ(r.status, c.status) << c.complaint;
        EXPECT_NE(err.find(c.complaint), std::string::npos) << err;
    }
    child_result r = inspect({"--version"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("vexdrift-inspect ") + VEXDRIFT_VERSION + "\n");
}

TEST(FrameStats, ComparesInsideWithOutsideWithinTheApertureOnly) {
    const int xd = 6, yd = 4;
    picture<unsigned char> frame = allocate_picture(xd, yd, 1);
    picture<float> mask = allocate_picture(xd, yd, 4);
    picture<float> aperture = allocate_picture(xd, yd, 4);
    for (int y = 0; y < yd; y++)
        for (int x = 0; x < xd; x++) {
            bool in = x < 3;
            mask[y][x] = in ? 1.0f : 0.0f;
            aperture[y][x] = x == 5 ? 0.0f : 1.0f;  // the last column is outside
            int swing = (x + y) % 2 ? 10 : -10;
            frame[y][x] = static_cast<unsigned char>(x == 5 ? 255 : (in ? 100 : 50) + swing);
        }
    region_stats s = frame_stats(frame, mask, aperture, xd, yd);
    EXPECT_DOUBLE_EQ(s.mean_in, 100.0);
    EXPECT_DOUBLE_EQ(s.mean_out, 50.0);
    EXPECT_DOUBLE_EQ(s.sd_in, 10.0);
    EXPECT_DOUBLE_EQ(s.sd_out, 10.0);
    EXPECT_DOUBLE_EQ(s.cue, 5.0);
}

TEST(StimulusNames, CarryTheParameters) {
    stimulus_parameters p;
    ASSERT_TRUE(parse_stimulus_name("some/dir/stima-3-6-0-1.00-0--5/", "stima", &p));
    EXPECT_EQ(p.expt_no, 3);
    EXPECT_EQ(p.regions, 6);
    EXPECT_EQ(p.static2, 0);
    EXPECT_FLOAT_EQ(p.speed, 1.0f);
    EXPECT_EQ(p.offset1, 0);
    EXPECT_EQ(p.offset2, -5);
    ASSERT_TRUE(parse_stimulus_name("stimb-1-8-1-0.50-10-20", "stimb", &p));
    EXPECT_FLOAT_EQ(p.speed, 0.5f);
    EXPECT_EQ(p.offset2, 20);
    for (const char* bad : {"stima-0-6-0-1.00-0", "stima-0-6-0-1.00-0-0x", "stimb-0-6-0-1.00-0-0", "movie"})
        EXPECT_FALSE(parse_stimulus_name(bad, "stima", &p)) << bad;
}

}  // namespace
