#include "run/present/present.h"

#include <cstdio>
#include <cstdlib>

#include "config.h"
#include "gl.h"
#include "run/present/display_check.h"
#include "run/task/fixation_task.h"
#include "run/inputs/input_sources.h"
#include "run/design_check.h"
#include "run/interrupts.h"
#include "run/options/options.h"
#include "run/program.h"
#include "run/record/markers.h"
#include "run/record/photodiode.h"
#include "run/record/run_log.h"
#include "run/present/run_exit.h"
#include "run/present/status_line.h"
#include "run/present/trigger_wait.h"
#include "stimulus/window_layout.h"
#include "stimulus/display.h"
#include "stimulus/stimulus.h"

// Clock seconds at which the current pass began or F1 restarted the block
// clock.
static int start = 0;
// The same instant on the monotonic clock, for --exact-blocks.
static long long exact_start = 0;
// Set when the block clock restarts or the movie switches: the next frame
// step shows the first frame of a block (the fixation task's schedule
// counts from it).
static bool block_began = false;
// For the status line: when the run began, and the task's targets shown so
// far (a target on show at the last step counts once).
static long long status_began = 0;
static int targets_shown = 0;
static bool target_on_show = false;
// Told of a window closed during a session's run, before the process ends.
static void (*run_end_hook)(run_end) = nullptr;
// The block whose first frame was last shown, and a resume whose first
// frame is still to come: markers and the photodiode's patch follow them.
static char onset_movie = 0;
static int onset_pass = 0;
static bool resume_unmarked = false;

