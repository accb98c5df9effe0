// The test-facing side of the headless backend: a window that lives only in
// memory, a virtual clock that only sginap (and scripted jumps) move, and an
// event queue filled from a script. A whole run takes no real time, and
// every frame shown can be inspected from the swap hook.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Back to the start: nothing slept, no script, an empty queue, the clock
// at its default, no hook, no trace.
void headless_reset();

// Sets what the clock reads before anything has slept (default 1000 s).
void headless_set_clock(long seconds, long microseconds);
// Time slept so far through sginap, in microseconds; the script's times
// count on this scale from 0.
long long headless_elapsed();

// At that elapsed time, an event of the device with the value arrives
// (dropped then unless the device was queued with qdevice). Times may be
// given in any order; events at the same time arrive in the order given.
void headless_script_event(double at_seconds, unsigned short device, short value);
// At that elapsed time, the clock jumps forward (or back) by that much,
// without any time being slept.
void headless_script_clock_jump(double at_seconds, double by_seconds);

// At that elapsed time the test's action runs (it may write into a FIFO or
// a terminal the program reads, which the waits of gl.h then find ready).
void headless_script_action(double at_seconds, std::function<void()> action);

// When standard input becomes readable for wait_for_input, on the elapsed
// scale; negative: never (a silent console). Default 0: at once.
void headless_set_console(double at_seconds);
// At that elapsed time the window's close button is pressed: the process
// ends as the window backend ends it.
void headless_script_close(double at_seconds);

// Each swap waits this long for the display's refresh, the intervals taken
// in turn and repeated; empty (the default): a swap takes no time.
void headless_set_refresh(const std::vector<double>& intervals_seconds);
// The size getscreensize reports (default 1280 x 1024).
void headless_set_screen(long width, long height);

// Called after every swapbuffers, with the new front buffer in place.
void headless_on_swap(void (*hook)());
// The word the eye sees at window pixel (x, y), y from the bottom: the
// front buffer as shown, mirrored, scaled, with the corner patch over it.
std::uint32_t headless_pixel(int x, int y);
// The window's size as shown: the picture's size times its scale.
void headless_shown_size(int* width, int* height);

// Prints the first `lines` platform calls to standard output, one a line
// ("qdevice 7"), interleaved with the program's own output.
void headless_trace(int lines);
