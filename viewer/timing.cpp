/*
 * Builds a run's timing report from its frame log and prints a console summary. run_timing reads
 * and parses the log, then reads the first events file that exists among events_file_places. It
 * derives summaries of frame intervals, movie changes, trigger pulses and the fixation task, then
 * writes them as an HTML page into the output directory. Parsing has to succeed before any summary
 * is made. The trigger audit checks blocks taken from the events file when one was read, and
 * otherwise blocks taken from the movie column. The helpers in the anonymous namespace each turn
 * one summary into tables and plots, and they share missed_ink for faulty points. Warnings go to
 * stderr, onto the page, and to the caller when asked.
 */
#include "timing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "datafile.h"
#include "figure.h"
#include "html.h"
#include "image_files.h"
#include "design.h"
#include "methods.h"
#include "movie.h"
#include "run_sidecar.h"

namespace {

// Reads a whole regular file; opening a device or FIFO must not block, and
// reading one might never end.
std::string read_log_file(const std::string& path) {
    // open_regular reports its failure through why, which is compared by content.
    const char* why = nullptr;
    tool_internal::file_handle file = tool_internal::open_regular(path.c_str(), &why);
    if (!file) {
        // By the text: the address of a literal differs between objects.
        if (strcmp(why, tool_internal::not_regular) == 0) inspect_fail("%s is not a regular file", path.c_str());
        inspect_fail("cannot read %s: %s", path.c_str(), why);
    }
    std::string text;
    // Reads in 64 KiB chunks until fread returns 0. That happens both at end of file and on an
    // error, so the two are told apart below.
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
    // errno here is the one left by the failing read.
    if (ferror(file.get())) inspect_fail("cannot read %s: %s", path.c_str(), strerror(errno));
    return text;
}

// The red used for every faulty point: missed refreshes, missed or doubled pulses, and missed
// targets.
constexpr colour missed_ink{0.85, 0.1, 0.1};

// Blocks seen in the movie column, as an events file would give them.
std::vector<block_event> blocks_as_events(const std::vector<shown_block>& blocks) {
    std::vector<block_event> out;
    // Duration is end minus onset, and the type is the one-letter movie, so these rows look like
    // events-file rows to onsets_of. For example, block 'A' from 10.0 to 22.5 s becomes {10.0,
    // 12.5, "A"}.
    for (const shown_block& b : blocks) out.push_back({b.onset, b.end - b.onset, std::string(1, b.movie)});
    return out;
}

// Three decimals, that is, millisecond resolution.
std::string seconds(double s) { return format("%.3f", s); }

// A warning for each block that ran past the last volume the scan recorded.
std::vector<std::string> past_scan_warnings(const trigger_summary& t) {
    std::vector<std::string> warnings;
    // past_scan is filled by summarise_triggers only when the audit measured a median interval, so
    // this list is empty for zero or one pulse.
    for (const shown_block& b : t.past_scan)
        warnings.push_back(format("block %c from %.3f s to %.3f s runs past the last volume seen, which ends at "
                                  "%.3f s", b.movie, b.onset, b.end, t.audit.scan_end));
    return warnings;
}

// The scanner's pulses as what they are: how many, the repetition time
// they show, the intervals off it (a missed or doubled pulse), the volumes
// from the run's start.
std::string trigger_section(const trigger_summary& t) {
    std::string html = "<h2>Scanner triggers</h2>\n";
    const trigger_audit& a = t.audit;
    // With no pulses there is nothing to tabulate, so the section is a single explanation.
    if (t.pulses.empty())
        return html + "<p>No trigger pulses in the log: the run was started from the console, and no trigger key "
                      "came in the window.</p>\n";
    // A median interval of 0 marks that no repetition time was measured; the TR and last-volume
    // cells then read n/a.
    bool measured = a.median_interval > 0;
    html += table_html({{"pulses", "before the run (dummy volumes)", "volumes from the run's start",
                         "median interval, the TR (s)", "missed pulses", "doubled pulses", "last volume ends (s)"},
                        {format("%d", a.pulses), format("%d", a.pulses - a.volumes), format("%d", a.volumes),
                         measured ? format("%.3f", a.median_interval) : "n/a (one pulse)",
                         format("%lld", t.missed), format("%d", t.doubled),
                         measured ? seconds(a.scan_end) : "n/a"}});
    // Returns after the table, because without a TR there is no band to draw faults against.
    if (!measured) return html + "<p>One pulse measures no repetition time.</p>\n";
    // One interval alone is all the table says.
    if (t.pulses.size() < 3) return html;

    std::vector<double> at, interval, fault_at, fault_interval;
    // Starts at k = 1 so that each interval is plotted at the later pulse of its pair. For
    // example, pulses at 0, 2.0 and 4.1 s give intervals of 2.0 at 2.0 s and 2.1 at 4.1 s.
    for (size_t k = 1; k < t.pulses.size(); k++) {
        at.push_back(t.pulses[k]);
        interval.push_back(t.pulses[k] - t.pulses[k - 1]);
    }
    // Faults are overplotted at their own time and interval, so they land on top of the matching
    // blue points.
    for (const trigger_fault& f : a.faults) {
        fault_at.push_back(f.at);
        fault_interval.push_back(f.interval);
    }
    plot_layout intervals;
    intervals.title = "Intervals between trigger pulses";
    intervals.x_label = "pulse time from the start of the run (s)";
    intervals.y_label = "interval since the previous pulse (s)";
    intervals.data.push_back({"interval since the previous pulse", at, interval, {0.2, 0.3, 0.6}, series_style::points});
    if (!fault_at.empty())
        intervals.data.push_back({"missed or doubled pulse", fault_at, fault_interval, missed_ink, series_style::points});
    intervals.guides.push_back({a.median_interval, "median interval (TR)", false, {0.3, 0.3, 0.3}});
    // The band's edges are the median times 1 ± the tolerance. With a median of 2.0 s and a
    // tolerance of 0.1, the lines sit at 2.2 and 1.8 s.
    intervals.guides.push_back({a.median_interval * (1 + trigger_tolerance),
                                format("TR +/- %.0f %%", 100 * trigger_tolerance), false, {0.6, 0.6, 0.6}});
    // The lower edge has an empty label, so the legend names the band only once.
    intervals.guides.push_back({a.median_interval * (1 - trigger_tolerance), "", false, {0.6, 0.6, 0.6}});
    // The last volume's end is a pulse time, so it is passed as true, unlike the interval lines
    // above. It is placed on the time axis.
    intervals.guides.push_back({a.scan_end, "end of the last volume seen", true, {0.1, 0.5, 0.2}});
    // Keeps 0 inside the y range, so the size of an interval is read from a true zero.
    intervals.y_include = {0.0};
    intervals.width = 1000;
    html += figure_html(plot(intervals),
                        format("Each pulse's interval since the one before; an interval more than %.0f %% off the "
                               "median (the TR) means a missed pulse (longer) or a doubled one (shorter), in red.",
                               100 * trigger_tolerance));
    if (!a.faults.empty()) {
        std::vector<std::vector<std::string>> rows{{"pulse at (s)", "interval (s)", "intervals of the TR", "what"}};
        for (const trigger_fault& f : a.faults)
            rows.push_back({seconds(f.at), seconds(f.interval), format("%.2f", f.interval / a.median_interval),
                            f.missing > 0 ? format("%d pulse%s missed", f.missing, f.missing == 1 ? "" : "s")
                                          : "doubled pulse"});
        // The audit lists only some faults; the rest are summed into this one closing row.
        if (a.faults_unlisted > 0) rows.push_back({"...", "", "", format("and %lld more", a.faults_unlisted)});
        html += table_html(rows);
    }
    return html;
}

// The light sensor's reports: each matched one's lag from the swap it saw,
// along the run and as a histogram in whole milliseconds.
std::string photodiode_section(const std::vector<photodiode_report>& reports) {
    std::string html = "<h2>Photodiode</h2>\n";
    std::vector<double> at, lag_ms;
    std::vector<long long> lags_ns;
    int unmatched = 0;
    // A NaN lag means the report matched no swap. It is counted as unmatched and kept out of every
    // figure and row below.
    for (const photodiode_report& r : reports) {
        if (std::isnan(r.lag)) {
            unmatched++;
            continue;
        }
        // The report's time minus its lag is the swap it answered.
        at.push_back(r.onset - r.lag);
        lag_ms.push_back(1000 * r.lag);
        // The log's microseconds, as the run counted them.
        lags_ns.push_back(std::llround(r.lag * 1e6) * 1000);
    }
    if (at.empty())
        return html + format("<p>No report of the light sensor answered a patch onset (%d unmatched).</p>\n", unmatched);
    // figures_of_lags works in seconds, hence the factor 1000 on each figure shown.
    const lag_figures f = figures_of_lags(lags_ns);
    const double highest = 1000 * f.maximum;
    html += table_html({{"onsets measured", "mean lag (ms)", "SD (ms)", "minimum (ms)", "maximum (ms)", "unmatched reports"},
                        {format("%d", f.count), format("%.3f", 1000 * f.mean), format("%.3f", 1000 * f.sd),
                         format("%.3f", 1000 * f.minimum), format("%.3f", highest), format("%d", unmatched)}});
    plot_layout along;
    along.title = "Photodiode lag per event";
    along.x_label = "swap time from the start of the run (s)";
    along.y_label = "lag of the light sensor (ms)";
    along.data.push_back({"lag from the swap", at, lag_ms, {0.1, 0.4, 0.7}, series_style::points});
    along.y_include = {0.0};
    along.width = 1000;
    html += figure_html(plot(along), "Each patch onset's lag from the swap that showed it to the light sensor's report.");
    // Whole milliseconds from 0 to the longest lag; a file may hold any lag,
    // so a second and more share the last bin.
    constexpr size_t most_bins = 1000;
    // One bin per whole millisecond up to the longest lag, capped at 1000 bins. A longest lag of
    // 23.7 ms gives 24 bins (0 to 23). A longest lag of 5000 ms gives 1000 bins. The min with 1e6
    // bounds the value before it is converted to size_t.
    const size_t bins = std::min(most_bins, static_cast<size_t>(std::floor(std::min(highest, 1e6))) + 1);
    // The last field, 1.0, is the bar width in ms, one bin.
    series counts{"events", {}, {}, {0.1, 0.4, 0.7}, series_style::bars, 1.0};
    std::vector<double> count(bins, 0.0);
    // Each lag goes to floor(ms), so 12.3 ms is counted in bin 12. Anything past the last bin is
    // clamped into it.
    for (double l : lag_ms) count[std::min(bins - 1, static_cast<size_t>(std::floor(std::max(0.0, l))))] += 1;
    for (size_t k = 0; k < bins; k++)
        if (count[k] > 0) {
            // Bars stand at bin centres (k + 0.5 ms), and empty bins are left out instead of drawn
            // at zero.
            counts.x.push_back(static_cast<double>(k) + 0.5);
            counts.y.push_back(count[k]);
        }
    plot_layout histogram;
    histogram.title = "Histogram of photodiode lags";
    histogram.x_label = "lag (ms), bins of 1 ms";
    histogram.y_label = "events";
    histogram.data.push_back(counts);
    histogram.y_include = {0.0};
    histogram.width = 1000;
    html += figure_html(plot(histogram), "How many patch onsets the sensor saw after each lag.");
    std::vector<std::vector<std::string>> rows{{"swap (s)", "measured onset (s)", "lag (ms)"}};
    // The table repeats only the matched reports, in file order.
    for (const photodiode_report& r : reports)
        if (!std::isnan(r.lag))
            rows.push_back({format("%.6f", r.onset - r.lag), format("%.6f", r.onset), format("%.3f", 1000 * r.lag)});
    return html + table_html(rows);
}

// NaN shares, which the callers pass when there is nothing to divide by, print as n/a instead of
// "nan %".
std::string percent(double share) { return std::isnan(share) ? "n/a" : format("%.0f %%", 100 * share); }
std::string seconds_or_none(double s) { return std::isnan(s) ? "none" : format("%.3f", s); }

// The fixation task: its scores in A and B, the targets and responses along
// the run, and the response times of each condition.
std::string task_section(const task_summary& t) {
    std::string html = "<h2>Fixation task</h2>\n";
    std::vector<std::vector<std::string>> rows{{"condition", "targets", "hits", "misses", "false alarms", "hit rate",
                                                "median response time (s)"}};
    // Index 0 is condition A and index 1 is B, here and throughout task_summary.
    for (int k = 0; k < 2; k++) {
        const task_scores& c = t.scores[k];
        // Misses are derived as targets minus hits; they are not counted separately.
        rows.push_back({k ? "B" : "A", format("%d", c.targets), format("%d", c.hits), format("%d", c.targets - c.hits),
                        format("%d", c.false_alarms), percent(hit_rate(c)), seconds_or_none(median_response_time(c))});
    }
    html += table_html(rows);
    // The paragraph is filled from the same constants that the scoring and the warnings use, so
    // the page cannot state other bounds.
    html += format("<p>A hit is the first press %.2f to %.1f s after a target's onset; a target without one is a "
                   "miss, any other press a false alarm; presses during a pause are not scored (%zu here). The "
                   "page warns when a condition's hit rate is below %.0f %%, or A's and B's differ by more than "
                   "%.0f points.</p>\n",
                   hit_from_seconds, hit_until_seconds, t.unscored_onsets.size(), 100 * lowest_hit_rate, 100 * largest_hit_rate_difference);

    constexpr colour hit_ink{0.1, 0.45, 0.2}, alarm_ink{0.9, 0.55, 0.0};
    plot_layout along;
    along.title = "Targets and responses over the run";
    along.x_label = "time from the start of the run (s)";
    along.y_label = "response time (s)";
    along.data.push_back({"hit, at its target's onset", t.hit_onsets, t.hit_times, hit_ink, series_style::points});
    if (!t.miss_onsets.empty())
        along.data.push_back({"missed target (at the window's end)", t.miss_onsets,
                              std::vector<double>(t.miss_onsets.size(), hit_until_seconds), missed_ink, series_style::points});
    if (!t.false_alarm_onsets.empty())
        along.data.push_back({"false alarm (at 0, at the press)", t.false_alarm_onsets,
                              std::vector<double>(t.false_alarm_onsets.size(), 0.0), alarm_ink, series_style::points});
    along.guides.push_back({hit_from_seconds, format("window of a hit: %g to %g s", hit_from_seconds, hit_until_seconds),
                            false, {0.6, 0.6, 0.6}});
    along.guides.push_back({hit_until_seconds, "", false, {0.6, 0.6, 0.6}});
    // 0 to 1.6 s stays in view even when there are no hits, so the window's guide lines always
    // show.
    along.y_include = {0.0, 1.6};
    along.width = 1000;
    html += figure_html(plot(along), "Each hit at its target's onset, at the height of its response time; missed "
                                     "targets on the line of the window's end, false alarms on the axis.");

    // Response times of each condition in bins of 50 ms, side by side.
    constexpr double bin = 0.05;
    plot_layout times;
    times.title = "Response times of the hits, by condition";
    times.x_label = "response time (s), bins of 50 ms";
    times.y_label = "hits";
    const colour ink[2] = {{0.2, 0.3, 0.7}, {0.75, 0.35, 0.2}};
    for (int k = 0; k < 2; k++) {
        // One 50 ms bin per step up to the window's end, plus a last bin. With a window ending at
        // 1.5 s this gives 31 bins.
        std::vector<double> count(static_cast<size_t>(hit_until_seconds / bin) + 1, 0.0);
        for (long long ns : t.scores[k].response_times) {
            // Response times are kept in nanoseconds; dividing by 1e9 converts them to seconds for
            // binning.
            double v = static_cast<double>(ns) / 1e9;
            // A time past the last bin is clamped into it.
            count[std::min(count.size() - 1, static_cast<size_t>(v / bin))] += 1;
        }
        series bars{format("%c (median %s s)", k ? 'B' : 'A', seconds_or_none(median_response_time(t.scores[k])).c_str()),
                    {}, {}, ink[k], series_style::bars, bin / 2};
        for (size_t i = 0; i < count.size(); i++) {
            // A's bar sits at a quarter of the bin and B's at three quarters. For bin 3 that is
            // 0.1625 s and 0.1875 s. Every bin is drawn, including those at zero.
            bars.x.push_back((static_cast<double>(i) + (k ? 0.75 : 0.25)) * bin);
            bars.y.push_back(count[i]);
        }
        times.data.push_back(bars);
    }
    times.y_include = {0.0};
    times.width = 1000;
    html += figure_html(plot(times), "How many hits came after each response time, A and B side by side.");
    return html;
}

}  // namespace

