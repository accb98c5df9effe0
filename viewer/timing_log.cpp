/*
 * Parses the tab-separated frame log and events file, and derives summaries from the parsed rows.
 * Both parsers split text with lines_of and split_tabs and check each field through parse_number
 * and time_fault. They stop at the first bad line with "line N: reason" in *error and touch *out
 * only on success. A last line without a newline is never parsed; the frame log marks it
 * cut_short. The frame log keeps only swaps and trigger pulses. Movie changes, interval
 * statistics, shown blocks and the trigger audit are all read from those rows. The task scoring
 * reads only the events list.
 */
#include "timing_log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "html.h"
#include "report.h"

namespace {

// Frame numbers beyond any movie a start may show.
constexpr long max_frame = 1000000;

// n tabs give n + 1 fields. "a\t\tb" gives "a", "", "b", and an empty line gives one empty field.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

bool parse_number(const std::string& text, double* out) {
    // strtod would skip leading whitespace and read "" as nothing, so both are refused first.
    if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    // Rejects overflow (errno), trailing characters, and the infinities and NaN that strtod
    // accepts as text.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// A time of the run: a number within max_log_seconds of its start. Empty
// when it is one, else why not.
std::string time_fault(const char* what, const std::string& text, double* out, bool negative_allowed) {
    // The message names seconds only when a negative value is not allowed.
    if (!parse_number(text, out) || (!negative_allowed && *out < 0.0))
        return std::string(what) + " '" + text + (negative_allowed ? "' is not a number" : "' is not a number of seconds");
    // The bound is on the magnitude, so negative onsets are limited as well.
    if (std::fabs(*out) > max_log_seconds)
        return format("%s '%s' lies beyond the %.0f s a log may span", what, text.c_str(), max_log_seconds);
    return "";
}

// The lines of a text, each without its end; a last line without an end
// is reported separately (a file cut off while it was written).
std::vector<std::string> lines_of(const std::string& text, bool* unfinished) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    *unfinished = start < text.size();
    if (*unfinished) lines.push_back(text.substr(start));
    return lines;
}

// Returns false so that a parser can return this call directly. Callers pass the 1-based line
// number, i + 1.
bool fail_at(std::string* error, size_t line, const std::string& reason) {
    *error = format("line %zu: ", line) + reason;
    return false;
}

}  // namespace

