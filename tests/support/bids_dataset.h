// A BIDS dataset of one run, laid out as analysts keep one, and the BIDS
// validator's verdict on it: the run log's events file and sidecar must
// pass it whichever test made them.
#pragma once

#include <string>

#include "child.h"

struct bids_run {
    scratch_dir data;
    std::string events_path;  // the run's events file in the dataset
};

// Writes the dataset: the events file and sidecar of sub-01's task "x",
// the two stimulus descriptors they name under stimuli/, and a bold image
// of 170 volumes of 2 s.
void lay_out_bids_run(bids_run& run, const std::string& events, const std::string& sidecar);

// Runs the BIDS validator on the dataset and expects it to find no error.
void expect_bids_valid(const bids_run& run);
