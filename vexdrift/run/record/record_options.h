// The records' options: a run log next to a prefix, or a run in a BIDS
// dataset and the labels that name it there.
#pragma once

#include <string>

#include "run/option_table.h"
#include "run/record/bids_dataset.h"
#include "run/record/markers.h"

struct record_options {
    std::string log_prefix;  // empty: no log
    bids_run_names bids;     // dir empty: no dataset
    bool allow_new_label = false;  // a label or run index beside a near one is meant
    marker_settings markers; // port empty: no markers sent
};

const option_table<record_options>& record_option_table();

// Options that only mean something beside others: the fault, or empty.
std::string record_combination_fault(const record_options& o);

// Whether the run is logged, next to PREFIX (--log) or into a dataset (--bids).
bool logs_the_run(const record_options& o);