bool parse_frame_log(const std::string& text, frame_log* out, std::string* error) {
    bool unfinished = false;
    std::vector<std::string> lines = lines_of(text, &unfinished);
    // An empty text has no header to check.
    if (lines.empty()) return fail_at(error, 1, "the file is empty; expected the header line");
    // A run with the scanner room's inputs names each event's source and key.
    bool with_inputs = lines[0] == frames_header(true);
    if (lines[0] != frames_header(false) && !with_inputs) {
        std::string shown = frames_header(false);
        // Tabs in the expected header are shown as <TAB> so the message shows where the fields
        // split.
        for (size_t at = 0; (at = shown.find('\t', at)) != std::string::npos;) shown.replace(at, 1, "<TAB>");
        return fail_at(error, 1, "expected the header '" + shown + "'");
    }
    // A log with inputs has the extra input columns on every row.
    size_t fields = frame_column_count + (with_inputs ? frame_input_column_count : 0);
    frame_log log;
    // The unfinished line is dropped here. It counts as cut short only if a complete header line
    // comes before it.
    size_t complete = lines.size() - (unfinished ? 1 : 0);
    log.cut_short = unfinished && complete >= 1;
    bool seen_swap = false;
    // Starts below any number, so the first row's onset always passes. Equal onsets are allowed.
    double previous_onset = -HUGE_VAL;
    for (size_t i = 1; i < complete; i++) {
        size_t n = i + 1;
        std::vector<std::string> f = split_tabs(lines[i]);
        if (f.size() != fields)
            return fail_at(error, n, format("expected %zu tab-separated fields, found %zu", fields, f.size()));
        frame_row row{NAN, false, 0, -1, NAN, -1};
        // Onsets may be negative, for rows logged before the run's zero.
        std::string fault = time_fault("onset", f[0], &row.onset, true);
        if (!fault.empty()) return fail_at(error, n, fault);
        // Onsets must not decrease; the summaries rely on rows being in time order.
        if (row.onset < previous_onset)
            return fail_at(error, n, format("onset %.6f comes before the previous row's %.6f", row.onset,
                                            previous_onset));
        previous_onset = row.onset;
        // The photodiode patch's onsets repeat swaps already counted.
        if (with_inputs && f[6] == patch_source) continue;
        // Responses, markers and the start (every console-started run has its
        // row) are no part of the timing.
        bool other_input =
            f[1] == start_event || (with_inputs && (f[1] == response_event || f[1] == marker_event));
        if (with_inputs && f[1] == photodiode_event) {
            // A photodiode row may carry only its lag, in field 4; fields 2, 3 and 5 must read
            // n/a.
            for (int k : {2, 3, 5})
                if (f[k] != "n/a") return fail_at(error, n, "a photodiode row has n/a in every field but its lag");
            // The row's time is the report; a lag of n/a stays NaN and marks the report as
            // unmatched.
            photodiode_report report{row.onset, NAN};
            if (f[4] != "n/a") {
                fault = time_fault("lag", f[4], &report.lag, false);
                if (!fault.empty()) return fail_at(error, n, fault);
                // The run matches no report later than its window.
                if (report.lag > static_cast<double>(photodiode_window_ns) / 1e9)
                    return fail_at(error, n, format("lag '%s' is longer than the %.3f s a report may follow its onset",
                                                    f[4].c_str(), static_cast<double>(photodiode_window_ns) / 1e9));
            }
            log.photodiode.push_back(report);
            continue;
        }
        // Triggers and the other inputs must read n/a in fields 2 to 5; only triggers go on to
        // become rows.
        if (f[1] == trigger_event || other_input) {
            for (int k = 2; k < 6; k++)
                if (f[k] != "n/a") return fail_at(error, n, "a trigger row has n/a in every field after the event");
            if (other_input) continue;
        } else if (f[1] == swap_event) {
            row.swap = true;
            if (f[2] != level::a && f[2] != level::b) return fail_at(error, n, "movie '" + f[2] + "' is neither A nor B");
            row.movie = f[2][0];
            char* end = nullptr;
            errno = 0;
            // The first character must be a digit, so "+3", "-1" and " 3" are all refused without
            // calling strtol.
            long frame = f[3].empty() || !isdigit(static_cast<unsigned char>(f[3][0])) ? -1 : strtol(f[3].c_str(), &end, 10);
            if (frame < 0 || errno != 0 || *end != '\0' || frame > max_frame)
                return fail_at(error, n, "frame '" + f[3] + "' is not a frame number");
            row.frame = static_cast<int>(frame);
            // No interval: the first swap of the run, or the first after a
            // pause (the frame log has no row for the pause itself).
            if (!seen_swap && (f[4] != "n/a" || f[5] != "n/a"))
                return fail_at(error, n, "the first swap has no previous swap: its interval and missed are n/a");
            // A swap without an interval must also have missed as n/a.
            if (f[4] == "n/a") {
                if (f[5] != "n/a") return fail_at(error, n, "a swap without an interval has missed n/a too");
            } else {
                fault = time_fault("interval", f[4], &row.interval, false);
                if (!fault.empty()) return fail_at(error, n, fault);
                // Only the exact texts "0" and "1" are accepted, so the flag is read from the
                // first character.
                if (f[5] != "0" && f[5] != "1") return fail_at(error, n, "missed '" + f[5] + "' is neither 0 nor 1");
                row.missed = f[5][0] - '0';
            }
            seen_swap = true;
        } else {
            return fail_at(error, n, "event '" + f[1] + "' is neither swap nor trigger");
        }
        // Every kept row is a swap or a trigger pulse; summaries treat each non-swap row as a
        // pulse.
        log.rows.push_back(row);
    }
    *out = std::move(log);
    return true;
}

