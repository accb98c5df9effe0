// A presentation run on the headless backend with a run log, in a child
// process, fed by the test's devices: shared by the tests of the run log,
// of its BIDS validity and of the scanner room's inputs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "config.h"
#include "gl.h"
#include "headless.h"
#include "run/start/start_options.h"
#include "run/present/present.h"
#include "run/record/run_log.h"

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
    // In the child: before the input devices and ports are opened (may
    // make them and name them in `options`), and once they are open (the
    // test's side of them: writers, scripted actions).
    std::function<void()> prepare = nullptr;
    std::function<void()> feed = nullptr;
    std::vector<double> refresh{}; // swap intervals of the display; empty: swaps take no time
    bool with_stderr = false;      // standard error into the child's output too
};

struct run_files {
    child_result child;
    std::string events, frames, sidecar;
    std::string err;  // standard error
};

// Standard error without the lines of the refresh check that every logged
// run makes while it waits (tested on their own): what the wait and the
// run said.
inline std::string without_refresh_check(const std::string& err) {
    std::string kept;
    for (const std::string& line : lines_of(err))
        if (line.rfind("vexdrift: refresh ", 0) != 0 && line.rfind("vexdrift: warning: the refresh", 0) != 0)
            kept += line + "\n";
    return kept;
}

inline run_options exact() {
    run_options o;
    o.exact_blocks = true;
    return o;
}

inline run_options triggered(const char* keys, int skip) {
    run_options o;
    o.trigger_keys = keys;
    o.skip = skip;
    return o;
}

// Trigger keys of a scanner sending "5" per volume, each a press and a
// release, every second from 1 s; the console stays silent.
inline std::vector<scripted_event> volumes(int count, std::vector<scripted_event> more = {}) {
    std::vector<scripted_event> events;
    for (int v = 1; v <= count; v++) {
        events.push_back({static_cast<double>(v), key_device('5'), 1});
        events.push_back({v + 0.05, key_device('5'), 0});
    }
    events.insert(events.end(), more.begin(), more.end());
    return events;
}

// Runs the presentation in a child with a log under dir/run and reads back
// what it wrote.
inline run_files run(const scanner_run& c, const scratch_dir& dir) {
    std::string prefix = dir / "run";
    run_files r;
    std::string err = dir / "stderr";
    r.child = run_child(
        [&] {
            if (freopen(err.c_str(), "w", stderr) == nullptr) _exit(96);
            setvbuf(stderr, nullptr, _IONBF, 0);
            options = c.options;
            options.log_prefix = prefix;
            if (c.prepare) c.prepare();
            std::string refusal = open_input_sources(options.inputs, options.grab, options.serials);
            if (!refusal.empty()) {
                fprintf(stderr, "vexdrift: %s\n", refusal.c_str());
                exit(1);
            }
            if (c.feed) c.feed();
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
    // A refused start writes no log.
    auto read_any = [](const std::string& path) { return std::filesystem::exists(path) ? read_file(path) : ""; };
    r.events = read_any(prefix + "_events.tsv");
    r.frames = read_any(prefix + "_frames.tsv");
    r.sidecar = read_any(prefix + "_events.json");
    r.err = read_any(err);
    return r;
}

// Bytes the test writes into a device at a time of the headless clock; or
// it closes its end.
struct chunk {
    double at;
    std::string bytes;
    bool close = false;
};

// The program reads `fifo` as its --input; the test writes the chunks.
inline scanner_run fed_by_fifo(scanner_run run, const std::string& fifo, std::vector<chunk> chunks) {
    run.options.inputs.push_back(fifo);
    run.feed = [fifo, chunks] {
        int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) _exit(95);
        for (const chunk& c : chunks)
            headless_script_action(c.at, [fd, c] {
                if (c.close) close(fd);
                else if (write(fd, c.bytes.data(), c.bytes.size()) != static_cast<ssize_t>(c.bytes.size())) _exit(94);
            });
    };
    return run;
}

}  // namespace scanner_test
