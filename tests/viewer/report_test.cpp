// The report on real movie pairs made by the synthesis, and on a synthetic
// movie with a known brightness step: the luminance cue must be found where
// it is and not where it is not, and the motion map must separate regions
// that differ only in motion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child.h"
#include "decode.h"
#include "report.h"
#include "vexdrift.h"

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

    // Runs the report on one pair with its pictures in a fresh directory.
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

    const std::string& tail = pair_for(GetParam());
    grey_image map = read_png(out / ("stima" + tail + "-motion.png"));
    EXPECT_EQ(map.width, 250);
    EXPECT_EQ(map.height, 250);
    EXPECT_GT(read_png(out / ("stimb" + tail + "-cue.png")).width, 32 * 8);
}

INSTANTIATE_TEST_SUITE_P(Experiments, MotionDefined, ::testing::Values("0", "1", "2", "0 6 1"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return "args_" + name;
                         });

TEST_F(Report, FindsTheBrightnessRingsOfTheContrastExperiment) {
    scratch_dir out;
    summary s = report_on("3 6 0 1 40 40", out);
    EXPECT_LT(std::fabs(s.cue_a), cue_threshold);
    EXPECT_GT(s.motion_a, clear_contrast);
    // Movie B: the bright surface inside the rings, both turning together.
    EXPECT_GT(s.cue_b, clear_contrast);
    EXPECT_LT(std::fabs(s.motion_b), cue_threshold);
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
