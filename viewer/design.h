// The design checked against the scanner: whether a block is a whole
// number of TRs, whether the A/B cycle survives the usual high-pass
// filters, and the blocks convolved with the canonical response, sampled
// at the TR, as the timing page draws them.
#pragma once

#include <string>
#include <vector>

#include "onsets.h"

// The usual high-pass cutoffs: periods longer than these are filtered out.
struct high_pass_cutoff {
    const char* who;
    double seconds;
};
constexpr high_pass_cutoff usual_cutoffs[] = {{"SPM", 128.0}, {"FSL", 100.0}, {"nilearn", 100.0}};

// A block is a whole number of TRs when it is within this share of a TR of one.
constexpr double whole_tr_tolerance = 0.01;

struct design_check {
    double block = 0;        // s, the median of the A and B rows' durations
    double tr = 0;           // s
    double trs_per_block = 0;
    bool whole = false;
    double cycle = 0;        // s, a block of A and one of B
    std::vector<std::string> removed_by;  // the usual cutoffs at or below the cycle
};
// From a run's A and B conditions and the TR.
design_check check_design(const run_onsets& run, double tr);

// What the check says, in sentences.
std::string design_words(const design_check& d);

// The timing page's section: the sentences, and the figure of A, B and
// A-B convolved and sampled at the TR beside the blocks, over `volumes`
// volumes (0: to the end of the last block). Without a TR it says how to
// give one.
std::string design_section(const run_onsets& run, double tr, int volumes, const std::string& tr_source);