bool parse_events(const std::string& text, std::vector<block_event>* out, std::string* error) {
    bool unfinished = false;
    std::vector<std::string> lines = lines_of(text, &unfinished);
    if (lines.empty()) return fail_at(error, 1, "the file is empty; expected a header line");
    std::vector<std::string> header = split_tabs(lines[0]);
    // Finds the first header field of that name, or -1 when there is none, so the columns may come
    // in any order.
    auto column = [&](const char* name) {
        auto at = std::find(header.begin(), header.end(), name);
        return at == header.end() ? -1 : static_cast<int>(at - header.begin());
    };
    int onset = column(event_columns[0]), duration = column(event_columns[1]), type = column(event_columns[2]);
    // The response columns are optional; an absent one leaves its fields of each event unset.
    int value = column(event_response_columns[0]), response_time = column(event_response_columns[1]);
    if (onset < 0 || duration < 0 || type < 0)
        return fail_at(error, 1, "the header must name the columns onset, duration and trial_type");
    std::vector<block_event> events;
    size_t complete = lines.size() - (unfinished ? 1 : 0);
    for (size_t i = 1; i < complete; i++) {
        size_t n = i + 1;
        std::vector<std::string> f = split_tabs(lines[i]);
        // Every row must have exactly as many fields as the header.
        if (f.size() != header.size())
            return fail_at(error, n, format("expected %zu tab-separated fields, found %zu", header.size(), f.size()));
        // Onset and duration start as NaN; a duration of n/a stays NaN, meaning open-ended.
        block_event e{NAN, NAN, f[type]};
        std::string fault = time_fault("onset", f[onset], &e.onset, true);
        // The duration is checked only when the onset passed, so the first fault is the one
        // reported.
        if (fault.empty() && f[duration] != "n/a") fault = time_fault("duration", f[duration], &e.duration, false);
        if (!fault.empty()) return fail_at(error, n, fault);
        if (e.type.empty()) return fail_at(error, n, "trial_type is empty");
        if (value >= 0) e.value = f[value];
        if (response_time >= 0 && f[response_time] != "n/a") {
            fault = time_fault("response_time", f[response_time], &e.response_time, false);
            if (!fault.empty()) return fail_at(error, n, fault);
        }
        events.push_back(e);
    }
    *out = std::move(events);
    return true;
}

std::vector<block_onset> movie_changes(const frame_log& log) {
    std::vector<block_onset> out;
    // Starting from 0 makes the first swap always open a change. For example, swaps A A B B A give
    // three onsets. Swaps with the same movie on either side of a pause give none.
    char last = 0;
    for (const frame_row& r : log.rows) {
        if (!r.swap) continue;
        if (r.movie != last) out.push_back({r.onset, r.movie, r.frame});
        last = r.movie;
    }
    return out;
}

