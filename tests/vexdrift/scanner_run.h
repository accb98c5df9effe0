// A presentation run on the headless backend with a run log, in a child
// process: shared by the tests of the run log and of its BIDS validity.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child.h"
#include "config.h"
#include "headless.h"
#include "run/options.h"
#include "run/present.h"
#include "run/run_log.h"

namespace scanner_test {

constexpr int frames = 32;

inline frame_table blank_movie() {
    frame_table table = new display_word*[frames];
    for (int k = 0; k < frames; k++) table[k] = new display_word[16]();
    return table;
}

struct scripted_event {
    double at;
    unsigned short device;
    short value;
};

struct scanner_run {
    const char* name;
    run_options options;
    std::vector<scripted_event> events;
    long clock_us = 0;             // microseconds of the wall clock at the start
    double console_at = 0;         // when the console has input; negative: never
    double close_at = -1;          // the window's close button, when set
    std::string input = "17\n";   // what standard input holds
    std::vector<double> refresh{}; // swap intervals of the display; empty: swaps take no time
    bool with_stderr = false;      // standard error into the child's output too
};

struct run_files {
    child_result child;
    std::string events, frames, sidecar;
};

// Runs the presentation in a child with a log under dir/run and reads back
// what it wrote.
inline run_files run(const scanner_run& c, const scratch_dir& dir) {
    std::string prefix = dir / "run";
    run_files r;
    r.child = run_child(
        [&] {
            options = c.options;
            options.log_prefix = prefix;
            char program[] = "vexdrift", argument[] = "0";
            char* argv[] = {program, argument};
            open_run_log(prefix, 2, argv, log_settings(options));
            xdim = 4;
            ydim = 4;
            zdim = frames;
            snprintf(stra, sizeof stra, "stima-0-6-0-1.00-0-0");
            snprintf(strb, sizeof strb, "stimb-0-6-0-1.00-0-0");
            lstimulusa = blank_movie();
            lstimulusb = blank_movie();
            log_stimuli(true, true);
            headless_set_clock(1000, c.clock_us);
            headless_set_console(c.console_at);
            headless_set_refresh(c.refresh);
            if (c.with_stderr) dup2(STDOUT_FILENO, STDERR_FILENO);
            for (const scripted_event& e : c.events) headless_script_event(e.at, e.device, e.value);
            if (c.close_at >= 0) headless_script_close(c.close_at);
            run_presentation();
        },
        c.input);
    r.events = read_file(prefix + "_events.tsv");
    r.frames = read_file(prefix + "_frames.tsv");
    r.sidecar = read_file(prefix + "_events.json");
    return r;
}

}  // namespace scanner_test
