/*
 * Sets the display up for a run and measures its refresh on the waiting screen before the run
 * starts. fit_picture scales the picture to the asked aperture in degrees and places the
 * photodiode patch, and refuses the start when either cannot be met. apply_display_options hands
 * fullscreen, mirroring, realtime and the gamma table to the display. begin_display_check fills
 * the file's one `check` state, and wait_while_measuring swaps the waiting screen, collecting
 * intervals until refresh_check_intervals are counted. finish_measurement then judges them,
 * reports, records the display and may end the process under --strict-display.
 */
#include "run/present/display_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config.h"
#include "gl.h"
#include "run/interrupts.h"
#include "run/program.h"
#include "run/record/run_log.h"
#include "stimulus/window_layout.h"
#include "stimulus/display.h"

namespace {

// The gamma table in use; it must outlive the packing.
gamma_table levels;

// armed says this start measures, and done that the verdict is in, so finish_measurement acts at
// most once. draw paints the waiting screen before each swap, and intervals holds the nanoseconds
// between successive swaps.
struct measurement {
    display_options settings;  // those of this start, from begin_display_check on
    bool armed = false;
    bool done = false;
    void (*draw)() = nullptr;
    std::vector<long long> intervals;
    refresh_verdict verdict;
} check;

// Nanoseconds per millisecond: the intervals are in nanoseconds (rate_hz is 1e9 over their mean),
// while the verdict reports milliseconds.
constexpr double per_ms = 1e6;

// The factor the picture is shown at, as fit_picture chose it.
double scale_chosen = 1;

// Flushes stdout so its lines come before the message, then discards the run log and exits with
// status 1.
[[noreturn]] void refuse_picture(const std::string& why) {
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program_name(), why.c_str());
    discard_run_log();
    exit(1);
}

// Whether a square of `side` over corner `corner` of a window w x h (y
// from the bottom) reaches into the aperture: a disc of that radius
// centred at (cx, cy).
bool patch_over_aperture(int corner, double side, double w, double h, double cx, double cy, double radius) {
    // Clamping the centre into the square gives the square's point nearest it. For example, with
    // an 800 x 600 window, a side of 50 at the top right, and a centre of (400, 300) with radius
    // 200, the nearest point is (750, 550). That lies about 430 away, so the square stays clear.
    bool left = corner == patch_top_left || corner == patch_bottom_left;
    bool top = corner == patch_top_left || corner == patch_top_right;
    double x0 = left ? 0 : w - side, y0 = top ? h - side : 0;
    double nearest_x = std::clamp(cx, x0, x0 + side), nearest_y = std::clamp(cy, y0, y0 + side);
    return std::hypot(nearest_x - cx, nearest_y - cy) < radius;
}

