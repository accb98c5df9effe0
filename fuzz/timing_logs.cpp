// The timing page's readers of a run log, and every figure the page
// computes from what they read: any text must be refused with a line and a
// reason, or read into numbers that size nothing beyond their bounds.
//
// Input: the frame log up to a zero byte, then the events file (with the
// fixation task's target and response rows, value and response_time). Without an
// events file (nothing after the zero) the blocks come from the frame log.
// The same bytes are read as the run's sidecar too: any JSON must be
// refused or read into the page's settings without an exception.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "methods.h"
#include "run_sidecar.h"
#include "timing_log.h"

namespace {

void check_intervals(const frame_log& log) {
    interval_summary s = summarise_intervals(log);
    if (s.intervals_ms.empty()) return;
    size_t bins = s.count_ok.size();
    if (bins < 1 || bins > static_cast<size_t>(max_histogram_bins) || s.count_missed.size() != bins) abort();
    if (!(s.bin > 0.0) || !std::isfinite(s.bin) || !std::isfinite(s.median) || !std::isfinite(s.longest)) abort();
    double counted = 0;
    for (size_t k = 0; k < bins; k++) counted += s.count_ok[k] + s.count_missed[k];
    if (counted != static_cast<double>(s.intervals_ms.size())) abort();
    for (double v : s.intervals_ms)
        if (!std::isfinite(v) || v < 0.0 || v > 1000.0 * max_log_seconds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    std::string frames_text = take_until_zero(data, end);
    std::string events_text(reinterpret_cast<const char*>(data), static_cast<size_t>(end - data));

    run_sidecar sidecar;
    std::string sidecar_error;
    if (parse_sidecar(events_text, &sidecar, &sidecar_error)) {
        sidecar_settings(sidecar);
        run_end_words(sidecar);
        methods_paragraph({methods_run{"run", sidecar, {}}});
    }

    frame_log log;
    std::string error;
    if (!parse_frame_log(frames_text, &log, &error)) {
        if (error.rfind("line ", 0) != 0) abort();
        return 0;
    }
    for (const frame_row& r : log.rows)
        if (!std::isfinite(r.onset) || std::fabs(r.onset) > max_log_seconds) abort();
    check_intervals(log);
    for (const photodiode_report& p : log.photodiode)
        if (!std::isnan(p.lag) && !(p.lag >= 0.0 && p.lag <= static_cast<double>(photodiode_window_ns) / 1e9)) abort();
    std::vector<block_event> events;
    if (!events_text.empty() && !parse_events(events_text, &events, &error)) {
        if (error.rfind("line ", 0) != 0) abort();
        events.clear();
    }
    // The fixation task's scores: every target and response counted once at most.
    task_summary task = summarise_task(events);
    int targets = 0, responses = 0;
    for (const block_event& e : events) {
        targets += e.type == level::target;
        responses += e.type == level::response;
        if (!std::isnan(e.response_time) && (!(e.response_time >= 0.0) || e.response_time > max_log_seconds)) abort();
    }
    int counted_targets = 0, counted_responses = static_cast<int>(task.unscored_onsets.size());
    for (const task_scores& c : task.scores) {
        if (c.hits > c.targets || c.hits != static_cast<int>(c.response_times.size())) abort();
        if (c.targets > 0 && !(hit_rate(c) >= 0.0 && hit_rate(c) <= 1.0)) abort();
        counted_targets += c.targets;
        counted_responses += c.hits + c.false_alarms;
    }
    if (counted_targets > targets || counted_responses > responses) abort();
    if (task.miss_onsets.size() + task.hit_onsets.size() != static_cast<size_t>(counted_targets)) abort();
    std::vector<shown_block> blocks = shown_blocks(log, events);
    trigger_summary t = summarise_triggers(log, blocks);
    if (t.audit.volumes > t.audit.pulses || t.missed < 0 || t.past_scan.size() > blocks.size()) abort();
    return 0;
}
