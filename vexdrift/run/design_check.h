// A block's length checked against the scanner's TR: whether a block is a
// whole number of TRs, and whether the A/B cycle survives the usual
// high-pass filters. Said by the run before it starts and by the
// inspector's timing page, in the same words.
#pragma once

#include <string>
#include <vector>

// A block of the run lasts this long: A, then B, then A again.
constexpr long block_seconds = 30;

// The usual high-pass cutoffs: periods longer than these are filtered out.
struct high_pass_cutoff {
    const char* who;
    double seconds;
};
constexpr high_pass_cutoff usual_cutoffs[] = {{"SPM", 128.0}, {"FSL", 100.0}, {"nilearn", 100.0}};

// A block is a whole number of TRs when it is within this share of a TR of one.
constexpr double whole_tr_tolerance = 0.01;

struct design_check {
    double block = 0;        // s
    double tr = 0;           // s
    double trs_per_block = 0;
    bool whole = false;
    double cycle = 0;        // s, a block of A and one of B
    std::vector<std::string> removed_by;  // the usual cutoffs at or below the cycle
};
// A block of `block` seconds against a TR of `tr`; without both above 0
// nothing is judged.
design_check check_block(double block, double tr);

// What the check says, in sentences; empty without a TR or a block.
std::string design_words(const design_check& d);