// What the sidecar records of the display: BIDS's own fields under
// StimulusPresentation, the rest in the run's own object. Each number has
// the decimals a reader of the measurement needs.
void record_display() {
    const display_options& o = check.settings;
    sidecar_json presentation = sidecar_json::object(), run = sidecar_json::object();
    long screen_w = 0, screen_h = 0;
    getscreensize(&screen_w, &screen_h);
    if (screen_w > 0 && screen_h > 0) presentation["ScreenResolution"] = sidecar_json::array({screen_w, screen_h});
    // BIDS wants metres, hence the centimetres over 100; without a viewing distance no size is
    // recorded.
    if (o.distance_cm > 0) {
        presentation["ScreenSize"] = sidecar_json::array(
            {sidecar_number(o.screen_width_cm / 100, "%.4f"), sidecar_number(o.screen_height_cm / 100, "%.4f")});
        presentation["ScreenDistance"] = sidecar_number(o.distance_cm / 100, "%.4f");
    }
    // Only a measurement whose intervals had a positive mean gives a rate above 0.
    if (check.done && check.verdict.rate_hz > 0)
        presentation["ScreenRefreshRate"] = sidecar_number(check.verdict.rate_hz, "%.3f");

    if (o.fullscreen) run["Fullscreen"] = true;
    if (!o.mirror.empty())
        run["Mirror"] = o.mirror == "h" ? "left-right" : o.mirror == "v" ? "top-bottom" : "left-right and top-bottom";
    if (o.gamma_given) run["GammaTable"] = {{"Source", levels.source}, {"SHA256", levels.checksum}};
    if (o.distance_cm > 0 && screen_w > 0) {
        // scale_chosen is set by fit_picture, so these angles show the scale only when fit_picture
        // ran before.
        visual_sizes v = sizes_seen(o.screen_width_cm, o.distance_cm, screen_w, scale_chosen);
        run["VisualAngle"] = {{"ApertureDiameterPixels", sidecar_number(v.aperture_pixels, "%.0f")},
                              {"ApertureDiameterDegrees", sidecar_number(v.aperture_degrees, "%.3f")},
                              {"FixationSidePixels", sidecar_number(v.fixation_pixels, "%.3f")},
                              {"FixationSideDegrees", sidecar_number(v.fixation_degrees, "%.3f")}};
        // The asked degrees, the scale and the filter are recorded only when --aperture-deg set
        // the scale.
        if (o.aperture_deg > 0) {
            sidecar_json& visual = run["VisualAngle"];
            visual["ApertureDegreesAsked"] = sidecar_number(o.aperture_deg, "%.9g");
            visual["Scale"] = sidecar_number(scale_chosen, "%.6f");
            visual["ScaleFilter"] = o.scale_linear ? "linear" : "nearest";
        }
    }
    if (o.patch_corner >= 0)
        run["PhotodiodePatch"] = {{"Corner", patch_corner_names[o.patch_corner]},
                                  {"SidePixels", o.patch_pixels},
                                  {"LitFrames", o.patch_frames},
                                  {"Description", "a square over the screen's corner, as the participant sees it, white "
                                                  "from the swap that shows an event for LitFrames frames, black otherwise; "
                                                  "frame rows of source patch name each onset"}};
    if (check.done) {
        const refresh_verdict& v = check.verdict;
        sidecar_json& measured = run["RefreshCheck"];
        // The number of intervals, not the intervals themselves.
        measured["Intervals"] = v.intervals;
        measured["NominalRate"] = sidecar_number(o.refresh_hz, "%.3f");
        if (v.rate_hz > 0) {
            measured["MeanIntervalMs"] = sidecar_number(v.mean_ms, "%.4f");
            measured["IntervalSDMs"] = sidecar_number(v.sd_ms, "%.4f");
            // For example, 61 Hz measured against 60 nominal gives a speed_percent of about 1.67,
            // recorded as 101.67.
            measured["MovieSpeedPercent"] = sidecar_number(100 + v.speed_percent, "%.2f");
        }
        measured["Within"] = v.fine();
    }
    // Called by begin_display_check before any measurement and again by finish_measurement, so
    // only the second call carries the refresh fields.
    log_display(presentation, run);
}

// Degrees of visual angle of the aperture and the fixation mark, on
// standard error, with a warning for a geometry no room has.
void report_sizes() {
    const display_options& o = check.settings;
    // Without a viewing distance no angle can be computed, so nothing is reported.
    if (o.distance_cm <= 0) return;
    long screen_w = 0, screen_h = 0;
    getscreensize(&screen_w, &screen_h);
    for (const std::string& doubt : geometry_doubts(o.screen_width_cm, o.screen_height_cm, o.distance_cm, screen_w))
        fprintf(stderr, "%s: warning: %s\n", program_name(), doubt.c_str());
    if (screen_w <= 0) {
        fprintf(stderr, "%s: the screen's size in pixels is unknown: no sizes in degrees\n", program_name());
        return;
    }
    fprintf(stderr, "%s: %s\n", program_name(),
            sizes_in_degrees(o.screen_width_cm, o.screen_height_cm, o.distance_cm, screen_w, screen_h, scale_chosen).c_str());
    // For 53 x 30 cm on 1920 x 1080, a pixel is 0.02760 cm wide and 0.02778 cm tall, about 0.63 %
    // taller, which is under the 2 % that warns.
    double cm_per_pixel = o.screen_width_cm / static_cast<double>(screen_w);
    double vertical = o.screen_height_cm / static_cast<double>(screen_h);
    double taller = (vertical / cm_per_pixel - 1) * 100;
    if (std::fabs(taller) > 2)
        fprintf(stderr,
                "%s: warning: %g x %g cm on %ld x %ld pixels makes pixels %.1f %% %s: check --screen-size (degrees "
                "are counted across)\n",
                program_name(), o.screen_width_cm, o.screen_height_cm, screen_w, screen_h, std::fabs(taller),
                taller > 0 ? "taller than wide" : "wider than tall");
}

