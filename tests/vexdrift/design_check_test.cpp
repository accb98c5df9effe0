// With the TR stated, the program says before the run starts whether its
// 30 s blocks are a whole number of TRs and whether the A/B cycle survives
// the usual high-pass cutoffs: through the real program's standard error,
// in a directory and environment of the test's own, without a display (the
// start ends at the window, after the line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"

#ifdef VEXDRIFT_PROGRAM
namespace {

struct started {
    std::string out, err;
};

started start(const scratch_dir& dir, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"/usr/bin/env",
                                  "-u",
                                  "DISPLAY",
                                  "-u",
                                  "WAYLAND_DISPLAY",
                                  "HOME=" + (dir / "home"),
                                  "XDG_CONFIG_HOME=" + (dir / "xdg"),
                                  "VEXDRIFT_SYSCONFDIR=" + (dir / "etc"),
                                  VEXDRIFT_PROGRAM,
                                  "--no-config"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("0");
    started s;
    s.out = run_program(argv, dir.path(), "", &s.err).out;
    return s;
}

// The line the check gives, or "" without one.
std::string design_line(const std::string& err) {
    for (const std::string& line : lines_of(err))
        if (line.rfind("vexdrift: A block lasts", 0) == 0) return line;
    return "";
}

TEST(StartDesignCheck, SaysWhetherTheBlocksSuitTheStatedTr) {
    const std::string survives = "The A/B cycle of 60 s survives the usual high-pass cutoffs (SPM's 128 s, FSL's "
                                 "100 s and nilearn's 100 s); a cutoff of 60 s or shorter would remove it.";
    struct tr_case {
        std::vector<std::string> options;
        const char* said;  // "" for no line
    };
    const tr_case cases[] = {
        {{"--trigger", "5", "--tr", "2"}, "A block lasts 30.000 s, 15.00 TRs of 2.000 s: a whole number, so every "
                                          "block starts at the same point of a volume."},
        {{"--trigger", "5", "--tr", "1.5"}, "20.00 TRs of 1.500 s: a whole number"},
        {{"--trigger", "5", "--tr", "2.4"}, "12.50 TRs of 2.400 s: not a whole number, so blocks start at different "
                                            "points of a volume."},
        {{"--trigger", "5", "--tr", "0.7"}, "42.86 TRs of 0.700 s: not a whole number"},
        // Within a hundredth of a TR of a whole number, and just beyond.
        {{"--trigger", "5", "--tr", "2.001"}, "14.99 TRs of 2.001 s: a whole number"},
        {{"--trigger", "5", "--tr", "2.003"}, "14.98 TRs of 2.003 s: not a whole number"},
        // A TR so long that a block is next to no TRs: near zero is no whole number.
        {{"--trigger", "5", "--tr", "3001"}, "0.01 TRs of 3001.000 s: not a whole number"},
        // A rehearsal with the TR stated too.
        {{"--simulate-scanner", "2.5", "--tr", "2.5"}, "12.00 TRs of 2.500 s: a whole number"},
        // Without --tr nothing is judged, whatever else knows a TR.
        {{"--trigger", "5"}, ""},
        {{"--simulate-scanner", "2"}, ""},
    };
    for (const tr_case& c : cases) {
        std::string given;
        for (const std::string& o : c.options) given += o + " ";
        SCOPED_TRACE(given);
        scratch_dir dir;
        started s = start(dir, c.options);
        std::string line = design_line(s.err);
        if (*c.said == '\0') {
            EXPECT_EQ(line, "") << s.err;
            continue;
        }
        EXPECT_NE(line.find(c.said), std::string::npos) << s.err;
        EXPECT_NE(line.find(survives), std::string::npos) << line;
        // One line, said once, before the run.
        EXPECT_EQ(s.err.find("A block lasts"), s.err.rfind("A block lasts")) << s.err;
    }
}

// The console output stays as it is without the option: the line goes to
// standard error only.
TEST(StartDesignCheck, TheConsoleOutputIsTheSameWithTheTrStated) {
    scratch_dir with_tr, without;
    started stated = start(with_tr, {"--trigger", "5", "--tr", "2.4"});
    started plain = start(without, {"--trigger", "5"});
    ASSERT_NE(design_line(stated.err), "");
    EXPECT_EQ(stated.out.find("A block lasts"), std::string::npos) << stated.out;
    EXPECT_EQ(stated.out, plain.out);
}

}  // namespace
#endif
