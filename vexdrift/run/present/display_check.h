// The display options of a run: the requests to the window (fullscreen,
// mirror, real-time priority), the gamma table for the display frames,
// sizes in degrees of visual angle, and the refresh measured on the waiting
// screen while the program waits for its start. What they find goes to
// standard error and into the run log's sidecar.
#pragma once

#include <string>
#include <vector>

#include "stimulus/display_sizes.h"
#include "run/display/display_options.h"

// The swap intervals the refresh check measures, at least.
constexpr int refresh_check_intervals = 120;
// A measured rate more than this far from the rate the movies are made
// for, or intervals more uneven than this, is reported.
constexpr double refresh_tolerance_percent = 1.0;
constexpr double refresh_jitter_ms = 1.0;

// What a table of swap intervals says about the display.
struct refresh_verdict {
    int intervals = 0;
    double rate_hz = 0;       // from the mean interval; 0 when none could be measured
    double mean_ms = 0;
    double sd_ms = 0;         // sample standard deviation of the intervals
    double speed_percent = 0; // how much faster (+) or slower (-) the movies run than made for
    bool off_rate = false;
    bool uneven = false;
    bool fine() const { return rate_hz > 0 && !off_rate && !uneven; }
};
// Judges intervals (nanoseconds) against the rate the movies are made for.
refresh_verdict judge_refresh(const std::vector<long long>& intervals_ns, double nominal_hz);
// The line on standard error with the measured rate and spread (and why
// the measurement was cut short, when it was), and the warning (empty when
// all is well), without the program's name.
std::string refresh_report(const refresh_verdict& v, double nominal_hz, const std::string& cut_short);
std::string refresh_warning(const refresh_verdict& v, double nominal_hz);

// Before the window opens: the requests to the window and the gamma table
// for the display frames (with its warnings on standard error).
void apply_display_options(const display_options& o);

// Once the window is open, before anything is shown: the scale that makes
// the aperture span --aperture-deg (with its warning when the factor is
// not a whole number) and the photodiode patch, given to the window. A
// picture that no longer fits the screen, or a patch over the aperture,
// ends the start (status 1) with the reason on standard error and the
// run log's files removed. Nothing without those options.
void fit_picture(const display_options& o);
// The factor the picture is shown at (1 unless --aperture-deg).
double shown_scale();

// Once the waiting screen is up: sizes in degrees, a warning under a
// Wayland session, and the refresh check armed (always for a logged run);
// `draw_waiting` draws the waiting screen into the back buffer for each of
// its swaps.
void begin_display_check(const display_options& o, bool logged, void (*draw_waiting)());

// wait_for_events while the refresh is measured: swaps the waiting screen
// between looks at the console, the descriptors and the window's events,
// any of which ends the wait as it would; a later call goes on measuring.
// Returns as wait_for_events. Once the measurement is done,
// wait_for_events itself.
int wait_while_measuring(int timeout_ms, bool console, const int* descriptors = nullptr, int count = 0);
// Measures until done or until the console has input; a window event,
// which waits for the run, ends the measurement early.
void measure_until_console();
// The start has come: the report, the warning, and --strict-display's
// refusal (status 1) when the display is off.
void end_refresh_check();
