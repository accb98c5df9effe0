// A methods paragraph from a session's logs: what a lab pastes into a
// paper and edits. Every number comes from the runs' sidecars and events
// files; a value none of them recorded is said to be not recorded. Across
// runs a value is given once when all agree, else as its range, and counts
// as totals.
#pragma once

#include <string>
#include <vector>

#include "run_sidecar.h"
#include "timing_log.h"

struct methods_run {
    std::string stem;
    run_sidecar sidecar;  // an empty path when the run has none
    std::vector<block_event> events;
};

// The paragraph, as Markdown (one paragraph, no heading).
std::string methods_paragraph(const std::vector<methods_run>& runs);

// vexdrift-inspect --methods PATH: the runs under PATH as --onsets finds
// them; prints the paragraph. Returns the exit status.
int run_methods_command(const char* path);
