// The presentation: window, waiting screen, start prompt and run loop.
#pragma once

#include "run/record/run_log.h"

// Sets the colour to the grey level and draws the fixation polygon.
void draw_fxpt(int col);
// A target of the fixation task over the frame: the fixation polygon in
// full red (through the gamma table); the mirror flips it with the picture.
void draw_target();
// What a swap shows, for the events the photodiode patch marks.
struct shown_on_swap {
    bool block_first;   // the first frame of a block
    char movie;         // 'A' or 'B'
    bool target_first;  // a task target's first frame
    bool run_end;       // the run's end
};
// The one rule for which swaps show an event: its name ("block_A",
// "block_B", "target", "end"; a block's first frame wins over a target on
// it), null for none.
const char* shown_event(const shown_on_swap& s);
// One frame step: sleep a tick, advance the ping-pong frame counter, switch
// between movie A and movie B on the block clock, show the frame. Ends the
// process when the fifth pass is complete.
void draw_picture();
// After a frame step: the status line's update, when it is on and one is
// due (a read of the clock otherwise).
void status_step();

// Opens the window, queues the keys and buttons, shows the waiting screen.
void open_presentation();
// Reads the clock; the block clock counts from its whole seconds.
void restart_block_clock();

// Opens the window and runs the experiment until it ends; never returns.
[[noreturn]] void run_presentation();

// The run after the window is open: the waiting screen's checks, the wait
// for the start, the blocks. Ends as finish_run says.
[[noreturn]] void present_run();

// One run in the window open_presentation opened, for a session of runs:
// the loop's state and the trigger wait's made new, the run played with the
// options and movies in force, and its end returned (the window stays, the
// waiting screen on it). A close of the window still ends the process, after
// `hook` (when set by on_run_end) has seen it.
run_end play_run();
void on_run_end(void (*hook)(run_end));