// Ends the measurement: the line, the warning, the sidecar, and the
// refusal of --strict-display.
void finish_measurement(const char* cut_short) {
    // Returns at once when this start does not measure or the verdict is already in.
    if (!check.armed || check.done) return;
    check.done = true;
    check.verdict = judge_refresh(check.intervals, check.settings.refresh_hz);
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program_name(),
            refresh_report(check.verdict, check.settings.refresh_hz, cut_short ? cut_short : "").c_str());
    std::string warning = refresh_warning(check.verdict, check.settings.refresh_hz);
    if (!warning.empty()) fprintf(stderr, "%s: warning: %s\n", program_name(), warning.c_str());
    record_display();
    // The sidecar is written first, so the measurement that refused the run is recorded before
    // log_run_end marks it display_refused.
    if (check.settings.strict_display && !check.verdict.fine()) {
        fprintf(stderr, "%s: --strict-display: not starting the run on this display\n", program_name());
        log_run_end(read_monotonic_clock(), run_end::display_refused);
        exit(1);
    }
}

// One swap of the waiting screen, its interval counted after the first of
// a series.
void measured_swap(long long& last) {
    // The first swap of a series only sets last (−1 means none yet), so n swaps give n−1
    // intervals.
    check.draw();
    swapbuffers();
    long long now = read_monotonic_clock();
    if (last >= 0) check.intervals.push_back(now - last);
    last = now;
}

}  // namespace

double shown_scale() { return scale_chosen; }

