#include "timing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "figure.h"
#include "html.h"
#include "image_files.h"
#include "movie.h"
#include "report.h"

namespace {

constexpr const char* frame_log_header = "onset\tevent\tmovie\tframe\tinterval\tmissed";
// A run with the scanner room's inputs names each event's source and key.
constexpr const char* input_columns = "\tsource\tvalue";
// A swap is a missed refresh when its interval exceeds this many median intervals.
constexpr double missed_factor = 1.5;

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
    if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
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

bool fail_at(std::string* error, size_t line, const std::string& reason) {
    *error = format("line %zu: ", line) + reason;
    return false;
}

// Reads a whole regular file; a device or FIFO would block or never end.
std::string read_text_file(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) inspect_fail("cannot read %s: %s", path.c_str(), strerror(errno));
    if (!S_ISREG(info.st_mode)) inspect_fail("%s is not a regular file", path.c_str());
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
    if (!file) inspect_fail("cannot read %s: %s", path.c_str(), strerror(errno));
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
    if (ferror(file.get())) inspect_fail("cannot read %s: %s", path.c_str(), strerror(errno));
    return text;
}

}  // namespace

bool parse_frame_log(const std::string& text, frame_log* out, std::string* error) {
    bool unfinished = false;
    std::vector<std::string> lines = lines_of(text, &unfinished);
    if (lines.empty()) return fail_at(error, 1, "the file is empty; expected the header line");
    bool with_inputs = lines[0] == std::string(frame_log_header) + input_columns;
    if (lines[0] != frame_log_header && !with_inputs)
        return fail_at(error, 1, "expected the header 'onset<TAB>event<TAB>movie<TAB>frame<TAB>interval<TAB>missed'");
    size_t fields = with_inputs ? 8 : 6;
    frame_log log;
    size_t complete = lines.size() - (unfinished ? 1 : 0);
    log.cut_short = unfinished && complete >= 1;
    bool seen_swap = false;
    double previous_onset = -HUGE_VAL;
    for (size_t i = 1; i < complete; i++) {
        size_t n = i + 1;
        std::vector<std::string> f = split_tabs(lines[i]);
        if (f.size() != fields)
            return fail_at(error, n, format("expected %zu tab-separated fields, found %zu", fields, f.size()));
        frame_row row{NAN, false, 0, -1, NAN, -1};
        if (!parse_number(f[0], &row.onset)) return fail_at(error, n, "onset '" + f[0] + "' is not a number");
        if (row.onset < previous_onset)
            return fail_at(error, n, format("onset %.6f comes before the previous row's %.6f", row.onset,
                                            previous_onset));
        previous_onset = row.onset;
        // Responses and the console's start are no part of the timing.
        bool other_input = with_inputs && (f[1] == "response" || f[1] == "start");
        if (f[1] == "trigger" || other_input) {
            for (int k = 2; k < 6; k++)
                if (f[k] != "n/a") return fail_at(error, n, "a trigger row has n/a in every field after the event");
            if (other_input) continue;
        } else if (f[1] == "swap") {
            row.swap = true;
            if (f[2] != "A" && f[2] != "B") return fail_at(error, n, "movie '" + f[2] + "' is neither A nor B");
            row.movie = f[2][0];
            char* end = nullptr;
            errno = 0;
            long frame = f[3].empty() || !isdigit(static_cast<unsigned char>(f[3][0])) ? -1 : strtol(f[3].c_str(), &end, 10);
            if (frame < 0 || errno != 0 || *end != '\0' || frame > 1000000)
                return fail_at(error, n, "frame '" + f[3] + "' is not a frame number");
            row.frame = static_cast<int>(frame);
            if (!seen_swap) {
                if (f[4] != "n/a" || f[5] != "n/a")
                    return fail_at(error, n, "the first swap has no previous swap: its interval and missed are n/a");
            } else {
                if (!parse_number(f[4], &row.interval) || row.interval < 0.0)
                    return fail_at(error, n, "interval '" + f[4] + "' is not a number of seconds");
                if (f[5] != "0" && f[5] != "1") return fail_at(error, n, "missed '" + f[5] + "' is neither 0 nor 1");
                row.missed = f[5][0] - '0';
            }
            seen_swap = true;
        } else {
            return fail_at(error, n, "event '" + f[1] + "' is neither swap nor trigger");
        }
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
    auto column = [&](const char* name) {
        auto at = std::find(header.begin(), header.end(), name);
        return at == header.end() ? -1 : static_cast<int>(at - header.begin());
    };
    int onset = column("onset"), duration = column("duration"), type = column("trial_type");
    if (onset < 0 || duration < 0 || type < 0)
        return fail_at(error, 1, "the header must name the columns onset, duration and trial_type");
    std::vector<block_event> events;
    size_t complete = lines.size() - (unfinished ? 1 : 0);
    for (size_t i = 1; i < complete; i++) {
        size_t n = i + 1;
        std::vector<std::string> f = split_tabs(lines[i]);
        if (f.size() != header.size())
            return fail_at(error, n, format("expected %zu tab-separated fields, found %zu", header.size(), f.size()));
        block_event e{NAN, NAN, f[type]};
        if (!parse_number(f[onset], &e.onset)) return fail_at(error, n, "onset '" + f[onset] + "' is not a number");
        if (f[duration] != "n/a" && (!parse_number(f[duration], &e.duration) || e.duration < 0.0))
            return fail_at(error, n, "duration '" + f[duration] + "' is not a number of seconds");
        if (e.type.empty()) return fail_at(error, n, "trial_type is empty");
        events.push_back(e);
    }
    *out = std::move(events);
    return true;
}

std::vector<block_onset> movie_changes(const frame_log& log) {
    std::vector<block_onset> out;
    char last = 0;
    for (const frame_row& r : log.rows) {
        if (!r.swap) continue;
        if (r.movie != last) out.push_back({r.onset, r.movie, r.frame});
        last = r.movie;
    }
    return out;
}

int run_timing(const char* frames_path, const char* outdir) {
    std::string path(frames_path), error;
    frame_log log;
    if (!parse_frame_log(read_text_file(path), &log, &error)) inspect_fail("%s: %s", path.c_str(), error.c_str());
    if (log.cut_short)
        fprintf(stderr, "vexdrift-inspect: warning: %s ends in an unfinished line (the run was cut short?); left out\n",
                path.c_str());

    // PREFIX_frames.tsv names the run; its events file lies beside it.
    std::string name = path_name(path), prefix = name;
    const std::string suffix = "_frames.tsv";
    bool named = name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (named) prefix = name.substr(0, name.size() - suffix.size());
    else if (prefix.size() > 4 && prefix.compare(prefix.size() - 4, 4, ".tsv") == 0) prefix.resize(prefix.size() - 4);
    std::vector<block_event> events;
    std::string events_path;
    if (named) {
        events_path = path.substr(0, path.size() - suffix.size()) + "_events.tsv";
        struct stat info;
        if (stat(events_path.c_str(), &info) == 0) {
            if (!parse_events(read_text_file(events_path), &events, &error))
                inspect_fail("%s: %s", events_path.c_str(), error.c_str());
        } else {
            events_path.clear();
        }
    }

    std::vector<double> onsets, intervals_ms, missed_onsets, missed_ms;
    int swaps = 0, triggers = 0, missed = 0;
    double first = NAN, last = NAN;
    for (const frame_row& r : log.rows) {
        if (!r.swap) {
            triggers++;
            continue;
        }
        if (swaps++ == 0) first = r.onset;
        last = r.onset;
        if (std::isnan(r.interval)) continue;
        onsets.push_back(r.onset);
        intervals_ms.push_back(1000.0 * r.interval);
        if (r.missed == 1) {
            missed++;
            missed_onsets.push_back(r.onset);
            missed_ms.push_back(1000.0 * r.interval);
        }
    }
    if (intervals_ms.empty()) inspect_fail("%s: fewer than two swaps: no frame interval to show", path.c_str());
    double median = median_of(intervals_ms);
    double longest = *std::max_element(intervals_ms.begin(), intervals_ms.end());
    int recount = static_cast<int>(std::count_if(intervals_ms.begin(), intervals_ms.end(),
                                                 [&](double v) { return v > missed_factor * median; }));
    std::vector<block_onset> changes = movie_changes(log);

    printf("Timing of %s: %d swaps and %d triggers, swaps from %.3f s to %.3f s\n", path.c_str(), swaps, triggers,
           first, last);
    printf("Median frame interval %.3f ms (%.2f Hz), longest %.3f ms; %d missed refreshes (over %.1f x the median)\n",
           median, 1000.0 / median, longest, missed, missed_factor);
    printf("%zu block onsets from the movie column", changes.size());
    if (!events_path.empty()) printf(", %zu blocks in %s", events.size(), events_path.c_str());
    printf("\n");
    if (recount != missed)
        fprintf(stderr,
                "vexdrift-inspect: warning: %s marks %d missed refreshes, but %d intervals exceed %.1f x the median\n",
                path.c_str(), missed, recount, missed_factor);

    std::string page = page_start("Run timing: " + name);
    page += format("<p class=\"verdict %s\">%d missed refresh%s in %d swaps; median frame interval %.3f ms "
                   "(%.2f Hz).</p>\n",
                   missed == 0 ? "pass" : "fail", missed, missed == 1 ? "" : "es", swaps, median, 1000.0 / median);
    std::vector<std::string> warnings;
    if (log.cut_short) warnings.push_back("the file ends in an unfinished line (the run was cut short?); it is left out");
    if (recount != missed)
        warnings.push_back(format("the file marks %d missed refreshes, but %d intervals exceed %.1f x the median",
                                  missed, recount, missed_factor));
    if (!warnings.empty()) {
        page += "<div class=\"warnings\"><ul>\n";
        for (const std::string& w : warnings) page += "<li>" + html_escape(w) + "</li>\n";
        page += "</ul></div>\n";
    }
    page += table_html({{"swaps", "triggers", "first swap (s)", "last swap (s)", "median interval (ms)",
                         "longest interval (ms)", "missed refreshes"},
                        {format("%d", swaps), format("%d", triggers), format("%.3f", first), format("%.3f", last),
                         format("%.3f", median), format("%.3f", longest), format("%d", missed)}});

    constexpr colour onset_ink{0.1, 0.5, 0.2}, events_ink{0.55, 0.2, 0.7}, missed_ink{0.85, 0.1, 0.1};
    plot_layout over_run;
    over_run.title = "Frame intervals over the run";
    over_run.x_label = "time from the start of the run (s)";
    over_run.y_label = "frame interval (ms)";
    over_run.data.push_back({"interval since the previous swap", onsets, intervals_ms, {0.25, 0.25, 0.25}});
    if (!missed_onsets.empty())
        over_run.data.push_back({"missed refresh", missed_onsets, missed_ms, missed_ink, series_style::points});
    over_run.guides.push_back({missed_factor * median, format("%.1f x median interval", missed_factor), false,
                               {0.5, 0.5, 0.5}});
    for (size_t i = 0; i < changes.size(); i++)
        over_run.guides.push_back({changes[i].onset, i == 0 ? "block onset (movie changes)" : "", true, onset_ink});
    bool first_event = true;
    for (const block_event& e : events) {
        over_run.guides.push_back({e.onset, first_event ? "block onset (events file)" : "", true, events_ink});
        first_event = false;
    }
    over_run.y_include = {0.0};
    over_run.width = 1000;
    page += figure_html(plot(over_run), "Each swap's interval since the previous one; missed refreshes (over " +
                                            format("%.1f", missed_factor) +
                                            " times the median) in red; block onsets as dashed vertical lines.");

    // Bins of a tenth of the median interval up to the longest, at most 300.
    double bin = median / 10.0;
    if (bin <= 0.0) bin = 1.0;
    int bins = std::min(300, static_cast<int>(longest / bin) + 1);
    series shown{"intervals", {}, {}, {0.35, 0.35, 0.35}, series_style::bars, bin};
    series late{"missed refreshes", {}, {}, missed_ink, series_style::bars, bin};
    std::vector<double> count_ok(bins, 0.0), count_missed(bins, 0.0);
    for (size_t i = 0; i < intervals_ms.size(); i++) {
        int k = std::min(bins - 1, static_cast<int>(intervals_ms[i] / bin));
        (intervals_ms[i] > missed_factor * median ? count_missed : count_ok)[k] += 1.0;
    }
    for (int k = 0; k < bins; k++) {
        series& s = count_missed[k] > 0.0 ? late : shown;
        s.x.push_back((k + 0.5) * bin);
        s.y.push_back(count_missed[k] + count_ok[k]);
    }
    plot_layout histogram;
    histogram.title = "Histogram of frame intervals";
    histogram.x_label = format("frame interval (ms), bins of %.3f ms", bin);
    histogram.y_label = "swaps (log scale)";
    histogram.log_y = true;
    histogram.data.push_back(shown);
    if (!late.x.empty()) histogram.data.push_back(late);
    histogram.guides.push_back({missed_factor * median, format("%.1f x median interval", missed_factor), true,
                                {0.5, 0.5, 0.5}});
    histogram.width = 1000;
    page += figure_html(plot(histogram),
                        "How many swaps came after each interval; bins holding missed refreshes in red.");

    page += "<h2>Block onsets</h2>\n";
    std::vector<std::vector<std::string>> table{{"onset (s)", "movie", "first frame shown"}};
    for (const block_onset& c : changes)
        table.push_back({format("%.3f", c.onset), std::string(1, c.movie), format("%d", c.frame)});
    page += "<p>From the movie column of the frame log (every swap whose movie differs from the one before):</p>\n" +
            table_html(table);
    if (!events_path.empty()) {
        std::vector<std::vector<std::string>> rows{
            {"onset (s)", "duration (s)", "trial_type", "nearest movie change (s)", "difference (ms)"}};
        for (const block_event& e : events) {
            const block_onset* nearest = nullptr;
            for (const block_onset& c : changes)
                if (std::string(1, c.movie) == e.type &&
                    (!nearest || std::fabs(c.onset - e.onset) < std::fabs(nearest->onset - e.onset)))
                    nearest = &c;
            rows.push_back({format("%.3f", e.onset), std::isnan(e.duration) ? "n/a" : format("%.3f", e.duration),
                            e.type, nearest ? format("%.3f", nearest->onset) : "",
                            nearest ? format("%.1f", 1000.0 * (nearest->onset - e.onset)) : ""});
        }
        page += "<p>From " + html_escape(path_name(events_path)) + ":</p>\n" + table_html(rows);
    }
    page += page_end();

    make_output_dir(outdir);
    std::string out = std::string(outdir) + "/" + prefix + "_timing.html";
    write_page(out, page);
    printf("Timing page: %s\n", out.c_str());
    return 0;
}
