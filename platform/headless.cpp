// The headless backend: gl.h over the in-memory raster, a virtual clock and
// a scripted event queue.
#include "headless.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <poll.h>

#include "gl.h"
#include "raster.h"

namespace {

constexpr long long microseconds = 1000000;
constexpr long long tick = 10000;

constexpr long long default_clock = 1000 * microseconds;
long long clock_base = default_clock;
long long elapsed = 0;
long long jumped = 0;

// One scripted happening: an event, a jump of the clock when `jump` is
// set, the window's close button when `close` is, or an action of the test
// (writing into a device it feeds) when there is one.
struct happening {
    long long at;
    bool jump;
    bool close;
    unsigned short device;
    short value;
    long long by;
    std::function<void()> action = nullptr;
};
// Virtual time a wait may run on past the script's end before the test is
// taken to be stuck.
constexpr long long idle_limit = 3600 * microseconds;
std::vector<happening> script;
size_t script_done = 0;
bool script_sorted = true;

// Set by sginap, cleared by qtest: a qtest that follows another without a
// sleep between them means the program is polling while paused.
bool slept = true;

void (*swap_hook)() = nullptr;
// Swap intervals in microseconds, one after the other; empty: a swap
// takes no time.
std::vector<long long> refresh_intervals;
size_t next_interval = 0;
long screen_width = 1280, screen_height = 1024;
void (*close_hook)() = nullptr;
// When standard input turns readable; LLONG_MAX: never.
long long console_at = 0;
int trace_lines_left = 0;

long long to_microseconds(double seconds) { return static_cast<long long>(seconds * microseconds + (seconds < 0 ? -0.5 : 0.5)); }

void release_due() {
    if (!script_sorted) {
        std::stable_sort(script.begin() + script_done, script.end(),
                         [](const happening& a, const happening& b) { return a.at < b.at; });
        script_sorted = true;
    }
    while (script_done < script.size() && script[script_done].at <= elapsed) {
        // A copy: an action may add to the script.
        const happening h = script[script_done++];
        if (h.close) {
            if (close_hook) close_hook();
            fflush(stdout);
            exit(0);
        }
        if (h.action) h.action();
        else if (h.jump) jumped += h.by;
        else queue_event(h.device, h.value);
    }
}

void print_trace(const char* line) {
    if (trace_lines_left <= 0) return;
    trace_lines_left--;
    printf("%s\n", line);
}

}  // namespace

void headless_reset() {
    clock_base = default_clock;
    elapsed = 0;
    jumped = 0;
    script.clear();
    script_done = 0;
    script_sorted = true;
    slept = true;
    swap_hook = nullptr;
    close_hook = nullptr;
    console_at = 0;
    refresh_intervals.clear();
    next_interval = 0;
    screen_width = 1280;
    screen_height = 1024;
    headless_trace(0);
    short value;
    while (queue_take(&value)) {}
}

void headless_set_clock(long seconds, long us) { clock_base = seconds * microseconds + us; }

long long headless_elapsed() { return elapsed; }

void headless_script_event(double at_seconds, unsigned short device, short value) {
    script.push_back({to_microseconds(at_seconds), false, false, device, value, 0});
    script_sorted = false;
}

void headless_script_clock_jump(double at_seconds, double by_seconds) {
    script.push_back({to_microseconds(at_seconds), true, false, 0, 0, to_microseconds(by_seconds)});
    script_sorted = false;
}

void headless_script_action(double at_seconds, std::function<void()> action) {
    script.push_back({to_microseconds(at_seconds), false, false, 0, 0, 0, std::move(action)});
    script_sorted = false;
}

void headless_set_console(double at_seconds) { console_at = at_seconds < 0 ? LLONG_MAX : to_microseconds(at_seconds); }

void headless_script_close(double at_seconds) {
    script.push_back({to_microseconds(at_seconds), false, true, 0, 0, 0});
    script_sorted = false;
}

void headless_on_swap(void (*hook)()) { swap_hook = hook; }

void headless_set_refresh(const std::vector<double>& intervals_seconds) {
    refresh_intervals.clear();
    for (double s : intervals_seconds) refresh_intervals.push_back(to_microseconds(s));
    next_interval = 0;
}

void headless_shown_size(int* width, int* height) {
    shown_picture s = raster_shown();
    *width = s.width;
    *height = s.height;
}

