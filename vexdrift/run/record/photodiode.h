// Onsets measured by a light sensor on the screen: a patch in a corner
// lights on the frames that show an event, and the sensor's interface
// types a key (through --input or --serial) when the light rises. Each
// report is matched to the patch onset it answers: the latest one at or
// before it, no more than photodiode_window_ns earlier, and only one report
// per onset. The run log gets a photodiode row per report, the measured
// onset of each row that has one, and the lags' figures.
#pragma once

#include <string>
#include <vector>

#include "run/record/log_format.h"
#include "run/record/run_log.h"

// The matching itself, with no effect but on its own state: for the tests
// and for the run's own matcher below.
struct photodiode_matcher {
    struct onset {
        long long at;
        bool reported;
    };
    std::vector<onset> onsets;  // in time order
    std::vector<long long> lags;  // nanoseconds, one a matched report
    int unmatched_reports = 0;
};
// A patch onset at `at` (a second one at the same instant is the same).
void add_patch_onset(photodiode_matcher& m, long long at);
// A report at `at`: the onset it answers, or -1 when it answers none.
long long match_report(photodiode_matcher& m, long long at);
// The figures so far, every onset without a report counted.
photodiode_figures figures_of(const photodiode_matcher& m);

// The run's own: on once begun with the sensor's key.
void begin_photodiode(char key);
bool photodiode_on();
bool is_photodiode_key(char key);
// The patch lit at `at`, the swap that showed `what` (a block, a target,
// the run's end).
void photodiode_patch_onset(long long at, const char* what);
// The sensor's key from `source`, stamped `at`.
void photodiode_report(long long at, const std::string& source, char key);
// The instant after which a report for the last onset no longer counts.
long long photodiode_waits_until();