void fit_picture(const display_options& o) {
    // Reset first, so a start without --aperture-deg is unscaled and the patch below is placed at
    // scale 1.
    scale_chosen = 1;
    if (o.aperture_deg <= 0 && o.patch_corner < 0) return;
    long screen_w = 0, screen_h = 0;
    getscreensize(&screen_w, &screen_h);
    char line[512];
    if (o.aperture_deg > 0) {
        if (screen_w <= 0 || screen_h <= 0) refuse_picture("--aperture-deg: the screen's size in pixels is unknown, so the picture cannot be scaled");
        double factor = scale_for_aperture(o.aperture_deg, o.screen_width_cm, o.distance_cm, screen_w);
        // Within half a pixel across the window of a whole factor: that factor.
        double whole = std::max(1.0, std::round(factor));
        // For example, a factor of 2.0004 on a window 640 wide is off by 0.256 pixels across,
        // under half a pixel, so 2 is used.
        if (std::fabs(factor - whole) * window_width < 0.5) factor = whole;
        long shown_w = std::lround(window_width * factor), shown_h = std::lround(window_height * factor);
        // The message names the largest aperture that fits: the scale is the smaller of the
        // screen-to-window ratios across and up.
        if (shown_w > screen_w || shown_h > screen_h) {
            snprintf(line, sizeof line,
                     "--aperture-deg %g: the picture scaled %.3f times is %ld x %ld pixels, larger than the screen's %ld x %ld: "
                     "it would not be shown whole (at most %.2f degrees fit)",
                     o.aperture_deg, factor, shown_w, shown_h, screen_w, screen_h,
                     sizes_seen(o.screen_width_cm, o.distance_cm, screen_w,
                                std::min(static_cast<double>(screen_w) / window_width, static_cast<double>(screen_h) / window_height))
                         .aperture_degrees);
            refuse_picture(line);
        }
        // With a whole factor, or with linear blending asked, there is nothing to warn of.
        if (factor != whole && !o.scale_linear) {
            fflush(stdout);
            fprintf(stderr,
                    "%s: --aperture-deg %g scales the picture %.3f times, not a whole number of times: its pixels will be "
                    "of unequal size; %g times makes the aperture %.3f degrees (--scale-filter linear blends instead)\n",
                    program_name(), o.aperture_deg, factor, whole,
                    sizes_seen(o.screen_width_cm, o.distance_cm, screen_w, whole).aperture_degrees);
        }
        scale_chosen = factor;
        picture_scale(factor, o.scale_linear ? 1 : 0);
    }
    if (o.patch_corner >= 0) {
        double f = scale_chosen;
        // The window at the chosen scale. In fullscreen the picture is centred on the screen and
        // the patch sits at the screen's corner, so the offsets are found and w and h become the
        // screen's size. For example, a screen 1920 wide with a picture 1280 wide gives left =
        // 320.
        double w = std::lround(window_width * f), h = std::lround(window_height * f);
        double left = 0, bottom = 0;
        if (o.fullscreen && screen_w > 0 && screen_h > 0) {
            left = std::floor((static_cast<double>(screen_w) - w) / 2);
            bottom = std::ceil((static_cast<double>(screen_h) - h) / 2);
            w = static_cast<double>(screen_w);
            h = static_cast<double>(screen_h);
        }
        // The aperture's centre is the movie's corner plus half its zoomed size, scaled by f and
        // moved by the picture's offset.
        double cx = left + (movie_left + xdim * movie_zoom / 2.0) * f, cy = bottom + (movie_bottom + ydim * movie_zoom / 2.0) * f;
        double radius = aperture_diameter_pixels() * movie_zoom / 2.0 * f;
        if (patch_over_aperture(o.patch_corner, o.patch_pixels, w, h, cx, cy, radius)) {
            snprintf(line, sizeof line,
                     "--photodiode-patch %s:%d: the square of %d pixels over that corner of the %.0f x %.0f %s reaches into "
                     "the aperture; make it smaller",
                     patch_corner_names[o.patch_corner], o.patch_pixels, o.patch_pixels, w, h,
                     o.fullscreen ? "screen" : "window");
            refuse_picture(line);
        }
        corner_patch(o.patch_corner, o.patch_pixels);
        // The patch starts at the shown level of 0, the black it keeps between events.
        light_patch(static_cast<short>(shown_level(0)));
    }
}

refresh_verdict judge_refresh(const std::vector<long long>& intervals_ns, double nominal_hz) {
    refresh_verdict v;
    v.intervals = static_cast<int>(intervals_ns.size());
    // With no intervals, only the count is set; rate_hz stays 0, which each reporter reads as not
    // measured.
    if (intervals_ns.empty()) return v;
    double sum = 0;
    for (long long i : intervals_ns) sum += static_cast<double>(i);
    double mean = sum / static_cast<double>(intervals_ns.size());
    // Also catches a NaN mean, leaving the verdict unmeasured.
    if (!(mean > 0)) return v;
    double squares = 0;
    for (long long i : intervals_ns) squares += (static_cast<double>(i) - mean) * (static_cast<double>(i) - mean);
    v.mean_ms = mean / per_ms;
    // The sample standard deviation (divided by n−1); a single interval has sd 0.
    v.sd_ms = intervals_ns.size() > 1 ? std::sqrt(squares / static_cast<double>(intervals_ns.size() - 1)) / per_ms : 0;
    v.rate_hz = 1e9 / mean;
    // The movies advance a frame per refresh.
    v.speed_percent = (v.rate_hz / nominal_hz - 1) * 100;
    // For example, a mean of 16,393,443 ns gives 61.000 Hz; against 60 Hz that is 1.67 % fast,
    // off_rate when above refresh_tolerance_percent.
    v.off_rate = std::fabs(v.speed_percent) > refresh_tolerance_percent;
    v.uneven = v.sd_ms > refresh_jitter_ms;
    return v;
}

