/*
 * Matches light-sensor reports to patch onsets for the run, using one file-scope sensor that
 * begin_photodiode resets. Each patch onset and each report updates the matcher, then passes fresh
 * figures to the run log, so the sidecar always holds the current figures.
 */
#include "run/record/photodiode.h"

#include <algorithm>

namespace {

struct sensor_state {
    bool on = false;
    char key = 0;
    photodiode_matcher matcher;
};
sensor_state sensor;

}  // namespace

void add_patch_onset(photodiode_matcher& m, long long at) {
    // Only the last onset is compared, which relies on onsets arriving in time order.
    if (!m.onsets.empty() && m.onsets.back().at == at) return;
    m.onsets.push_back({at, false});
}

long long match_report(photodiode_matcher& m, long long at) {
    // The latest onset at or before the report.
    auto after = std::upper_bound(m.onsets.begin(), m.onsets.end(), at,
                                  [](long long t, const photodiode_matcher::onset& o) { return t < o.at; });
    // With onsets at 0 and 50 ms, a report at 120 ms matches 50 (lag 70 ms). A second report at
    // 130 ms finds 50 already reported and counts as unmatched; it is not moved to the onset at 0.
    if (after == m.onsets.begin() || at - std::prev(after)->at > photodiode_window_ns || std::prev(after)->reported) {
        m.unmatched_reports++;
        return -1;
    }
    photodiode_matcher::onset& o = *std::prev(after);
    o.reported = true;
    m.lags.push_back(at - o.at);
    return o.at;
}

photodiode_figures figures_of(const photodiode_matcher& m) {
    photodiode_figures f;
    f.lags = figures_of_lags(m.lags);
    f.unmatched_reports = m.unmatched_reports;
    // Every matched report marks a distinct onset, so this difference is the onsets still
    // unanswered.
    f.onsets_without_report = static_cast<int>(m.onsets.size()) - f.lags.count;
    return f;
}

void begin_photodiode(char key) {
    sensor = sensor_state();
    sensor.on = key != 0;
    sensor.key = key;
}

bool photodiode_on() { return sensor.on; }

bool is_photodiode_key(char key) { return sensor.on && key == sensor.key; }

void photodiode_patch_onset(long long at, const char* what) {
    if (!sensor.on) return;
    (void)what;
    add_patch_onset(sensor.matcher, at);
    log_photodiode_figures(figures_of(sensor.matcher));
}

void photodiode_report(long long at, const std::string& source, char key) {
    if (!sensor.on) return;
    long long onset = match_report(sensor.matcher, at);
    log_photodiode(at, onset, source, key);
    log_photodiode_figures(figures_of(sensor.matcher));
}

long long photodiode_waits_until() {
    // Zero while no onset has been seen.
    return sensor.matcher.onsets.empty() ? 0 : sensor.matcher.onsets.back().at + photodiode_window_ns;
}