std::vector<std::string> events_file_places(const std::string& frames_path) {
    const std::string suffix = "_frames.tsv";
    std::string name = path_name(frames_path);
    // The name must end in _frames.tsv and have something before it. "_frames.tsv" alone, or any
    // other name, gives no places.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return {};
    std::string beside = frames_path.substr(0, frames_path.size() - suffix.size()) + "_events.tsv";
    std::vector<std::string> places{beside};
    // The last sourcedata/ folder with a participant's folder under it.
    const std::string source = "sourcedata/";
    // Searches backwards from the end, so the last sourcedata/ in the path is tried first.
    size_t at = beside.size();
    while ((at = beside.rfind(source, at)) != std::string::npos) {
        // A match must start a path component. That rules out names such as "mysourcedata/".
        bool whole_folder = at == 0 || beside[at - 1] == '/';
        if (whole_folder && beside.compare(at + source.size(), 4, "sub-") == 0) {
            // Drops sourcedata/ from the path. For example,
            // /d/sourcedata/sub-01/func/sub-01_task_events.tsv becomes
            // /d/sub-01/func/sub-01_task_events.tsv.
            places.push_back(beside.substr(0, at) + beside.substr(at + source.size()));
            break;
        }
        // The next search starts one character before this match. At position 0 it stops instead,
        // because size_t would wrap.
        if (at-- == 0) break;
    }
    return places;
}