std::string refresh_report(const refresh_verdict& v, double nominal_hz, const std::string& cut_short) {
    std::string on = std::to_string(v.intervals) + " swap interval" + (v.intervals == 1 ? "" : "s") +
                     (cut_short.empty() ? "" : " (" + cut_short + ")");
    // A rate of 0 means judge_refresh had no intervals or no positive mean.
    if (v.rate_hz <= 0) return "refresh not measured: " + on + " of the waiting screen, none of any length";
    char line[256];
    snprintf(line, sizeof line,
             "refresh measured on %s of the waiting screen: %.3f Hz (interval %.3f ms, sd %.3f ms); the movies are "
             "made for %g Hz",
             on.c_str(), v.rate_hz, v.mean_ms, v.sd_ms, nominal_hz);
    return line;
}

std::string refresh_warning(const refresh_verdict& v, double nominal_hz) {
    if (v.rate_hz <= 0) return "the refresh could not be measured, so the movies' speed is not known";
    std::string warning;
    char part[256];
    // The two faults are joined with "; ", and the result is empty when neither holds.
    if (v.off_rate) {
        snprintf(part, sizeof part, "the display refreshes at %.2f Hz, not the %g Hz the movies are made for: they will run %.1f %% %s",
                 v.rate_hz, nominal_hz, std::fabs(v.speed_percent), v.speed_percent > 0 ? "fast" : "slow");
        warning = part;
    }
    if (v.uneven) {
        snprintf(part, sizeof part, "the swap intervals vary by %.3f ms (sd), more than %g ms: frames come unevenly", v.sd_ms,
                 refresh_jitter_ms);
        warning += (warning.empty() ? "" : "; ") + std::string(part);
    }
    return warning;
}

void apply_display_options(const display_options& o) {
    if (o.fullscreen) fullscreen(1);
    if (!o.mirror.empty()) mirror(o.mirror.find('h') != std::string::npos, o.mirror.find('v') != std::string::npos);
    if (o.realtime) realtime(1);
    // The table's warnings are printed only when the table is applied.
    if (o.gamma_given && o.gamma.ok) {
        levels = o.gamma.table;
        set_display_levels(&levels);
        for (const std::string& w : o.gamma.warnings) fprintf(stderr, "%s: warning: %s\n", program_name(), w.c_str());
    }
}

void begin_display_check(const display_options& o, bool logged, void (*draw_waiting)()) {
    // Resets every field, so a second call starts a fresh measurement.
    check = measurement();
    check.settings = o;
    if (display_asked(o, logged) && display_is_nested()) {
        fflush(stdout);
        fprintf(stderr,
                "%s: warning: this is an X server inside a Wayland session (XWayland): the compositor decides when a "
                "frame is seen, and timing is not under this program's control\n",
                program_name());
    }
    report_sizes();
    check.armed = refresh_check_on(o, logged);
    check.draw = draw_waiting;
    record_display();
}

// With no measurement pending this is a plain wait. Otherwise it swaps and then polls the events
// with no timeout until enough intervals are counted, and after that it waits the full timeout_ms.
// It returns the count of ready events, or 0 when qtest or an interrupt ends it with the
// measurement unfinished.
int wait_while_measuring(int timeout_ms, bool console, const int* descriptors, int count) {
    if (!check.armed || check.done)
        return wait_for_events(timeout_ms, console, descriptors, count);
    long long last = -1;
    for (;;) {
        measured_swap(last);
        // Done: the rest of the wait as without a measurement.
        if (static_cast<int>(check.intervals.size()) >= refresh_check_intervals) {
            finish_measurement(nullptr);
            return wait_for_events(timeout_ms, console, descriptors, count);
        }
        if (int ready = wait_for_events(0, console, descriptors, count)) return ready;
        if (qtest() || interrupt_caught()) return 0;
    }
}

// Returns with the measurement unfinished when the console has input or an interrupt is caught. A
// 0 from wait_while_measuring with the check still open means qtest saw the window's input, so the
// check ends early and says so.
void measure_until_console() {
    while (check.armed && !check.done) {
        if (wait_while_measuring(0, true) || interrupt_caught()) return;
        if (!check.done) finish_measurement("a key in the window ended the check early");
    }
}

// Closes a measurement still open when the run starts; otherwise nothing happens.
void end_refresh_check() { finish_measurement("the start came first"); }