interval_summary summarise_intervals(const frame_log& log) {
    interval_summary s;
    for (const frame_row& r : log.rows) {
        // Each non-swap row in a parsed log is a trigger pulse.
        if (!r.swap) {
            s.triggers++;
            continue;
        }
        if (s.swaps++ == 0) s.first = r.onset;
        s.last = r.onset;
        // Swaps without an interval (the first one, or the first after a pause) count as swaps but
        // add no interval.
        if (std::isnan(r.interval)) continue;
        s.onsets.push_back(r.onset);
        s.intervals_ms.push_back(1000.0 * r.interval);
        // This counts the file's flags. recount below applies the factor-times-median rule, and
        // run_timing compares the two.
        if (r.missed == 1) {
            s.missed++;
            s.missed_onsets.push_back(r.onset);
            s.missed_ms.push_back(1000.0 * r.interval);
        }
    }
    if (s.intervals_ms.empty()) return s;
    s.median = median_of(s.intervals_ms);
    s.longest = *std::max_element(s.intervals_ms.begin(), s.intervals_ms.end());
    s.recount = static_cast<int>(std::count_if(s.intervals_ms.begin(), s.intervals_ms.end(),
                                               [&](double v) { return v > missed_factor * s.median; }));
    // Sized in double and bounded before any conversion: the longest
    // interval may be millions of bins away, or the median 0.
    s.bin = s.median / 10.0;
    if (!(s.bin > 0.0)) s.bin = 1.0;
    double wanted = std::floor(s.longest / s.bin) + 1.0;
    // Written as a negated <= so that a NaN count also caps the bins instead of being converted.
    s.last_bin_open = !(wanted <= max_histogram_bins);
    int bins = s.last_bin_open ? max_histogram_bins : static_cast<int>(wanted);
    s.count_ok.assign(static_cast<size_t>(bins), 0.0);
    s.count_missed.assign(static_cast<size_t>(bins), 0.0);
    for (double v : s.intervals_ms) {
        double at = std::floor(v / s.bin);
        // Intervals past the cap go into the last bin.
        size_t k = at < bins - 1 ? static_cast<size_t>(at) : static_cast<size_t>(bins - 1);
        (v > missed_factor * s.median ? s.count_missed : s.count_ok)[k] += 1.0;
    }
    return s;
}

std::vector<shown_block> shown_blocks(const frame_log& log, const std::vector<block_event>& events) {
    std::vector<shown_block> blocks;
    // Only A and B rows with a duration become blocks, ending at onset + duration.
    for (const block_event& e : events)
        if ((e.type == level::a || e.type == level::b) && !std::isnan(e.duration))
            blocks.push_back({e.type[0], e.onset, e.onset + e.duration});
    // An events file without A or B rows still gives no blocks; the movie column is used only when
    // the file had no rows at all.
    if (!events.empty()) return blocks;
    std::vector<block_onset> changes = movie_changes(log);
    double last_swap = 0;
    for (const frame_row& r : log.rows)
        if (r.swap) last_swap = r.onset;
    // Each block ends at the next change and the last one at the final swap. For example, changes
    // at 0 s (A) and 12 s (B) with a last swap at 24 s give A 0–12 and B 12–24.
    for (size_t i = 0; i < changes.size(); i++)
        blocks.push_back({changes[i].movie, changes[i].onset, i + 1 < changes.size() ? changes[i + 1].onset : last_swap});
    return blocks;
}

trigger_summary summarise_triggers(const frame_log& log, const std::vector<shown_block>& blocks) {
    trigger_summary t;
    for (const frame_row& r : log.rows)
        if (!r.swap) t.pulses.push_back(r.onset);
    t.audit = audit_triggers(t.pulses);
    for (const trigger_fault& f : t.audit.faults) {
        // A long interval adds its count of missing pulses; any other fault is a single doubled
        // pulse.
        if (f.missing > 0) t.missed += f.missing;
        else t.doubled++;
    }
    // One pulse measures no repetition time: the last volume's end is not known.
    if (t.audit.median_interval > 0)
        for (const shown_block& b : blocks)
            if (past_scan(t.audit, b.end)) t.past_scan.push_back(b);
    return t;
}

// Target and response rows belong to the fixation task, not to the block design.
bool task_row(const block_event& e) { return e.type == level::target || e.type == level::response; }

namespace {

// The condition on show at t: the A or B row it falls in, else the last
// one begun before it; -1 before any.
int condition_at(const std::vector<block_event>& events, double t) {
    // Gives 0 for A and 1 for B. Rows are scanned in file order, so "last begun" means the last
    // such row in the file, not the one with the latest onset.
    int found = -1;
    for (const block_event& e : events) {
        if ((e.type != level::a && e.type != level::b) || e.onset > t) continue;
        found = e.type == level::b;
        // Returns at the first row whose span holds t. A row without a duration is only ever
        // remembered as a fallback.
        if (!std::isnan(e.duration) && t < e.onset + e.duration) return found;
    }
    return found;
}

bool paused_at(const std::vector<block_event>& events, double t) {
    for (const block_event& e : events)
        if (e.type == level::pause && t >= e.onset && (std::isnan(e.duration) || t < e.onset + e.duration)) return true;
    return false;
}

}  // namespace