namespace {

// Blocks of the run, on the block clock: A until 30 s, B until 60 s (a
// rehearsal's shorter blocks alike).
long block_a_ends() { return options.block_length; }
long pass_ends() { return 2 * options.block_length; }
constexpr int last_pass = 5;
constexpr long long per_second = 1000000000;

// Nanoseconds of the monotonic clock, read only when something needs it:
// without options the frame step calls exactly what it always called.
bool timed() { return options.exact_blocks || run_log_open(); }

// The fixation task's target, once it has ended, goes into the run log.
void log_ended_target(const ended_target& target) {
    if (target.ended) log_target(target.onset, target.end, target.movie, target.pass);
}

void black();

// The photodiode patch: the frames it stays lit for yet, counting the
// next swap.
int patch_lit_left = 0;

// Before a swap: the patch lights when the swap shows `event` (null: none)
// and stays lit for the frames asked, black otherwise.
void patch_before_swap(const char* event) {
    if (options.patch_corner < 0) return;
    if (event) patch_lit_left = options.patch_frames;
    light_patch(static_cast<short>(shown_level(patch_lit_left > 0 ? 255 : 0)));
    if (patch_lit_left > 0) patch_lit_left--;
}

// After the swap that showed an event: its onset, for the log and the
// photodiode.
void patch_after_swap(const char* event, long long at) {
    if (options.patch_corner < 0 || !event) return;
    if (at < 0) at = read_monotonic_clock();
    log_patch_onset(at, event);
    photodiode_patch_onset(at, event);
}

// The run's end on the patch: black frames with the patch lit, as many as
// it stays lit, the first one's onset logged.
void show_end_on_patch() {
    if (options.patch_corner < 0 || !running) return;
    const char* event = shown_event({false, 0, false, true});
    for (int k = 0; k < options.patch_frames; k++) {
        patch_before_swap(k == 0 ? event : nullptr);
        black();
        clear();
        swapbuffers();
        if (k == 0) patch_after_swap(event, -1);
    }
}

// A target on show ends with the run, before the log's last rows.
void log_end(run_end how) {
    clear_status_line();
    long long now = read_monotonic_clock();
    log_ended_target(end_fixation_task(now));
    if (photodiode_on() && run_log_started()) {
        // The sensor's report of the patch's last onset (the end, lit just
        // before) comes a moment later.
        while (read_monotonic_clock() <= photodiode_waits_until()) {
            take_scanner_events();
            sginap(1);
        }
    }
    say_repeated_input_faults();
    send_marker_now(marker::end);
    log_run_end(now, how);
    say_marker_counts();
}

[[noreturn]] void end_run(run_end how) {
    show_end_on_patch();
    log_end(how);
    finish_run(how);
}

void window_closed() {
    log_end(run_end::window_closed);
    if (run_end_hook) run_end_hook(run_end::window_closed);
}

// The markers of what the swap just made visible: a resume, a block's
// first frame, a target's.
void send_swap_markers(bool block_began_now, bool target_began) {
    if (resume_unmarked) send_marker(marker::resume);
    resume_unmarked = false;
    if (block_began_now) send_marker(next ? marker::block_b : marker::block_a);
    if (target_began) send_marker(marker::target);
}


// The status line's figures at `now`, from the loop's own.
status_figures status_now(long long now) {
    status_figures f;
    f.block = 2 * passes + next + 1;
    f.blocks = 2 * last_pass;
    f.condition = next ? 'B' : 'A';
    f.seconds = static_cast<int>((now - status_began) / per_second);
    f.run_seconds = static_cast<int>(pass_ends() * last_pass);
    f.pulses = waits_for_pulses(options);
    scanner_tally tally = scanner_tally_so_far();
    f.triggers = tally.pulses;
    f.measured_tr = tally.measured_tr;
    f.missed_refreshes = run_log_open() ? missed_refreshes_so_far() : -1;
    f.responses_on = !options.response_keys.empty();
    f.responses = tally.responses;
    f.task_on = fixation_task_on();
    f.task_hits = tally.hits;
    f.task_targets = targets_shown;
    return f;
}

// The fixation polygon in world coordinates, its first vertex repeated.
constexpr double f = fixation_half_side;
constexpr double fixation_polygon[5][2] = {{-f, -f}, {f, -f}, {f, f}, {-f, f}, {-f, -f}};

// Black, as the gamma table shows it.
void black() {
    short level = static_cast<short>(shown_level(0));
    RGBcolor(level, level, level);
}

// The fixation polygon in the current colour.
void fixation_polygon_now() {
    bgnpolygon();
    for (const double* vertex : fixation_polygon) v2d(vertex);
    endpolygon();
}

// The frame of the movie on show, written at twice its size.
void write_frame() {
    rectzoom(movie_zoom, movie_zoom);
    frame_table movie = next ? lstimulusb : lstimulusa;
    // vexdrift2 shows the backward sweeps of movie B from its inverted copy.
    if (next && inc == -1 && lstimulusb2 != nullptr) movie = lstimulusb2;
    lrectwrite(movie_left, movie_bottom, static_cast<short>(movie_left + xdim - 1),
               static_cast<short>(movie_bottom + ydim - 1), movie[frame_number]);
}

// The frame on show once more, without a target: F2 hid one.
void show_frame_again() {
    patch_before_swap(nullptr);
    black();
    clear();
    write_frame();
    swapbuffers();
}

// The waiting screen: a white fixation polygon on black.
void draw_waiting_screen() {
    black();
    clear();
    draw_fxpt(255);
}

}  // namespace

void draw_target() {
    RGBcolor(static_cast<short>(shown_level(255)), 0, 0);
    fixation_polygon_now();
}

void draw_fxpt(int col) {
    short level = static_cast<short>(shown_level(col));
    RGBcolor(level, level, level);
    fixation_polygon_now();
}

const char* shown_event(const shown_on_swap& s) {
    if (s.run_end) return "end";
    if (s.block_first) return s.movie == 'B' ? "block_B" : "block_A";
    if (s.target_first) return "target";
    return nullptr;
}

