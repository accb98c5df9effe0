// The design checked against the TR: a block as a whole number of TRs or
// not, the A/B cycle against the usual high-pass cutoffs, and the timing
// page drawing the convolved design beside the blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser.h"
#include "child.h"
#include "design.h"
#include "html.h"

namespace {

// Passes of A then B blocks of `block` seconds from 0.017 s.
run_onsets blocks_of(double block, int passes) {
    run_onsets r;
    r.conditions = {{"A", {}, {}}, {"B", {}, {}}};
    for (int p = 0; p < passes; p++)
        for (int k = 0; k < 2; k++) {
            r.conditions[k].onsets.push_back(0.017 + (2 * p + k) * block);
            r.conditions[k].durations.push_back(block);
        }
    return r;
}

TEST(Design, SaysWhetherABlockIsWholeTrsAndWhichCutoffRemovesTheCycle) {
    struct design_case {
        double block, tr;
        double trs;
        bool whole;
        std::vector<std::string> removed_by;
        const char* said;
    };
    const design_case cases[] = {
        {30, 2.0, 15, true, {}, "The A/B cycle of 60 s survives the usual high-pass cutoffs (SPM's 128 s, FSL's 100 s "
                                "and nilearn's 100 s); a cutoff of 60 s or shorter would remove it."},
        {30, 2.5, 12, true, {}, "A block lasts 30.000 s, 12.00 TRs of 2.500 s: a whole number"},
        {30, 2.4, 12.5, false, {}, "12.50 TRs of 2.400 s: not a whole number, so blocks start at different points"},
        // Within a hundredth of a TR: a frame's rounding is no fault.
        {30.016, 2.0, 15.008, true, {}, "a whole number"},
        {60, 2.0, 30, true, {"FSL's 100 s", "nilearn's 100 s"},
         "The A/B cycle of 120 s is removed by FSL's 100 s and nilearn's 100 s high-pass cutoffs: set a cutoff "
         "longer than 120 s."},
        {64, 2.0, 32, true, {"SPM's 128 s", "FSL's 100 s", "nilearn's 100 s"}, "is removed by SPM's 128 s, FSL's"},
    };
    for (const design_case& c : cases) {
        design_check d = check_design(blocks_of(c.block, 2), c.tr);
        EXPECT_DOUBLE_EQ(d.block, c.block);
        EXPECT_NEAR(d.trs_per_block, c.trs, 1e-9) << c.block << " / " << c.tr;
        EXPECT_EQ(d.whole, c.whole) << c.block << " / " << c.tr;
        EXPECT_EQ(d.removed_by, c.removed_by) << c.block;
        EXPECT_NE(design_words(d).find(c.said), std::string::npos) << design_words(d);
    }
    // A block cut short by a pause or the run's end does not set the length.
    run_onsets cut = blocks_of(30, 2);
    cut.conditions[0].durations.back() = 7.5;
    EXPECT_DOUBLE_EQ(check_design(cut, 2.0).block, 30.0);
    EXPECT_EQ(design_words(check_design(cut, 0)), "") << "no TR, nothing to say";
}

child_result inspect(const std::vector<std::string>& args, const std::string& cwd, std::string* err) {
    std::vector<std::string> argv{INSPECT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, "", err);
}

// Two passes of 30 s blocks at 60 Hz, with pulses every 2 s from the start.
std::string two_passes_log() {
    std::string log = "onset\tevent\tmovie\tframe\tinterval\tmissed\n";
    int next_pulse = 0;
    for (int k = 0; k < 7200; k++) {
        double at = k / 60.0;
        while (next_pulse * 2.0 <= at && next_pulse < 60) log += format("%.6f\ttrigger\tn/a\tn/a\tn/a\tn/a\n", 2.0 * next_pulse++);
        char movie = static_cast<int>(at / 30) % 2 ? 'B' : 'A';
        log += k == 0 ? format("%.6f\tswap\t%c\t%d\tn/a\tn/a\n", at, movie, k % 32)
                      : format("%.6f\tswap\t%c\t%d\t%.6f\t0\n", at, movie, k % 32, 1 / 60.0);
    }
    return log;
}

// The page says what the design check found and draws A, B and A - B
// beside the blocks; --tr overrides the measured TR.
TEST(Design, TheTimingPageDrawsTheConvolvedDesign) {
    scratch_dir dir;
    write_file(dir / "run_frames.tsv", two_passes_log());
    std::string err;
    child_result r = inspect({"--timing", dir / "run_frames.tsv"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    EXPECT_NE(r.out.find("A block lasts 30.000 s, 15.00 TRs of 2.000 s: a whole number"), std::string::npos) << r.out;
    std::string page = read_file(dir / "run_timing.html");
    EXPECT_NE(page.find("<h2>The design</h2>"), std::string::npos);
    EXPECT_NE(page.find("The TR is measured from the trigger pulses."), std::string::npos);

    r = inspect({"--timing", dir / "run_frames.tsv", "--tr", "2.4"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << err;
    EXPECT_NE(r.out.find("12.50 TRs of 2.400 s: not a whole number"), std::string::npos) << r.out;
    page = read_file(dir / "run_timing.html");
    EXPECT_NE(page.find("The TR is given with --tr."), std::string::npos);

    if (!browser_present()) return;
    browser_result b = open_in_browser(dir / "run_timing.html");
    ASSERT_EQ(b.status, 0);
    EXPECT_TRUE(b.console.empty()) << b.console.front();
    std::vector<page_figure> figures = figures_of(b.dom);
    const page_figure* design = nullptr;
    for (const page_figure& f : figures)
        if (f.caption.rfind("A, B and A - B convolved", 0) == 0) design = &f;
    ASSERT_NE(design, nullptr);
    for (const char* t : {"The design convolved with the canonical response, sampled at the TR",
                          "time from the start of the run (s)", "regressor", "blocks (A up, B down)", "A - B"})
        EXPECT_NE(design->alt.find(t), std::string::npos) << "the design figure lacks " << t;
    EXPECT_NE(design->caption.find("sampled at the start of each of 50 volumes of 2.400 s"), std::string::npos)
        << design->caption;
}

}  // namespace