task_summary summarise_task(const std::vector<block_event>& events) {
    task_summary s;
    struct shown {
        double onset;
        int condition;
        bool hit;
    };
    // Each target takes the condition on show at its onset; it is -1 before any A or B row.
    std::vector<shown> targets;
    for (const block_event& e : events)
        if (e.type == level::target) targets.push_back({e.onset, condition_at(events, e.onset), false});
    s.present = !targets.empty();
    if (!s.present) return s;
    for (const block_event& e : events) {
        if (e.type != level::response) continue;
        // A press during a pause is set aside even when it has a response time.
        if (paused_at(events, e.onset)) {
            s.unscored_onsets.push_back(e.onset);
            continue;
        }
        if (!std::isnan(e.response_time)) {
            // The target it answers: the last one at or before the press less
            // its response time (later with a pause between, never earlier
            // than the target; the file's times are rounded to 1 ms).
            shown* answered = nullptr;
            for (shown& t : targets)
                if (t.onset <= e.onset - e.response_time + 0.0015) answered = &t;
            // A target already hit, or one shown before any condition, does not take this press,
            // which is then scored as a false alarm.
            if (answered && !answered->hit && answered->condition >= 0) {
                answered->hit = true;
                response_score hit;
                hit.scored = hit.hit = true;
                // Kept in nanoseconds, the unit that count_press and the histograms use.
                hit.response_time = std::llround(e.response_time * 1e9);
                count_press(s.scores[answered->condition], hit);
                s.hit_onsets.push_back(answered->onset);
                s.hit_times.push_back(e.response_time);
                continue;
            }
        }
        // A false alarm counts toward the condition on show at the press; a press before any
        // condition is not scored.
        int condition = condition_at(events, e.onset);
        if (condition < 0) continue;
        response_score false_alarm;
        false_alarm.scored = true;
        count_press(s.scores[condition], false_alarm);
        s.false_alarm_onsets.push_back(e.onset);
    }
    // Targets are counted only after every press is scored; targets before any condition are left
    // out entirely.
    for (const shown& t : targets) {
        if (t.condition < 0) continue;
        s.scores[t.condition].targets++;
        if (!t.hit) s.miss_onsets.push_back(t.onset);
    }
    for (int k = 0; k < 2; k++) {
        const task_scores& c = s.scores[k];
        double rate = hit_rate(c);
        // A share exactly at a bound is within it (the division rounds).
        if (c.targets > 0 && rate < lowest_hit_rate - 1e-9)
            s.warnings.push_back(format("the hit rate in %c is %.0f %% (%d of %d targets), below %.0f %%: the "
                                        "participant may not have kept attention at fixation",
                                        k ? 'B' : 'A', 100 * rate, c.hits, c.targets, 100 * lowest_hit_rate));
    }
    const task_scores &a = s.scores[0], &b = s.scores[1];
    double a_rate = hit_rate(a), b_rate = hit_rate(b);
    // Compares the two rates only when both conditions had targets, so a missing condition raises
    // no warning.
    if (a.targets > 0 && b.targets > 0 && std::fabs(a_rate - b_rate) > largest_hit_rate_difference + 1e-9)
        s.warnings.push_back(format("the hit rates of A (%.0f %%, %d of %d targets) and B (%.0f %%, %d of %d targets) "
                                    "differ by %.0f points, more than %.0f: attention was not matched across the "
                                    "conditions",
                                    100 * a_rate, a.hits, a.targets, 100 * b_rate, b.hits, b.targets,
                                    100 * std::fabs(a_rate - b_rate),
                                    100 * largest_hit_rate_difference));
    return s;
}