void headless_set_screen(long width, long height) {
    screen_width = width;
    screen_height = height;
}

std::uint32_t headless_pixel(int x, int y) { return raster_shown_pixel(x, y); }

void headless_trace(int lines) {
    trace_lines_left = lines;
    raster_set_tracer(lines > 0 ? print_trace : nullptr);
}

long winopen(const char* title) {
    raster_trace("winopen %s", title);
    window_request r = raster_request();
    raster_open(static_cast<int>(r.width), static_cast<int>(r.height));
    return 1;
}

void swapbuffers() {
    raster_trace("swapbuffers");
    if (!refresh_intervals.empty()) {
        // Waiting for the refresh counts as sleeping.
        elapsed += refresh_intervals[next_interval++ % refresh_intervals.size()];
        slept = true;
        release_due();
    }
    raster_swap();
    if (swap_hook) swap_hook();
}

// A program polling while paused would spin for ever on a clock that only
// moves when it sleeps: time skips to the next scripted happening instead.
long qtest() {
    raster_trace("qtest");
    release_due();
    if (!queue_waiting() && !slept) {
        if (script_done == script.size()) {
            printf("headless: polling while paused with nothing left in the script\n");
            exit(3);
        }
        elapsed = std::max(elapsed, script[script_done].at);
        release_due();
    }
    slept = false;
    return queue_waiting() ? 1 : 0;
}

unsigned short qread(short* value) {
    unsigned short device = queue_take(value);
    raster_trace("qread %u", device);
    return device;
}

void sginap(long ticks) {
    raster_trace("sginap %ld", ticks);
    if (ticks > 0) elapsed += ticks * tick;
    slept = true;
    release_due();
}

void read_clock(timeval* tp) {
    raster_trace("read_clock");
    long long now = clock_base + elapsed + jumped;
    // Floor division, so that a clock jumped before 0 still reads sensibly.
    long long seconds = now / microseconds - (now % microseconds < 0 ? 1 : 0);
    tp->tv_sec = static_cast<time_t>(seconds);
    tp->tv_usec = static_cast<suseconds_t>(now - seconds * microseconds);
}

long long read_monotonic_clock() { return elapsed * 1000; }

// Descriptors that a read would not block on, without waiting: in a test
// they are filled by the script's actions, on the virtual clock.
bool descriptors_ready(const int* descriptors, int count) {
    for (int k = 0; k < count; k++) {
        pollfd p{descriptors[k], POLLIN, 0};
        if (poll(&p, 1, 0) > 0) return true;
    }
    return false;
}

// Time passes while waiting, up to whatever comes first: the console, the
// next scripted happening, or the timeout.
int wait_for_events(int timeout_ms, bool console, const int* descriptors, int count) {
    // Waiting counts as sleeping: the qtest after it is no idle poll.
    slept = true;
    release_due();
    long long console_ready_at = console ? console_at : LLONG_MAX;
    if (queue_waiting()) return 0;
    int ready = (console_ready_at <= elapsed ? console_ready : 0) | (descriptors_ready(descriptors, count) ? descriptor_ready : 0);
    if (ready) return ready;
    long long until = elapsed + static_cast<long long>(timeout_ms) * 1000;
    if (script_done < script.size()) until = std::min(until, script[script_done].at);
    until = std::min(until, console_ready_at);
    // Nothing left that could end the wait: a program waiting for a clock
    // of its own (a simulated scanner) is given an hour of virtual time.
    if (console_ready_at == LLONG_MAX && script_done == script.size() && elapsed > (script.empty() ? 0 : script.back().at) + idle_limit) {
        printf("headless: waiting for input with nothing left in the script\n");
        exit(3);
    }
    elapsed = std::max(elapsed, until);
    release_due();
    if (queue_waiting()) return 0;
    return (console_ready_at <= elapsed ? console_ready : 0) | (descriptors_ready(descriptors, count) ? descriptor_ready : 0);
}

int wait_for_input(int timeout_ms, bool console) { return wait_for_events(timeout_ms, console, nullptr, 0); }

void on_window_close(void (*hook)()) { close_hook = hook; }

void getscreensize(long* width, long* height) {
    *width = screen_width;
    *height = screen_height;
}

int display_is_nested() { return 0; }
