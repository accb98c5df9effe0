#include "run/present/display_check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gl.h"
#include "run/interrupts.h"
#include "run/program.h"
#include "run/record/run_log.h"
#include "stimulus/window_layout.h"
#include "stimulus/display.h"

namespace {

// The gamma table in use; it must outlive the packing.
gamma_table levels;

struct measurement {
    display_options settings;  // those of this start, from begin_display_check on
    bool armed = false;
    bool done = false;
    void (*draw)() = nullptr;
    std::vector<long long> intervals;
    refresh_verdict verdict;
} check;

constexpr double per_ms = 1e6;

// What the sidecar records of the display: BIDS's own fields under
// StimulusPresentation, the rest in the run's own object. Each number has
// the decimals a reader of the measurement needs.
void record_display() {
    const display_options& o = check.settings;
    sidecar_json presentation = sidecar_json::object(), run = sidecar_json::object();
    long screen_w = 0, screen_h = 0;
    getscreensize(&screen_w, &screen_h);
    if (screen_w > 0 && screen_h > 0) presentation["ScreenResolution"] = sidecar_json::array({screen_w, screen_h});
    if (o.distance_cm > 0) {
        presentation["ScreenSize"] = sidecar_json::array(
            {sidecar_number(o.screen_width_cm / 100, "%.4f"), sidecar_number(o.screen_height_cm / 100, "%.4f")});
        presentation["ScreenDistance"] = sidecar_number(o.distance_cm / 100, "%.4f");
    }
    if (check.done && check.verdict.rate_hz > 0)
        presentation["ScreenRefreshRate"] = sidecar_number(check.verdict.rate_hz, "%.3f");

    if (o.fullscreen) run["Fullscreen"] = true;
    if (!o.mirror.empty())
        run["Mirror"] = o.mirror == "h" ? "left-right" : o.mirror == "v" ? "top-bottom" : "left-right and top-bottom";
    if (o.gamma_given) run["GammaTable"] = {{"Source", levels.source}, {"SHA256", levels.checksum}};
    if (o.distance_cm > 0 && screen_w > 0) {
        visual_sizes v = sizes_seen(o.screen_width_cm, o.distance_cm, screen_w);
        run["VisualAngle"] = {{"ApertureDiameterPixels", sidecar_number(v.aperture_pixels, "%.0f")},
                              {"ApertureDiameterDegrees", sidecar_number(v.aperture_degrees, "%.3f")},
                              {"FixationSidePixels", sidecar_number(v.fixation_pixels, "%.3f")},
                              {"FixationSideDegrees", sidecar_number(v.fixation_degrees, "%.3f")}};
    }
    if (check.done) {
        const refresh_verdict& v = check.verdict;
        sidecar_json& measured = run["RefreshCheck"];
        measured["Intervals"] = v.intervals;
        measured["NominalRate"] = sidecar_number(o.refresh_hz, "%.3f");
        if (v.rate_hz > 0) {
            measured["MeanIntervalMs"] = sidecar_number(v.mean_ms, "%.4f");
            measured["IntervalSDMs"] = sidecar_number(v.sd_ms, "%.4f");
            measured["MovieSpeedPercent"] = sidecar_number(100 + v.speed_percent, "%.2f");
        }
        measured["Within"] = v.fine();
    }
    log_display(presentation, run);
}

// Degrees of visual angle of the aperture and the fixation mark, on
// standard error.
void report_sizes() {
    const display_options& o = check.settings;
    if (o.distance_cm <= 0) return;
    long screen_w = 0, screen_h = 0;
    getscreensize(&screen_w, &screen_h);
    if (screen_w <= 0) {
        fprintf(stderr, "%s: the screen's size in pixels is unknown: no sizes in degrees\n", program_name());
        return;
    }
    fprintf(stderr, "%s: %s\n", program_name(),
            sizes_in_degrees(o.screen_width_cm, o.screen_height_cm, o.distance_cm, screen_w, screen_h).c_str());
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
    if (!check.armed || check.done) return;
    check.done = true;
    check.verdict = judge_refresh(check.intervals, check.settings.refresh_hz);
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program_name(),
            refresh_report(check.verdict, check.settings.refresh_hz, cut_short ? cut_short : "").c_str());
    std::string warning = refresh_warning(check.verdict, check.settings.refresh_hz);
    if (!warning.empty()) fprintf(stderr, "%s: warning: %s\n", program_name(), warning.c_str());
    record_display();
    if (check.settings.strict_display && !check.verdict.fine()) {
        fprintf(stderr, "%s: --strict-display: not starting the run on this display\n", program_name());
        log_run_end(read_monotonic_clock(), run_end::display_refused);
        exit(1);
    }
}

// One swap of the waiting screen, its interval counted after the first of
// a series.
void measured_swap(long long& last) {
    check.draw();
    swapbuffers();
    long long now = read_monotonic_clock();
    if (last >= 0) check.intervals.push_back(now - last);
    last = now;
}

}  // namespace

refresh_verdict judge_refresh(const std::vector<long long>& intervals_ns, double nominal_hz) {
    refresh_verdict v;
    v.intervals = static_cast<int>(intervals_ns.size());
    if (intervals_ns.empty()) return v;
    double sum = 0;
    for (long long i : intervals_ns) sum += static_cast<double>(i);
    double mean = sum / static_cast<double>(intervals_ns.size());
    if (!(mean > 0)) return v;
    double squares = 0;
    for (long long i : intervals_ns) squares += (static_cast<double>(i) - mean) * (static_cast<double>(i) - mean);
    v.mean_ms = mean / per_ms;
    v.sd_ms = intervals_ns.size() > 1 ? std::sqrt(squares / static_cast<double>(intervals_ns.size() - 1)) / per_ms : 0;
    v.rate_hz = 1e9 / mean;
    // The movies advance a frame per refresh.
    v.speed_percent = (v.rate_hz / nominal_hz - 1) * 100;
    v.off_rate = std::fabs(v.speed_percent) > refresh_tolerance_percent;
    v.uneven = v.sd_ms > refresh_jitter_ms;
    return v;
}

std::string refresh_report(const refresh_verdict& v, double nominal_hz, const std::string& cut_short) {
    std::string on = std::to_string(v.intervals) + " swap interval" + (v.intervals == 1 ? "" : "s") +
                     (cut_short.empty() ? "" : " (" + cut_short + ")");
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
    if (o.gamma_given && o.gamma.ok) {
        levels = o.gamma.table;
        set_display_levels(&levels);
        for (const std::string& w : o.gamma.warnings) fprintf(stderr, "%s: warning: %s\n", program_name(), w.c_str());
    }
}

void begin_display_check(const display_options& o, bool logged, void (*draw_waiting)()) {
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

void measure_until_console() {
    while (check.armed && !check.done) {
        if (wait_while_measuring(0, true) || interrupt_caught()) return;
        if (!check.done) finish_measurement("a key in the window ended the check early");
    }
}

void end_refresh_check() { finish_measurement("the start came first"); }
