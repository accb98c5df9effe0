// The display options' pure parts: visual angle, gamma tables (reading,
// refusing, packing through them), the refresh decision, and the options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "child.h"
#include "pictures.h"
#include "run/present/display_check.h"
#include "run/options/options.h"
#include "stimulus/display.h"
#include "stimulus/stimulus.h"

namespace {

// Each case's expected degrees equal 2·atan(size / (2·distance)) in degrees; for 30 at 30 that is
// 2·atan(0.5) = 53.130°, and a size of 0 gives 0.
TEST(VisualAngle, IsTwiceTheArcTangentOfHalfTheSizeOverTheDistance) {
    const struct {
        double size, distance, degrees;
    } cases[] = {
        // 1 cm at 57.3 cm is the textbook degree.
        {1, 57.29577951308232, 0.9999746163748519},
        {0.5, 57, 0.5025913344179},
        // A 40 cm wide screen at 57 cm: about 1 degree per cm in the middle,
        // less towards the edges.
        {40, 57, 38.66961707565282},
        {10, 100, 5.724810452223496},
        // Size and distance equal: 2 atan(1/2).
        {30, 30, 53.13010235415598},
        {0, 57, 0},
    };
    // The tolerance of 1e-12 degrees allows only rounding differences, so any other formula, or
    // one working in radians, fails every case but the zero one.
    for (const auto& c : cases) {
        // The size and distance are added to any failure message, since the loop checks several
        // cases under one test.
        SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.distance));
        EXPECT_NEAR(visual_angle_degrees(c.size, c.distance), c.degrees, 1e-12);
    }
    // Metres or centimetres alike: only the ratio counts.
    EXPECT_NEAR(visual_angle_degrees(0.4, 0.57), visual_angle_degrees(40, 57), 1e-12);
    // With no screen geometry given, the aperture's diameter is expected to be 250 pixels.
    EXPECT_EQ(aperture_diameter_pixels(), 250.0);
}

// Builds one level per line from `from` to `to` inclusive, each followed by a newline, then
// appends `extra` unchanged; lines(0, 254) gives 255 lines, one short of a full table.
std::string lines(int from, int to, const std::string& extra = "") {
    std::string text;
    for (int i = from; i <= to; i++) text += std::to_string(i) + "\n";
    return text + extra;
}