void draw_picture() {
    black();
    clear();
    const bool task = fixation_task_on();
    shown_block_info block{'A', 1, false, 0};
    long long now = 0;
    // The first frame of a block (after the start, a switch or F1).
    bool first_of_block = false;
    if (running) {
        sginap(count);
        frame_number += inc;
        // Whole seconds of the wall clock, or nanoseconds of the monotonic
        // clock with --exact-blocks; the same switches on either.
        long long block_clock, a_ends, ends;
        if (options.exact_blocks) {
            now = read_monotonic_clock();
            block_clock = now - exact_start;
            a_ends = block_a_ends() * per_second;
            ends = pass_ends() * per_second;
        } else {
            read_clock(&tp);
            block_clock = tp.tv_sec - start;
            a_ends = block_a_ends();
            ends = pass_ends();
        }
        if (next == 0 && block_clock >= a_ends) {
            next = 1;
            frame_number = 0;
            inc = 1;
            block_began = true;
        }
        if (next == 1 && block_clock >= ends) {
            next = 0;
            if (options.exact_blocks) {
                // Passes follow each other exactly, unless the process
                // stood still for a whole pass.
                exact_start += ends;
                if (now - exact_start >= ends) exact_start = now;
            } else {
                start = static_cast<int>(tp.tv_sec);
            }
            passes += 1;
            if (passes >= last_pass) {
                if (timed() || markers_on()) end_run(run_end::completed);
                show_end_on_patch();
                finish_run(run_end::completed);
            }
            frame_number = 0;
            inc = 1;
            block_began = true;
        }
        first_of_block = block_began;
        if (task) {
            if (!options.exact_blocks) now = read_monotonic_clock();
            block = {next ? 'B' : 'A', passes + 1, block_began, 0};
            // What the block clock gives the block from here: a block after
            // the start or F1 on the whole seconds is short by the fraction.
            double ends_at = static_cast<double>(next ? ends : a_ends);
            if (options.exact_blocks) block.length = (ends_at - static_cast<double>(now - exact_start)) / per_second;
            else block.length = ends_at - (static_cast<double>(tp.tv_sec - start) + static_cast<double>(tp.tv_usec) / 1e6);
            block_began = false;
        }
        reflect_frame(frame_number, inc, zdim);
    }
    block_began = false;
    bool target = false;
    if (running) {
        write_frame();
        if (task) target = fixation_target_shown(now, block);
    }
    if (target) draw_target();
    const bool target_began = target && !target_on_show;
    const char* event = options.patch_corner < 0 ? nullptr
                                                 : shown_event({first_of_block, next ? 'B' : 'A', target_began, false});
    if (target_began) targets_shown++;
    target_on_show = target;
    patch_before_swap(event);
    swapbuffers();
    const bool logged = running && (task || run_log_open());
    long long at = logged ? read_monotonic_clock() : -1;
    bool block_began_now = false;
    if (running) {
        block_began_now = (next ? 'B' : 'A') != onset_movie || passes + 1 != onset_pass;
        onset_movie = next ? 'B' : 'A';
        onset_pass = passes + 1;
    }
    if (running && markers_on()) send_swap_markers(block_began_now, target_began);
    if (logged) {
        if (run_log_open()) log_swap(at, next ? 'B' : 'A', frame_number, passes + 1);
        log_ended_target(fixation_swapped(at));
    }
    patch_after_swap(event, at);
    log_sent_markers();
}

void status_step() {
    if (!status_line_on()) return;
    long long now = read_monotonic_clock();
    if (status_line_due(now)) update_status_line(now, status_now(now));
}

void open_presentation() {
    prefposition(window_left, window_left + window_width - 2, window_bottom, window_bottom + window_height - 1);
    prefsize(window_width, window_height);
    foreground();
    winopen("quorvel");
    fit_picture(options);
    RGBmode();
    doublebuffer();
    gconfig();
    subpixel(1);
    linesmooth(1);
    ortho2(-world_half_width, world_half_width, -world_half_height, world_half_height);

    qdevice(LEFTMOUSE);
    qdevice(RIGHTMOUSE);
    qdevice(ESCKEY);
    qdevice(F1KEY);
    qdevice(F2KEY);
    queue_scanner_keys();

    draw_waiting_screen();
    swapbuffers();
}

void restart_block_clock() {
    block_began = true;
    read_clock(&tp);
    start = static_cast<int>(tp.tv_sec);
    if (timed()) exact_start = read_monotonic_clock();
}

void run_presentation() {
    begin_photodiode(options.photodiode_key);
    // A logged run keeps its log whole when the terminal ends it.
    if (run_log_open()) catch_interrupts();
    open_presentation();
    present_run();
}