int run_timing(const char* frames_path, const char* outdir, double given_tr, std::vector<std::string>* warnings_out) {
    std::string path(frames_path), error;
    frame_log log;
    // The parser's error already begins with "line N: ", so the message reads "FILE:line N:
    // reason".
    if (!parse_frame_log(read_log_file(path), &log, &error)) inspect_fail("%s: %s", path.c_str(), error.c_str());
    // The unfinished last line was left out by the parser; this only reports it on stderr.
    if (log.cut_short)
        fprintf(stderr, "vexdrift-inspect: warning: %s ends in an unfinished line (the run was cut short?); left out\n",
                path.c_str());

    // PREFIX_frames.tsv names the run, and where its events file is.
    std::string name = path_name(path), prefix = name;
    const std::string suffix = "_frames.tsv";
    std::vector<std::string> places = events_file_places(path);
    // A name that ends in _frames.tsv loses that suffix; otherwise a plain .tsv is dropped. For
    // example, "sub-01_run-1_frames.tsv" becomes "sub-01_run-1" and "log.tsv" becomes "log". The
    // prefix names the output page.
    if (!places.empty()) prefix = name.substr(0, name.size() - suffix.size());
    else if (prefix.size() > 4 && prefix.compare(prefix.size() - 4, 4, ".tsv") == 0) prefix.resize(prefix.size() - 4);
    std::vector<block_event> events;
    std::string events_path;
    // Only the first place that stat finds is read. A stat failure for any reason moves on to the
    // next place, but a parse failure ends the run.
    for (const std::string& place : places) {
        struct stat info;
        if (stat(place.c_str(), &info) != 0) continue;
        events_path = place;
        if (!parse_events(read_log_file(events_path), &events, &error))
            inspect_fail("%s: %s", events_path.c_str(), error.c_str());
        break;
    }

    // Looks for the sidecar beside the events file that was read, else at every candidate place.
    run_sidecar sidecar = find_run_sidecar(events_path.empty() ? places : std::vector<std::string>{events_path});

    interval_summary s = summarise_intervals(log);
    // With fewer than two consecutive swaps there is no median, so the page cannot be built.
    if (s.intervals_ms.empty())
        inspect_fail("%s: no frame interval to show: fewer than two swaps in a row", path.c_str());
    std::vector<block_onset> changes = movie_changes(log);
    // shown_blocks prefers the events file's A and B rows and falls back to the movie column when
    // the file had no rows.
    trigger_summary triggers = summarise_triggers(log, shown_blocks(log, events));
    task_summary task = summarise_task(events);
    std::vector<block_event> blocks;
    for (const block_event& e : events)
        if (!task_row(e)) blocks.push_back(e);

    printf("Timing of %s: %d swaps and %d triggers, swaps from %.3f s to %.3f s\n", path.c_str(), s.swaps,
           s.triggers, s.first, s.last);
    printf("Median frame interval %.3f ms (%.2f Hz), longest %.3f ms; %d missed refreshes (over %.1f x the median)\n",
           s.median, 1000.0 / s.median, s.longest, s.missed, missed_factor);
    printf("%zu block onsets from the movie column", changes.size());
    if (!events_path.empty()) printf(", %zu blocks in %s", blocks.size(), events_path.c_str());
    printf("\n");
    // The design against the TR: given here, else measured, else stated at the run.
    double stated_tr = sidecar_number(sidecar, {"Run", "Triggers", "StatedRepetitionTime"});
    bool measured = triggers.audit.median_interval > 0;
    // --tr wins, then the measured median, then the stated value, then 0. For example, with no
    // --tr, pulses at 2.0 s intervals and a stated 2.5 s, the TR is 2.0.
    double tr = given_tr > 0 ? given_tr : measured ? triggers.audit.median_interval : stated_tr > 0 ? stated_tr : 0;
    std::string tr_source = given_tr > 0 ? "given with --tr" : measured ? "measured from the trigger pulses"
                                                                        : "stated at the run with --tr";
    // Uses the events file's rows when there are any; otherwise blocks are rebuilt from the movie
    // column.
    run_onsets design_run = onsets_of(events.empty() ? blocks_as_events(shown_blocks(log, events)) : events, false);
    std::string design_text = design_words(check_design(design_run, tr));
    if (!design_text.empty()) printf("%s\n", design_text.c_str());
    if (!sidecar.path.empty()) printf("How the run ended: %s (%s)\n", run_end_words(sidecar).c_str(), sidecar.path.c_str());
    if (!triggers.pulses.empty()) {
        const trigger_audit& a = triggers.audit;
        printf("Triggers: %d pulses, %d from the run's start; ", a.pulses, a.volumes);
        if (a.median_interval > 0)
            printf("TR %.3f s, %lld missed, %d doubled\n", a.median_interval, triggers.missed, triggers.doubled);
        else
            printf("one pulse measures no TR\n");
    }
    if (task.present) {
        printf("Fixation task:");
        for (int k = 0; k < 2; k++) {
            const task_scores& c = task.scores[k];
            double median = median_response_time(c);
            // The separator is printed before B only, so the line reads "A ...; B ...".
            printf("%s %c %d targets, %d hits (%s), %d false alarms, median response time %s", k ? ";" : "",
                   k ? 'B' : 'A', c.targets, c.hits, percent(hit_rate(c)).c_str(), c.false_alarms,
                   std::isnan(median) ? "none" : format("%.3f s", median).c_str());
        }
        printf("\n");
    }
    // Compares the file's own missed flags with a recount by the factor-times-median rule.
    if (s.recount != s.missed)
        fprintf(stderr,
                "vexdrift-inspect: warning: %s marks %d missed refreshes, but %d intervals exceed %.1f x the median\n",
                path.c_str(), s.missed, s.recount, missed_factor);

    std::vector<std::string> warnings;
    // The cut-short and recount warnings were already printed above, so they go only onto the page
    // from here.
    if (log.cut_short) warnings.push_back("the file ends in an unfinished line (the run was cut short?); it is left out");
    if (s.recount != s.missed)
        warnings.push_back(format("the file marks %d missed refreshes, but %d intervals exceed %.1f x the median",
                                  s.missed, s.recount, missed_factor));
    std::vector<std::string> all_warnings = past_scan_warnings(triggers);
    all_warnings.insert(all_warnings.end(), task.warnings.begin(), task.warnings.end());
    // Trigger and task warnings are printed to stderr here and also kept for the page.
    for (const std::string& w : all_warnings) {
        fprintf(stderr, "vexdrift-inspect: warning: %s: %s\n", path.c_str(), w.c_str());
        warnings.push_back(w);
    }

    std::string page = page_start("Run timing: " + name);
    // The verdict's class is "pass" only when no refresh was missed; "refresh" takes "es" for any
    // count but 1.
    page += format("<p class=\"verdict %s\">%d missed refresh%s in %d swaps; median frame interval %.3f ms "
                   "(%.2f Hz).</p>\n",
                   s.missed == 0 ? "pass" : "fail", s.missed, s.missed == 1 ? "" : "es", s.swaps, s.median,
                   1000.0 / s.median);
    if (!warnings.empty()) {
        page += "<div class=\"warnings\"><ul>\n";
        // Warnings may quote file text, so they are escaped before going into the HTML.
        for (const std::string& w : warnings) page += "<li>" + html_escape(w) + "</li>\n";
        page += "</ul></div>\n";
    }
    page += sidecar_html(sidecar);
    page += table_html({{"swaps", "triggers", "first swap (s)", "last swap (s)", "median interval (ms)",
                         "longest interval (ms)", "missed refreshes"},
                        {format("%d", s.swaps), format("%d", s.triggers), format("%.3f", s.first),
                         format("%.3f", s.last), format("%.3f", s.median), format("%.3f", s.longest),
                         format("%d", s.missed)}});

    constexpr colour onset_ink{0.1, 0.5, 0.2}, events_ink{0.55, 0.2, 0.7};
    plot_layout over_run;
    over_run.title = "Frame intervals over the run";
    over_run.x_label = "time from the start of the run (s)";
    over_run.y_label = "frame interval (ms)";
    over_run.data.push_back({"interval since the previous swap", s.onsets, s.intervals_ms, {0.25, 0.25, 0.25}});
    if (!s.missed_onsets.empty())
        over_run.data.push_back({"missed refresh", s.missed_onsets, s.missed_ms, missed_ink, series_style::points});
    over_run.guides.push_back({missed_factor * s.median, format("%.1f x median interval", missed_factor), false,
                               {0.5, 0.5, 0.5}});
    // Only the first guide of each kind gets a label, so the legend names it once.
    for (size_t i = 0; i < changes.size(); i++)
        over_run.guides.push_back({changes[i].onset, i == 0 ? "block onset (movie changes)" : "", true, onset_ink});
    bool first_event = true;
    for (const block_event& e : blocks) {
        over_run.guides.push_back({e.onset, first_event ? "block onset (events file)" : "", true, events_ink});
        first_event = false;
    }
    over_run.y_include = {0.0};
    over_run.width = 1000;
    page += figure_html(plot(over_run), "Each swap's interval since the previous one; missed refreshes (over " +
                                            format("%.1f", missed_factor) +
                                            " times the median) in red; block onsets as dashed vertical lines.");

    series shown{"intervals", {}, {}, {0.35, 0.35, 0.35}, series_style::bars, s.bin};
    series late{"missed refreshes", {}, {}, missed_ink, series_style::bars, s.bin};
    for (size_t k = 0; k < s.count_ok.size(); k++) {
        // A bin holding any missed refresh is drawn wholly red, with its total count.
        series& into = s.count_missed[k] > 0.0 ? late : shown;
        // Bars stand at bin centres. With s.bin = 1.67 ms, bin 9 sits at 15.865 ms.
        into.x.push_back((static_cast<double>(k) + 0.5) * s.bin);
        into.y.push_back(s.count_missed[k] + s.count_ok[k]);
    }
    plot_layout histogram;
    histogram.title = "Histogram of frame intervals";
    histogram.x_label = format("frame interval (ms), bins of %.3f ms", s.bin);
    histogram.y_label = "swaps (log scale)";
    // The log scale keeps the few long intervals visible beside the many ordinary ones.
    histogram.log_y = true;
    histogram.data.push_back(shown);
    if (!late.x.empty()) histogram.data.push_back(late);
    histogram.guides.push_back({missed_factor * s.median, format("%.1f x median interval", missed_factor), true,
                                {0.5, 0.5, 0.5}});
    histogram.width = 1000;
    page += figure_html(plot(histogram),
                        "How many swaps came after each interval; bins holding missed refreshes in red." +
                            std::string(s.last_bin_open ? format(" The last bin holds every interval from %.3f ms on, "
                                                                 "up to the longest.",
                                                                 (s.count_ok.size() - 1) * s.bin)
                                                        : ""));

    page += trigger_section(triggers);
    // The volume count is passed only when the TR came from these pulses; a given or stated TR
    // gets 0.
    page += design_section(design_run, tr, measured && given_tr <= 0 ? triggers.audit.volumes : 0, tr_source);
    // The methods paragraph needs the sidecar's figures, so it appears only when a sidecar was
    // found.
    if (!sidecar.path.empty())
        page += "<h2>For the methods section</h2>\n<p class=\"methods\">" +
                html_escape(methods_paragraph({methods_run{prefix, sidecar, events}})) +
                "</p>\n<p>Every number is from this run's logs (vexdrift-inspect --methods gives it for a session).</p>\n";
    if (task.present) page += task_section(task);
    if (!log.photodiode.empty()) page += photodiode_section(log.photodiode);
    page += "<h2>Block onsets</h2>\n";
    std::vector<std::vector<std::string>> table{{"onset (s)", "movie", "first frame shown"}};
    for (const block_onset& c : changes)
        table.push_back({format("%.3f", c.onset), std::string(1, c.movie), format("%d", c.frame)});
    page += "<p>From the movie column of the frame log (every swap whose movie differs from the one before):</p>\n" +
            table_html(table);
    if (!events_path.empty()) {
        std::vector<std::vector<std::string>> rows{
            {"onset (s)", "duration (s)", "trial_type", "nearest movie change (s)", "difference (ms)"}};
        for (const block_event& e : blocks) {
            // Takes the movie change of the same letter nearest to the event's onset, by absolute
            // distance. On a tie the earlier change is kept.
            const block_onset* nearest = nullptr;
            for (const block_onset& c : changes)
                if (std::string(1, c.movie) == e.type &&
                    (!nearest || std::fabs(c.onset - e.onset) < std::fabs(nearest->onset - e.onset)))
                    nearest = &c;
            // A positive difference means the movie changed after the events file says the block
            // began.
            rows.push_back({format("%.3f", e.onset), std::isnan(e.duration) ? "n/a" : format("%.3f", e.duration),
                            e.type, nearest ? format("%.3f", nearest->onset) : "",
                            nearest ? format("%.1f", 1000.0 * (nearest->onset - e.onset)) : ""});
        }
        page += "<p>From " + html_escape(path_name(events_path)) + ":</p>\n" + table_html(rows);
    }
    page += page_end();

    make_output_dir(outdir);
    // The page is named from the prefix, so it lands beside the output of other runs without
    // clashing.
    std::string out = std::string(outdir) + "/" + prefix + "_timing.html";
    write_page(out, page);
    printf("Timing page: %s\n", out.c_str());
    // The caller gets the same list that the page shows.
    if (warnings_out) *warnings_out = warnings;
    return 0;
}