// Every case must be refused, and the refusal must be one line of printable ASCII that contains
// the expected reason.
TEST(GammaTable, IsRefusedWithTheLineAndTheReason) {
    scratch_dir dir;
    const struct {
        const char* name;
        // When `contents` is empty, `argument` is passed to read_gamma as it stands, so it can be
        // an exponent, a missing path or the empty string.
        std::string contents;  // written to a file named by the case; empty: the argument itself
        std::string argument;
        std::string refusal;
    } cases[] = {
        {"255 lines", lines(0, 254), "", "line 256: 255 levels, not 256"},
        {"257 lines", lines(0, 256), "", "line 257: 256 is not a whole level from 0 to 255"},
        {"257 levels", lines(0, 255, "0\n"), "", "line 257: more than 256 levels"},
        {"a fraction", lines(0, 99) + "256.5\n" + lines(101, 255), "", "line 101: 256.5 is not a whole level from 0 to 255"},
        {"a negative level", "-1\n" + lines(1, 255), "", "line 1: -1 is not a whole level from 0 to 255"},
        {"letters", lines(0, 9) + "ten\n" + lines(11, 255), "", "line 11: \"ten\" is not a number"},
        {"hexadecimal", lines(0, 9) + "0x0a\n" + lines(11, 255), "", "line 11: \"0x0a\" is not a number"},
        {"a blank line inside", lines(0, 9) + "\n" + lines(10, 255), "", "line 11: empty"},
        {"exponent 0", "", "0", "--gamma exponent 0: must be above 0"},
        {"exponent -1", "", "-1", "--gamma exponent -1: must be above 0"},
        {"no such file", "", "/nonexistent/gamma.txt", "/nonexistent/gamma.txt: No such file or directory"},
        {"empty", "", "", "--gamma wants a file of 256 levels or an exponent"},
        // What the line holds is shown escaped: a NUL cut the message short,
        // escape sequences and binary bytes went raw to the terminal.
        {"a NUL byte", lines(0, 4) + std::string("1\0 2\n", 5) + lines(6, 255), "", "line 6: \"1\\x00 2\" is not a number"},
        {"binary bytes", lines(0, 4) + "\x1b[2J\xff\xfe\\\n" + lines(6, 255), "",
         "line 6: \"\\x1b[2J\\xff\\xfe\\\\\" is not a number"},
        {"a level too large for a double", lines(0, 4) + "1e309\n" + lines(6, 255), "",
         "line 6: 1e309 is not a whole level from 0 to 255"},
        // A number is an exponent however large or small, never a file name,
        // and one outside a display's range is refused, saying which bound.
        {"exponent 1e309", "", "1e309", "--gamma exponent 1e309: above 5, the largest exponent taken (0.2 to 5)"},
        {"exponent 1e308", "", "1e308", "--gamma exponent 1e308: above 5, the largest exponent taken (0.2 to 5)"},
        {"exponent 1000000", "", "1000000", "--gamma exponent 1000000: above 5, the largest exponent taken"},
        {"exponent 5.01", "", "5.01", "--gamma exponent 5.01: above 5"},
        {"exponent 1e-308", "", "1e-308", "--gamma exponent 1e-308: below 0.2, the smallest exponent taken (0.2 to 5)"},
        {"exponent 1e-320", "", "1e-320", "--gamma exponent 1e-320: below 0.2, the smallest exponent taken"},
        {"exponent 0.000001", "", "0.000001", "--gamma exponent 0.000001: below 0.2"},
        {"exponent 0.199", "", "0.199", "--gamma exponent 0.199: below 0.2"},
        {"exponent -1e309", "", "-1e309", "--gamma exponent -1e309: must be above 0"},
        {"exponent -1e-320", "", "-1e-320", "--gamma exponent -1e-320: must be above 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string argument = c.argument;
        // A case with contents gets a file in the scratch directory named after the case, and that
        // path becomes the argument.
        if (!c.contents.empty()) {
            argument = dir / c.name;
            write_file(argument, c.contents);
        }
        // The same call takes either a file path or a number, so this one entry point covers both
        // tables read from a file and tables built from an exponent.
        gamma_reading r = read_gamma(argument);
        EXPECT_FALSE(r.ok);
        // Only a substring is required, so extra context such as the file path before "line N"
        // does not break the match.
        EXPECT_NE(r.refusal.find(c.refusal), std::string::npos) << r.refusal;
        // The refusal must fit on one line even when the offending line held a NUL or escape
        // bytes.
        EXPECT_EQ(r.refusal.find('\n'), std::string::npos) << r.refusal;
        // Each byte must be printable ASCII, from 0x20 to 0x7e, so raw control or high bytes from
        // the file never reach the message.
        for (unsigned char ch : r.refusal) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << r.refusal;
    }
}

// A directory and a FIFO are created in the scratch directory, and read_gamma must name each kind
// instead of trying to read levels from it.
TEST(GammaTable, RefusesADirectoryAndAFifoWithoutReadingThem) {
    scratch_dir dir;
    ASSERT_EQ(mkdir((dir / "table").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    // A FIFO with no writer would block a plain open for ever: the child
    // shows it returns.
    for (const auto& [name, kind] : {std::pair<const char*, const char*>{"table", "a directory"}, {"pipe", "a FIFO"}}) {
        SCOPED_TRACE(name);
        // The refusal is printed in a child process, so that a read_gamma that blocked on the FIFO
        // would fail only the child's `returned` check and not hang the whole test binary.
        child_result r = run_child([&] { printf("%s\n", read_gamma(dir / name).refusal.c_str()); });
        EXPECT_TRUE(r.returned);
        // The expected message has the form "--gamma PATH: KIND, not a file of 256 levels",
        // followed by the newline the child's printf adds.
        EXPECT_EQ(r.out, "--gamma " + dir / name + ": " + kind + ", not a file of 256 levels\n");
    }
}

TEST(GammaTable, FromAFileOrAnExponent) {
    scratch_dir dir;
    // A calibration with a raised black level, written as a photometer
    // program might: spaces, CR LF, a last line without its newline.
    std::string calibration;
    // Level i maps to 20 + i·235/255 in integer arithmetic: i = 0 gives 20, i = 128 gives 20 +
    // 30080/255 = 20 + 117 = 137, and i = 255 gives 255. Each line has a leading space and a CR
    // LF, except the last line, which has no line ending at all.
    for (int i = 0; i < 256; i++) calibration += " " + std::to_string(20 + i * 235 / 255) + (i < 255 ? "\r\n" : "");
    write_file(dir / "calibration.txt", calibration);
    // Two blank lines after the last level are accepted here, unlike a blank line among the
    // levels, which is refused as "empty".
    write_file(dir / "identity.txt", lines(0, 255, "\n\n"));
    std::string falling = lines(0, 255);
    // The first "\n101\n" is the line for level 101; replacing it with "\n99\n" keeps 256 lines
    // but makes level 101 darker than level 100, which must only produce a warning.
    falling.replace(falling.find("\n101\n"), 5, "\n99\n");
    write_file(dir / "falling.txt", falling);

    const struct {
        std::string argument;
        std::vector<std::pair<int, int>> levels;  // input level, level shown
        std::string source;
        bool warned;
    } cases[] = {
        {dir / "calibration.txt", {{0, 20}, {128, 137}, {255, 255}}, dir / "calibration.txt", false},
        {dir / "identity.txt", {{0, 0}, {1, 1}, {128, 128}, {255, 255}}, dir / "identity.txt", false},
        {"2.2", {{0, 0}, {1, 21}, {64, 136}, {128, 186}, {254, 255}, {255, 255}}, "exponent 2.2", false},
        {"1", {{0, 0}, {77, 77}, {255, 255}}, "exponent 1", false},
        // The bounds themselves are taken.
        {"0.2", {{0, 0}, {1, 0}, {255, 255}}, "exponent 0.2", false},
        {"5", {{0, 0}, {1, 84}, {255, 255}}, "exponent 5", false},
        {dir / "falling.txt", {{100, 100}, {101, 99}}, dir / "falling.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        gamma_reading r = read_gamma(c.argument);
        ASSERT_TRUE(r.ok) << r.refusal;
        // Only the sampled input levels are checked, each against table.level indexed by input
        // level.
        for (auto [in, out] : c.levels) EXPECT_EQ(r.table.level[in], out) << "level " << in;
        EXPECT_EQ(r.table.source, c.source);
        // Exactly one warning is expected for the falling table, and none for any other case.
        EXPECT_EQ(r.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_NE(r.warnings[0].find("falls from 100 at input level 100 to 99 at 101"), std::string::npos);
        }
    }
    // The checksum is that of the table written one level a line:
    // `sha256sum` of such a file, whatever form the table came in.
    const char* identity_sha256 = "41ea07541aac87524737b5c3c09ca137cd1d84c3483f0cb24da4656b157c9b40";
    // A table read from a file and the same table built from exponent 1 must give the same
    // checksum, so the checksum depends only on the 256 levels and not on where they came from.
    EXPECT_EQ(read_gamma(dir / "identity.txt").table.checksum, identity_sha256);
    EXPECT_EQ(read_gamma("1").table.checksum, identity_sha256);
    EXPECT_NE(read_gamma("2.2").table.checksum, identity_sha256);
}

TEST(GammaTable, IsAppliedOnceWhenTheDisplayFramesArePacked) {
    gamma_reading r = read_gamma("0.5");
    ASSERT_TRUE(r.ok);
    // Exponent 0.5 maps x to 255·(x/255)², and input 0 is then overridden to 7, so a fixation
    // square drawn in black shows up as 7.
    r.table.level[0] = 7;  // a raised black: the fixation square shows it
    // The movie has two 10×10 frames, and pixel (i, j) of frame k is set to k·100 + j·10 + i, so
    // every pixel value from 0 to 199 is distinct.
    test_sequence<unsigned char> movie(10, 10, 2, 0);
    for (int k = 0; k < 2; k++)
        for (int j = 0; j < 10; j++)
            for (int i = 0; i < 10; i++) movie.frames[k].at(i, j) = static_cast<unsigned char>(k * 100 + j * 10 + i);
    frame_table table = allocate_frame_table(10, 10, 2);
    // The level table is global state that charseq_longseq reads while packing, so it is set just
    // for this call and cleared straight after.
    set_display_levels(&r.table);
    charseq_longseq(movie.get(), table, 10, 10, 2);
    // Clearing the table restores identity output, which the shown_level checks below rely on and
    // which later tests need.
    set_display_levels(nullptr);
    for (int k = 0; k < 2; k++)
        for (int j = 0; j < 10; j++)
            for (int i = 0; i < 10; i++) {
                // The central 6×6 block, where i and j both run from 2 to 7, is expected at the
                // table's black level instead of the movie's pixel.
                bool square = i >= 2 && i < 8 && j >= 2 && j < 8;
                int level = square ? 7 : r.table.level[k * 100 + j * 10 + i];
                // Each packed word is expected to be the shown level times 65793; the raised black
                // level 7, for example, gives 460551.
                ASSERT_EQ(table[k][j * 10 + i], static_cast<display_word>(level) * 65793u) << k << " " << i << "," << j;
            }
    // The movie itself is left as it was.
    EXPECT_EQ(movie.frames[1].at(9, 9), 199);
    // The frame count passed here must match the 2 frames allocated earlier.
    free_frame_table(table, 2);
    // With no table set, shown_level passes each level through unchanged.
    EXPECT_EQ(shown_level(0), 0);
    EXPECT_EQ(shown_level(200), 200);
}

// Swap intervals in nanoseconds: `n` of each given value in turn.
std::vector<long long> intervals(std::vector<double> ms, int n = 120) {
    std::vector<long long> out;
    // Values cycle through `ms` and are rounded to whole nanoseconds: 1000/60 ms becomes 16666667
    // ns.
    for (int k = 0; k < n; k++) out.push_back(std::llround(ms[k % ms.size()] * 1e6));
    return out;
}

// Rates are judged against the nominal rate the movies were made for. 59.94 Hz is 0.1% off and
// passes, while 60.7 Hz is 1.17% off and is reported as "1.2 % fast".
TEST(RefreshCheck, WarnsWhenTheRateIsOffByMoreThanOnePercentOrTheIntervalsAreUneven) {
    const struct {
        const char* name;
        std::vector<long long> intervals;
        double nominal;
        double rate;
        bool off_rate, uneven;
        std::string warning;  // part of it; empty: none
    } cases[] = {
        {"60.0 Hz", intervals({1000.0 / 60}), 60, 60.0, false, false, ""},
        {"59.94 Hz, 0.1 % slow", intervals({1000.0 / 59.94}), 60, 59.94, false, false, ""},
        {"75 Hz", intervals({1000.0 / 75}), 60, 75.0, true, false, "they will run 25.0 % fast"},
        {"120 Hz", intervals({1000.0 / 120}), 60, 120.0, true, false, "they will run 100.0 % fast"},
        {"50 Hz", intervals({20.0}), 60, 50.0, true, false, "they will run 16.7 % slow"},
        {"75 Hz made for 75", intervals({1000.0 / 75}), 75, 75.0, false, false, ""},
        {"60.7 Hz, just over 1 %", intervals({1000.0 / 60.7}), 60, 60.7, true, false, "1.2 % fast"},
        {"jittery around 60 Hz", intervals({14.6667, 18.6667}), 60, 60.0, false, true, "vary by 2.008 ms (sd)"},
        {"one late swap in 120", [] {
             // 119 intervals of 16.667 ms plus one of 33.333 ms average 16.806 ms, which is 59.50
             // Hz. That is under 1% off, so only the unevenness is flagged.
             auto v = intervals({1000.0 / 60}, 119);
             v.push_back(std::llround(2e9 / 60));
             return v;
         }(),
         60, 59.5, false, true, "frames come unevenly"},
        {"slightly uneven", intervals({16.0, 17.3333}), 60, 60.0, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        refresh_verdict v = judge_refresh(c.intervals, c.nominal);
        // The verdict records how many intervals it was judged on.
        EXPECT_EQ(v.intervals, static_cast<int>(c.intervals.size()));
        EXPECT_NEAR(v.rate_hz, c.rate, 0.01);
        EXPECT_EQ(v.off_rate, c.off_rate);
        EXPECT_EQ(v.uneven, c.uneven);
        EXPECT_EQ(v.fine(), !c.off_rate && !c.uneven);
        std::string warning = refresh_warning(v, c.nominal);
        if (c.warning.empty()) {
            EXPECT_EQ(warning, "");
        } else {
            EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
        }
    }
    // With no intervals at all the verdict must not count as fine, and the warning must say the
    // rate could not be measured.
    refresh_verdict none = judge_refresh({}, 60);
    EXPECT_FALSE(none.fine());
    EXPECT_NE(refresh_warning(none, 60).find("could not be measured"), std::string::npos);
    EXPECT_EQ(refresh_report(judge_refresh(intervals({1000.0 / 60}), 60), 60, ""),
              "refresh measured on 120 swap intervals of the waiting screen: 60.000 Hz (interval 16.667 ms, sd 0.000 "
              "ms); the movies are made for 60 Hz");
    // A non-empty note is placed in parentheses after the interval count in the report; with an
    // empty note, as in the previous report, no parentheses appear.
    EXPECT_EQ(refresh_report(judge_refresh(intervals({20.0}, 31), 50), 50, "the start came first"),
              "refresh measured on 31 swap intervals (the start came first) of the waiting screen: 50.000 Hz (interval "
              "20.000 ms, sd 0.000 ms); the movies are made for 50 Hz");
}

// Each case ends with the positional "0", and a refused case must return an error whose message
// starts with the expected text.
TEST(DisplayOptions, AreReadOrRefusedWithOneLine) {
    const struct {
        std::vector<std::string> args;
        std::string error;  // empty: taken
    } cases[] = {
        {{"--fullscreen", "--mirror", "hv", "0"}, ""},
        {{"--mirror", "x", "0"}, "--mirror wants h, v or hv"},
        {{"--mirror", "vh", "0"}, "--mirror wants h, v or hv"},
        {{"--refresh", "59.94", "--strict-display", "0"}, ""},
        {{"--refresh", "0", "0"}, "--refresh wants the rate in Hz"},
        {{"--refresh", "-60", "0"}, "--refresh wants the rate in Hz"},
        {{"--screen-size", "40x30", "--distance", "57", "0"}, ""},
        {{"--screen-size", "40.5X30.2", "--distance", "57.5", "0"}, ""},
        {{"--screen-size", "40", "--distance", "57", "0"}, "--screen-size wants the visible picture's WIDTHxHEIGHT"},
        {{"--screen-size", "0x30", "--distance", "57", "0"}, "--screen-size wants"},
        {{"--screen-size", "40x30", "0"}, "--screen-size and --distance go together"},
        {{"--distance", "57", "0"}, "--screen-size and --distance go together"},
        {{"--distance", "far", "--screen-size", "40x30", "0"}, "--distance wants the eye-to-screen distance"},
        {{"--gamma", "2.2", "--realtime", "0"}, ""},
        {{"--gamma", "0", "0"}, "--gamma exponent 0: must be above 0"},
        {{"--aperture-deg", "15", "--screen-size", "40x30", "--distance", "120", "--scale-filter", "linear", "0"}, ""},
        {{"--aperture-deg", "15", "0"}, "--aperture-deg needs --screen-size and --distance"},
        {{"--aperture-deg", "0", "--screen-size", "40x30", "--distance", "120", "0"}, "--aperture-deg wants the aperture's diameter"},
        {{"--aperture-deg", "wide", "0"}, "--aperture-deg wants the aperture's diameter"},
        {{"--scale-filter", "cubic", "0"}, "--scale-filter wants nearest or linear"},
        {{"--scale-filter", "linear", "0"}, "--scale-filter needs --aperture-deg"},
        {{"--scale-filter", "nearest", "--screen-size", "40x30", "--distance", "120", "0"}, "--scale-filter needs --aperture-deg"},
        {{"--aperture-deg", "15", "--screen-size", "40x30", "--distance", "120", "--scale-filter", "nearest", "0"}, ""},
        {{"--photodiode-patch", "tl", "0"}, ""},
        {{"--photodiode-patch", "br:60,5", "0"}, ""},
        {{"--photodiode-patch", "top-left", "0"}, "--photodiode-patch wants CORNER[:PIXELS[,FRAMES]]"},
        {{"--photodiode-patch", "tl:", "0"}, "--photodiode-patch wants"},
        {{"--photodiode-patch", "tl:0", "0"}, "--photodiode-patch wants"},
        {{"--photodiode-patch", "tl:40,", "0"}, "--photodiode-patch wants"},
        {{"--photodiode-patch", "tl:40,0", "0"}, "--photodiode-patch wants"},
        {{"--photodiode-patch", "tl:40x3", "0"}, "--photodiode-patch wants"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"vexdrift"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The argv pointers point into the strings held in `args`, so `args` must stay alive and
        // unchanged while parse_options uses them.
        for (std::string& a : args) argv.push_back(a.data());
        SCOPED_TRACE(args[1]);
        // Every case must give the same result for both program kinds.
        for (program_kind kind : {program_kind::vexdrift, program_kind::vexdrift2}) {
            run_options o;
            option_outcome r = parse_options(static_cast<int>(argv.size()), argv.data(), kind, o);
            if (c.error.empty()) {
                EXPECT_EQ(r.action, option_outcome::run) << r.message;
                // Each accepted case is expected to leave two positional entries.
                EXPECT_EQ(r.positional.size(), 2u);
            } else {
                EXPECT_EQ(r.action, option_outcome::error);
                // rfind(prefix, 0) returns 0 only when the message starts with the prefix.
                EXPECT_EQ(r.message.rfind(c.error, 0), 0u) << r.message;
            }
        }
    }
    // What the sizes are taken as.
    std::vector<std::string> args{"vexdrift", "--screen-size", "40.5x30", "--distance", "57", "--refresh", "75", "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    run_options o;
    parse_options(static_cast<int>(argv.size()), argv.data(), program_kind::vexdrift, o);
    EXPECT_EQ(o.screen_width_cm, 40.5);
    EXPECT_EQ(o.screen_height_cm, 30);
    EXPECT_EQ(o.distance_cm, 57);
    EXPECT_EQ(o.refresh_hz, 75);
    // With --refresh given the refresh check is expected to be on, and a default-constructed
    // run_options is expected to have it off.
    EXPECT_TRUE(refresh_check_on(o));
    EXPECT_FALSE(refresh_check_on(run_options()));
    // The patch's corner, side and frames as taken.
    std::vector<std::string> patch_args{"vexdrift", "--photodiode-patch", "br:60,5", "0"};
    std::vector<char*> patch_argv;
    for (std::string& a : patch_args) patch_argv.push_back(a.data());
    run_options p;
    parse_options(static_cast<int>(patch_argv.size()), patch_argv.data(), program_kind::vexdrift, p);
    // patch_corner is an index into patch_corner_names, so "br" must map back to the same name.
    EXPECT_STREQ(patch_corner_names[p.patch_corner], "br");
    EXPECT_EQ(p.patch_pixels, 60);
    EXPECT_EQ(p.patch_frames, 5);
}

// Sizes in degrees with the picture scaled: the factor that makes the
// aperture span the degrees asked gives back those degrees through the
// same routine, and a geometry no room has is doubted.
TEST(VisualAngle, ScaleForTheDegreesAskedGivesThemBack) {
    // For each requested size, the factor is computed for a 40 cm wide screen seen at 120 cm
    // across 1024 columns, and is then fed back through sizes_seen with the same geometry.
    for (double degrees : {5.0, 7.45, 15.0, 30.0}) {
        double f = scale_for_aperture(degrees, 40, 120, 1024);
        EXPECT_NEAR(sizes_seen(40, 120, 1024, f).aperture_degrees, degrees, 1e-9) << degrees;
        // The fixation mark scales with it.
        EXPECT_DOUBLE_EQ(sizes_seen(40, 120, 1024, f).fixation_pixels, sizes_seen(40, 120, 1024).fixation_pixels * f);
    }
    const struct {
        double width, height, distance;
        // A column count of 0, as in the case at 20 cm, is expected to produce no doubts.
        long columns;
        std::vector<std::string> starts;  // the doubts' beginnings, in order
    } cases[] = {
        {40, 30, 57, 1024, {}},
        {40, 30, 12, 1024, {"a viewing distance of 12 cm"}},
        {40, 30, 1500, 1024, {"a viewing distance of 1500 cm"}},
        {400, 300, 57, 1024, {"a screen of 400 x 300 cm", "400 cm across 1024 pixels"}},
        {4, 3, 57, 1024, {"4 cm across 1024 pixels"}},
        {40, 30, 20, 0, {}},
        {40, 30, 1000, 1024, {}},
    };
    for (const auto& c : cases) {
        // Doubts must come in the listed order, each starting with the given text. Among these
        // cases 12 cm and 1500 cm are doubted while 20, 57 and 1000 cm are not.
        std::vector<std::string> doubts = geometry_doubts(c.width, c.height, c.distance, c.columns);
        ASSERT_EQ(doubts.size(), c.starts.size()) << c.width << " " << c.distance;
        for (size_t k = 0; k < doubts.size(); k++) EXPECT_EQ(doubts[k].rfind(c.starts[k], 0), 0u) << doubts[k];
    }
}

}  // namespace
