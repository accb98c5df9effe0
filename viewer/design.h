// The design checked against the scanner: whether a block is a whole
// number of TRs, whether the A/B cycle survives the usual high-pass
// filters, and the blocks convolved with the canonical response, sampled
// at the TR, as the timing page draws them.
#pragma once

#include <string>
#include <vector>

#include "onsets.h"
#include "run/design_check.h"

// From a run's A and B conditions and the TR: the block is the median of
// the A and B rows' durations.
design_check check_design(const run_onsets& run, double tr);

// The timing page's section: the sentences, and the figure of A, B and
// A-B convolved and sampled at the TR beside the blocks, over `volumes`
// volumes (0: to the end of the last block). Without a TR it says how to
// give one.
std::string design_section(const run_onsets& run, double tr, int volumes, const std::string& tr_source);