void on_run_end(void (*hook)(run_end)) { run_end_hook = hook; }

run_end play_run() {
    // What the run before left: its clocks, counters and the frame on show.
    start = 0;
    exact_start = 0;
    block_began = false;
    status_began = 0;
    targets_shown = 0;
    target_on_show = false;
    running = 0;
    next = 0;
    passes = 0;
    frame_number = 0;
    inc = 1;
    onset_movie = 0;
    onset_pass = 0;
    resume_unmarked = false;
    patch_lit_left = 0;
    restart_markers();
    begin_photodiode(options.photodiode_key);
    reset_trigger_wait();
    draw_waiting_screen();
    swapbuffers();
    set_run_returns(true);
    run_end how = run_end::incomplete;
    try {
        present_run();
    } catch (const run_finished& end) {
        how = end.how;
    }
    set_run_returns(false);
    running = 0;
    draw_waiting_screen();
    swapbuffers();
    return how;
}

void present_run() {
    begin_display_check(options, logs_the_run(options), draw_waiting_screen);

    // The run starts when the operator's number (or anything but blank
    // input, or the end of input) has been read; the number is not used.
    if (options.fixation_task) {
        begin_fixation_task(options.seed, options.task_range);
        fprintf(stderr, "%s: fixation task: seed %llu (--seed %llu repeats the schedule), a target every %g to %g s\n",
                program_name(), static_cast<unsigned long long>(options.seed),
                static_cast<unsigned long long>(options.seed), options.task_range.min, options.task_range.max);
        if (options.responses_simulated) {
            simulate_fixation_responses(options.response_rate, options.response_delay);
            fprintf(stderr, "%s: simulated responses: each target answered %g s after it with probability %g\n",
                    program_name(), options.response_delay, options.response_rate);
        }
    }
    printf("Type a number\n");
    fflush(stdout);
    on_window_close(window_closed);
    run_start begun;
    if (!waits_for_pulses(options)) {
        measure_until_console();
        int jnk = 0;
        if (!interrupt_caught() && scanf("%d", &jnk) != 1) jnk = 0;
        // A signal ends the read as its end would: the run never starts.
        if (interrupt_caught()) end_run(run_end::interrupted);
        if (timed()) begun.at = read_monotonic_clock();
    } else {
        begun = wait_for_trigger();
    }

    end_refresh_check();
    running = 1;
    restart_block_clock();
    exact_start = begun.at;
    log_run_start(begun.at, begun.by_trigger, begun.source, begun.key);
    send_marker_now(marker::start);
    begin_status_line(options.quiet_status);
    if (status_line_on()) status_began = read_monotonic_clock();

    const bool scanner_events = scanner_events_watched();
    for (;;) {
        if (interrupt_caught()) end_run(run_end::interrupted);
        if (running) draw_picture();
        if (scanner_events) take_scanner_events();
        status_step();
        if (event_waiting()) {
            short val = 0;
            unsigned short dev = next_event(&val);
            switch (dev) {
            case ESCKEY:
                if (timed() || markers_on()) end_run(run_end::escape);
                show_end_on_patch();
                finish_run(run_end::escape);
            case F1KEY:
                if (!running && (run_log_open() || fixation_task_on())) {
                    long long at = read_monotonic_clock();
                    log_resume(at);
                    fixation_resume(at);
                }
                if (!running) resume_unmarked = true;
                running = 1;
                restart_block_clock();
                break;
            case F2KEY:
                if (running && (run_log_open() || fixation_task_on())) {
                    long long at = read_monotonic_clock();
                    // A target on show is no part of the pause: its row ends
                    // before the pause's, and the frame stays without it.
                    ended_target hidden = fixation_pause(at);
                    log_ended_target(hidden);
                    log_pause(at);
                    if (hidden.ended) show_frame_again();
                }
                if (running) send_marker_now(marker::pause);
                running = 0;
                break;
            default:
                // Trigger keys are volume timing for the log, response keys
                // the participant's; mouse buttons and anything else: dropped.
                if (val) take_window_key(dev);
                break;
            }
        }
    }
}
