#include "run/record/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <vector>

#include "config.h"
#include "datafile.h"
#include "gl.h"
#include "internal.h"
#include "run/design_check.h"
#include "run/program.h"
#include "run/record/json_input.h"
#include "run/record/log_format.h"
#include "run/task/fixation_task.h"
#include "run/record/trigger_audit.h"
#include "safe_file.h"

namespace {

constexpr long long per_millisecond = 1000000;
constexpr long long per_microsecond = 1000;
// Swap rows are handed to the system at least this often.
constexpr size_t frame_batch_bytes = 4096;
// How long swap rows wait for events stamped before them (a device's
// events are read between frame steps, or piled up before the start),
// until the reader says how far it has read (log_inputs_read).
constexpr long long swap_hold = 250 * per_millisecond;


void say_not_written(const std::string& path, int error) {
    before_message();
    tool_internal::before_diagnostic();
    fprintf(stderr, "%s: the log %s could not be written: %s\n", program_name(), path.c_str(), strerror(error));
}

// One log file: rows collect in `pending` and reach the file whole, so a
// killed run never leaves half a row. A write that fails (a full disk) is
// cut back to the last whole row, reported once, and the file is given up;
// the run goes on.
struct log_file {
    std::string path;
    int fd = -1;
    std::string pending;
    bool failed = false;
    off_t size = 0;  // bytes in the file, whole rows all

    void add(const char* row) {
        if (fd >= 0 && !failed) pending += row;
    }
    void flush() {
        if (fd >= 0 && !failed && !pending.empty()) {
            size_t done = 0;
            if (tool_internal::write_whole(fd, pending.data(), pending.size(), &done)) {
                size += static_cast<off_t>(done);
            } else {
                int error = errno;
                size_t whole_rows = pending.rfind('\n', done == 0 ? 0 : done - 1);
                whole_rows = done == 0 || whole_rows == std::string::npos ? 0 : whole_rows + 1;
                // Shortening a file needs no space, so this works on a full disk.
                if (done > whole_rows && ftruncate(fd, size + static_cast<off_t>(whole_rows)) != 0) error = errno;
                size += static_cast<off_t>(whole_rows);
                say_not_written(path, error);
                failed = true;
            }
        }
        pending.clear();
    }
    void close_file() {
        flush();
        if (fd >= 0 && close(fd) != 0 && !failed) {
            say_not_written(path, errno);
            failed = true;
        }
        fd = -1;
    }
};

// The median of every interval so far: the lower half in a max-heap, the
// upper half in a min-heap, so each swap costs a logarithm, not a sort.
struct running_median {
    // Room for half an hour at 60 Hz before either heap grows in a run.
    static constexpr size_t room = 1 << 16;
    static std::vector<long long> reserved() {
        std::vector<long long> v;
        v.reserve(room);
        return v;
    }
    std::priority_queue<long long> lower;
    std::priority_queue<long long, std::vector<long long>, std::greater<long long>> upper;

    void make_room() {
        lower = decltype(lower)(std::less<long long>(), reserved());
        upper = decltype(upper)(std::greater<long long>(), reserved());
    }

    void add(long long v) {
        if (lower.empty() || v <= lower.top()) lower.push(v);
        else upper.push(v);
        if (lower.size() > upper.size() + 1) {
            upper.push(lower.top());
            lower.pop();
        } else if (upper.size() > lower.size()) {
            lower.push(upper.top());
            upper.pop();
        }
    }
    double median() const {
        if (lower.empty()) return 0;
        if (lower.size() > upper.size()) return static_cast<double>(lower.top());
        return (static_cast<double>(lower.top()) + static_cast<double>(upper.top())) / 2;
    }
};

struct log_state {
    bool open = false;
    log_file events, frames;
    std::string sidecar_path;
    std::string command_line;
    run_log_settings settings;

    bool described = false;
    bool from_parameters = false;
    bool stored = false;
    // The files of movie A and B under a dataset's stimuli/, when written there.
    std::string stimulus_files[2];
    std::string stimulus_description;

    bool started = false;
    long long start = 0;
    std::string start_time;  // the start on the wall clock, ISO 8601

    // Triggers and responses before the start, written once it is known.
    struct early_event {
        long long at;
        bool response;
        std::string source;
        char key;
    };
    std::vector<early_event> early_events;
    // Every pulse's time, for the audit at the end, and how many each
    // source gave, in the order they first did: a few bytes a pulse.
    std::vector<long long> pulses;
    std::vector<std::pair<std::string, int>> pulse_sources;
    // With the inputs' columns, the frame rows of the last moments wait,
    // in onset order, for the events read after them: a device's event
    // stamped before a swap goes before it, however late it is read.
    std::deque<std::pair<long long, std::string>> held_swaps;
    bool inputs_reported = false;
    long long inputs_read_until = 0;
    // Response and target rows of the events file, written in onset order
    // with the row of the block or pause they fall in.
    std::vector<std::pair<long long, std::string>> held_rows;
    int last_pass = 1;
    std::vector<double> block_ends;  // seconds from the start, blocks of A and B
    struct lost_source {
        long long at;
        std::string source, reason;
    };
    std::vector<lost_source> lost_inputs;
    // Marker bytes sent and lost, and the port when it went away.
    long long markers_sent = 0, markers_lost = 0;
    std::vector<lost_source> marker_port_lost;
    // The sensor's time for each swap it saw, and its figures.
    std::map<long long, long long> measured_onsets;
    photodiode_figures photodiode;

    // The row being shown: a block (movie 'A' or 'B') or a pause ('P').
    char shown = 0;
    int shown_pass = 0;
    long long shown_since = 0;

    long long last_swap = -1;
    running_median intervals;
    long long swaps = 0;
    long long missed = 0;
    std::string block_durations;
    // Refreshes missed in the block on show, and in each block closed: a
    // lab can drop a block rather than the run.
    long long block_missed = 0;
    std::string missed_per_block, missed_per_block_json;

    sidecar_json display_presentation, display_run;

    // The fixation task's scores, for A and B.
    task_scores tally[2];

    run_end end = run_end::incomplete;
    long long end_at = 0;
};

log_state state;
// Levels beyond those of every run, as declared; kept when a log opens.
std::vector<std::string> declared_levels;

// "-1.234567" from nanoseconds: seconds with `digits` decimals (3 or 6),
// rounded to the nearest unit, in integers so nothing drifts. A value, not
// a heap string: rows are made on every swap.
struct seconds_field {
    char text[32];
};
seconds_field seconds_text(long long ns, long long unit, int digits) {
    bool negative = ns < 0;
    long long magnitude = negative ? -ns : ns;
    long long units = (magnitude + unit / 2) / unit;
    long long per_second = unit == per_millisecond ? 1000 : 1000000;
    seconds_field f;
    snprintf(f.text, sizeof f.text, "%s%lld.%0*lld", negative && units ? "-" : "", units / per_second, digits,
             units % per_second);
    return f;
}
long long to_units(long long ns, long long unit) { return (ns < 0 ? ns - unit / 2 : ns + unit / 2) / unit; }


const char* end_name(run_end how) {
    switch (how) {
    case run_end::completed: return level::completed;
    case run_end::escape: return level::escape;
    case run_end::window_closed: return level::window_closed;
    case run_end::display_refused: return "display refused";
    case run_end::interrupted: return level::interrupted;
    case run_end::incomplete: break;
    }
    return "incomplete";
}


// Whether a sidecar's text says its run is incomplete, as a start writes it.
bool sidecar_says_incomplete(const std::string& text) {
    nlohmann::ordered_json sidecar = read_json(text);
    if (!sidecar.is_object() || !sidecar.contains("Run") || !sidecar["Run"].is_object()) return false;
    const nlohmann::ordered_json& run = sidecar["Run"];
    auto end = run.find("RunEnd");
    return end != run.end() && *end == end_name(run_end::incomplete);
}

// How the run ended; Escape, the close button or a signal may end it
// before it started.
std::string end_text() {
    std::string name = end_name(state.end);
    bool may_precede = state.end == run_end::escape || state.end == run_end::window_closed || state.end == run_end::interrupted;
    if (may_precede && !state.started) name += " before the start";
    return name;
}

// The wall-clock time of the monotonic instant `at`, which is at most a
// few moments past: the realtime clock read beside the monotonic one, less
// the time since. ISO 8601 in local time with its offset and milliseconds.
std::string wall_clock_at(long long at) {
    timespec now_real;
    clock_gettime(CLOCK_REALTIME, &now_real);
    long long since = read_monotonic_clock() - at;
    long long ms = (static_cast<long long>(now_real.tv_sec) * 1000000000LL + now_real.tv_nsec - since) / per_millisecond;
    time_t seconds = static_cast<time_t>(ms / 1000);
    tm local;
    if (localtime_r(&seconds, &local) == nullptr) return "";
    char text[64];
    long offset = local.tm_gmtoff / 60;
    size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    snprintf(text + length, sizeof text - length, ".%03lld%c%02ld:%02ld", ms % 1000, offset < 0 ? '-' : '+',
             std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

std::string operating_system() {
    utsname u;
    if (uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}


// The pulses' audit: their times in seconds from the run's start (from the
// first pulse when the run never started, which then has no volumes).
struct pulse_audit {
    trigger_audit audit;
    int blocks_past_scan = 0;
    // How many pulses each source gave, in the order they first did.
    std::vector<std::pair<std::string, int>> sources;
};

pulse_audit audit_pulses() {
    pulse_audit p;
    long long origin = state.started ? state.start : state.pulses.empty() ? 0 : state.pulses.back() + 1;
    std::vector<double> times;
    times.reserve(state.pulses.size());
    for (long long at : state.pulses) times.push_back(static_cast<double>(at - origin) / 1e9);
    p.sources = state.pulse_sources;
    p.audit = audit_triggers(times, state.settings.stated_tr, state.settings.volumes);
    for (double end : state.block_ends) p.blocks_past_scan += past_scan(p.audit, end);
    return p;
}

std::string fault_text(const trigger_fault& f) {
    char text[96];
    if (f.missing > 0) snprintf(text, sizeof text, "%d missed before %.3f s", f.missing, f.at);
    else snprintf(text, sizeof text, "one doubled at %.3f s", f.at);
    return text;
}

// The audit after "triggers: " on the summary's second line.
std::string audit_summary() {
    pulse_audit p = audit_pulses();
    const trigger_audit& a = p.audit;
    std::string text = std::to_string(a.pulses);
    for (size_t k = 0; k < p.sources.size(); k++)
        text += (k ? ", " : " (") + p.sources[k].first + " " + std::to_string(p.sources[k].second) + (k + 1 == p.sources.size() ? ")" : "");
    char part[160];
    if (a.median_interval > 0) {
        snprintf(part, sizeof part, ", measured TR %.3f s", a.median_interval);
        text += part;
    }
    if (a.faults.empty() && a.median_interval > 0) text += ", none more than 10 % off it";
    for (size_t k = 0; k < a.faults.size(); k++)
        text += (k ? ", " : ", " + std::to_string(a.faults.size() + a.faults_unlisted) + " more than 10 % off it: ") +
                fault_text(a.faults[k]);
    if (a.faults_unlisted > 0) text += " ... and " + std::to_string(a.faults_unlisted) + " more";
    if (!state.started) return text + "; the run never started";
    text += "; " + std::to_string(a.volumes) + " volume" + (a.volumes == 1 ? "" : "s") + " from the run's start";
    if (a.expected_scan_end > 0) {
        snprintf(part, sizeof part, "; the %d volumes end at %.3f s%s", state.settings.volumes, a.expected_scan_end,
                 p.blocks_past_scan ? ", before the run" : "");
        text += part;
    } else if (p.blocks_past_scan) {
        snprintf(part, sizeof part, "; the last volume ended at %.3f s", a.scan_end);
        text += part;
    }
    if (p.blocks_past_scan)
        text += ": " + std::to_string(p.blocks_past_scan) + " block" + (p.blocks_past_scan == 1 ? "" : "s") + " ran past it";
    return text;
}

sidecar_json audit_json() {
    pulse_audit p = audit_pulses();
    const trigger_audit& a = p.audit;
    sidecar_json j;
    j["Pulses"] = a.pulses;
    j["Sources"] = sidecar_json::object();
    for (const auto& source : p.sources) j["Sources"][source.first] = source.second;
    if (a.median_interval > 0) j["MeasuredRepetitionTime"] = sidecar_number(a.median_interval);
    if (state.settings.stated_tr > 0) j["StatedRepetitionTime"] = sidecar_number(state.settings.stated_tr);
    j["OffByMoreThanTenPercent"] = sidecar_json::array();
    for (const trigger_fault& f : a.faults) {
        sidecar_json fault;
        fault["Onset"] = sidecar_number(f.at);
        fault["Interval"] = sidecar_number(f.interval);
        fault["Kind"] = f.missing > 0 ? "missed" : "doubled";
        if (f.missing > 0) fault["Missed"] = f.missing;
        j["OffByMoreThanTenPercent"].push_back(fault);
    }
    if (a.faults_unlisted > 0) j["OffByMoreThanTenPercentNotListed"] = a.faults_unlisted;
    if (state.settings.volumes > 0) j["StatedVolumes"] = state.settings.volumes;
    if (state.started) {
        j["VolumesFromStart"] = a.volumes;
        double end = a.expected_scan_end > 0 ? a.expected_scan_end : a.scan_end;
        if (a.pulses > 0 && a.tr > 0) j["ScanEnd"] = sidecar_number(end);
        j["BlocksPastScan"] = p.blocks_past_scan;
        if (state.settings.volumes > 0) j["ScanEndsBeforeRun"] = p.blocks_past_scan != 0;
    }
    return j;
}

// Replaces the sidecar whole: written under a temporary name of its own and
// renamed over it, so a reader never sees half of one. False, said on
// standard error, when it could not be; the sidecar before stays.
bool write_sidecar() {
    std::string text = sidecar_text();
    int error = 0;
    if (tool_internal::replace_file(state.sidecar_path, text.data(), text.size(), &error)) return true;
    say_not_written(state.sidecar_path, error);
    return false;
}

// BIDS wants a file under the dataset's stimuli/: the movie's file there,
// or the descriptor of the dataset directory shown, which is there once the
// directories are copied.
std::string stim_file(char movie) {
    if (movie == 'P') return "n/a";
    if (!state.stimulus_files[0].empty()) return state.stimulus_files[movie == 'A' ? 0 : 1];
    if (!state.stored) return "n/a";
    return std::string(movie == 'A' ? stra : strb) + "/descriptor";
}

// Writes the held responses in the order of their onsets, the row of a
// block or pause (when given) among them at its onset.
void write_events_rows(long long onset, const char* row) {
    std::stable_sort(state.held_rows.begin(), state.held_rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool written = row == nullptr;
    for (const auto& response : state.held_rows) {
        if (!written && response.first >= onset) {
            state.events.add(row);
            written = true;
        }
        state.events.add(response.second.c_str());
    }
    if (!written) state.events.add(row);
    state.held_rows.clear();
}

// The measured_onset field of an events row whose onset was the swap at
// `onset` (-1: a row no swap began): empty without a photodiode.
struct measured_text {
    char text[40];
};
measured_text measured_field(long long onset) {
    measured_text f;
    f.text[0] = '\0';
    if (!state.settings.photodiode_key) return f;
    auto m = onset >= 0 ? state.measured_onsets.find(onset) : state.measured_onsets.end();
    if (m == state.measured_onsets.end()) {
        snprintf(f.text, sizeof f.text, "\tn/a");
        return f;
    }
    seconds_field at = seconds_text(to_units(m->second - state.start, per_millisecond) * per_millisecond, per_millisecond, 3);
    snprintf(f.text, sizeof f.text, "\t%s", at.text);
    return f;
}

// Ends the row being shown at `at` and writes it.
void close_row(long long at) {
    if (!state.shown) return;
    long long onset = to_units(state.shown_since - state.start, per_millisecond);
    long long end = to_units(at - state.start, per_millisecond);
    long long duration = std::max(0LL, end - onset);
    char row[512];
    snprintf(row, sizeof row, "%s\t%s\t%s\t%d\t%s%s%s\n", seconds_text(onset * per_millisecond, per_millisecond, 3).text,
             seconds_text(duration * per_millisecond, per_millisecond, 3).text,
             state.shown == 'P' ? level::pause : state.shown == 'A' ? level::a : level::b, state.shown_pass,
             stim_file(state.shown).c_str(), state.settings.response_keys.empty() ? "" : "\tn/a\tn/a",
             measured_field(state.shown == 'P' ? -1 : state.shown_since).text);
    write_events_rows(onset, row);
    state.events.flush();
    state.frames.flush();
    if (state.shown != 'P') {
        state.block_durations += std::string(" ") + state.shown + " " +
                                 seconds_text(duration * per_millisecond, per_millisecond, 3).text;
        state.block_ends.push_back(static_cast<double>(end) / 1000);
        state.missed_per_block += std::string(" ") + state.shown + " " + std::to_string(state.block_missed);
        state.missed_per_block_json += std::string(state.missed_per_block_json.empty() ? "" : ", ") +
                                       "{\"TrialType\": \"" + state.shown + "\", \"Pass\": " +
                                       std::to_string(state.shown_pass) + ", \"Onset\": " +
                                       seconds_text(onset * per_millisecond, per_millisecond, 3).text +
                                       ", \"Missed\": " + std::to_string(state.block_missed) + "}";
    }
    state.block_missed = 0;
    state.shown = 0;
}

void open_row(char what, int pass, long long at) {
    state.shown = what;
    state.shown_pass = pass;
    state.last_pass = pass;
    state.shown_since = at;
}

// Hands the held frame rows up to `until` to the file; whether one of
// them was an event's.
bool commit_held_swaps(long long until) {
    bool events = false;
    while (!state.held_swaps.empty() && state.held_swaps.front().first <= until) {
        events = events || state.held_swaps.front().second.find("\tswap\t") == std::string::npos;
        state.frames.add(state.held_swaps.front().second.c_str());
        state.held_swaps.pop_front();
    }
    return events;
}

// Swap rows wait a while, and until the reader has read past them.
long long swaps_settled(long long at) {
    return state.inputs_reported ? std::min(at - swap_hold, state.inputs_read_until) : at - swap_hold;
}

// A row of the frame file that is not a swap: a trigger, a response, or
// the console's number that started the run.
void placed_row(long long at, std::string row, const std::string& source, const std::string& value) {
    if (state.settings.input_columns) row += "\t" + source + "\t" + value;
    if (state.inputs_reported && state.settings.input_columns) {
        // After the rows of its time, before the later ones; a flood comes
        // in order, so this is at or near the end.
        auto later = std::upper_bound(state.held_swaps.begin(), state.held_swaps.end(), at,
                                      [](long long t, const auto& held) { return t < held.first; });
        state.held_swaps.insert(later, {at, row + "\n"});
        commit_held_swaps(state.inputs_read_until);
        return;
    }
    commit_held_swaps(at);
    state.frames.add((row + "\n").c_str());
}
void event_row(long long at, const char* event, const std::string& source, const std::string& value) {
    placed_row(at,
               std::string(seconds_text(at - state.start, per_microsecond, 6).text) + "\t" + event + "\tn/a\tn/a\tn/a\tn/a",
               source, value);
}
void event_row(long long at, const char* event, const std::string& source, char key) {
    event_row(at, event, source, key ? std::string(1, key) : std::string("n/a"));
}

void response_row(long long at, char key, const response_score& score) {
    long long onset = to_units(at - state.start, per_millisecond);
    std::string response_time = "n/a";
    if (score.scored) count_press(state.tally[score.condition == 'B'], score);
    if (score.scored && score.hit)
        response_time = seconds_text(to_units(score.response_time, per_millisecond) * per_millisecond, per_millisecond, 3).text;
    char row[160];
    snprintf(row, sizeof row, "%s\t0.000\t%s\t%d\tn/a\t%c\t%s%s\n",
             seconds_text(onset * per_millisecond, per_millisecond, 3).text, level::response,
             state.shown ? state.shown_pass : state.last_pass, key, response_time.c_str(), measured_field(-1).text);
    state.held_rows.push_back({onset, row});
}

// The sensor's figures for the summary line, lags in milliseconds.
std::string photodiode_summary() {
    const photodiode_figures& d = state.photodiode;
    const lag_figures& p = d.lags;
    char text[320];
    int n = snprintf(text, sizeof text, "%d onset%s measured", p.count, p.count == 1 ? "" : "s");
    if (p.count)
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n),
                      ", lag mean %.3f ms, SD %.3f ms, minimum %.3f ms, maximum %.3f ms", p.mean * 1e3, p.sd * 1e3,
                      p.minimum * 1e3, p.maximum * 1e3);
    snprintf(text + n, sizeof text - static_cast<size_t>(n), "; %d report%s unmatched, %d onset%s without a report",
             d.unmatched_reports, d.unmatched_reports == 1 ? "" : "s", d.onsets_without_report,
             d.onsets_without_report == 1 ? "" : "s");
    return text;
}

// The task's scores for the summary line: "A 25 targets, 23 hits, ...; B ...".
std::string task_summary() {
    std::string text;
    for (int k = 0; k < 2; k++) {
        const task_scores& t = state.tally[k];
        char part[256];
        double median = median_response_time(t);
        char rt[48] = "none";
        if (!std::isnan(median)) snprintf(rt, sizeof rt, "%.3f s", median);
        snprintf(part, sizeof part, "%s%c %d target%s, %d hit%s, %d miss%s, %d false alarm%s, median response time %s",
                 k ? "; " : "", k ? 'B' : 'A', t.targets, t.targets == 1 ? "" : "s", t.hits, t.hits == 1 ? "" : "s",
                 t.targets - t.hits, t.targets - t.hits == 1 ? "" : "es", t.false_alarms,
                 t.false_alarms == 1 ? "" : "s", rt);
        text += part;
    }
    return text;
}

// The task's settings, as the task gave them, and its scores.
sidecar_json task_json() {
    sidecar_json j = state.settings.task_members;
    sidecar_json& scores = j["Scores"] = sidecar_json::object();
    for (int k = 0; k < 2; k++) {
        const task_scores& t = state.tally[k];
        double median = median_response_time(t);
        sidecar_json& score = scores[k ? "B" : "A"];
        score["Targets"] = t.targets;
        score["Hits"] = t.hits;
        score["Misses"] = t.targets - t.hits;
        score["FalseAlarms"] = t.false_alarms;
        score["MedianResponseTime"] = std::isnan(median)
                                          ? sidecar_json(nullptr)
                                          : sidecar_number(static_cast<double>(to_units(median * 1e9, per_microsecond)) / 1e6);
    }
    return j;
}

// The trial_type levels this run may write, with their descriptions or
// their HED strings.
sidecar_json trial_type_entries(bool hed) {
    sidecar_json entries = sidecar_json::object();
    for (int k = 0; k < trial_type_count; k++) {
        const trial_type_level& level = trial_type_levels[k];
        if (!level.every_run &&
            std::find(declared_levels.begin(), declared_levels.end(), level.name) == declared_levels.end())
            continue;
        entries[level.name] = hed ? trial_type_hed(level, state.from_parameters, expt_no) : std::string(level.description);
    }
    return entries;
}

// A pulse for the audit: its time, and one more for its source.
void count_pulse(long long at, const std::string& source) {
    state.pulses.push_back(at);
    auto known = std::find_if(state.pulse_sources.begin(), state.pulse_sources.end(),
                              [&](const auto& s) { return s.first == source; });
    if (known == state.pulse_sources.end()) state.pulse_sources.push_back({source, 1});
    else known->second++;
}

// The row that ends the events file when the sidecar could not take the
// run's end (a full disk): a rewrite needs a new file, a row only the room
// left in the last block of one.
void end_row(long long at, run_end how) {
    char row[256];
    snprintf(row, sizeof row, "%s\t0.000\t%s\t%d\tn/a%s%s\n",
             seconds_text(to_units(at - state.start, per_millisecond) * per_millisecond, per_millisecond, 3).text,
             end_name(how), state.shown_pass, state.settings.response_keys.empty() ? "" : "\tn/a\tn/a",
             measured_field(-1).text);
    state.events.add(row);
    state.events.flush();
    if (state.events.failed) return;
    tool_internal::before_diagnostic();
    fprintf(stderr, "%s: the run's end (%s) is the last row of %s instead\n", program_name(), end_name(how),
            state.events.path.c_str());
}

}  // namespace

void open_run_log(const std::string& prefix, int argc, char** argv, const run_log_settings& settings) {
    open_run_log(run_log_paths{prefix + "_events.tsv", prefix + "_events.json", prefix + "_frames.tsv"}, argc, argv,
                 settings);
}

void open_run_log(const run_log_paths& paths, int argc, char** argv, const run_log_settings& settings) {
    std::string fault;
    if (!try_open_run_log(paths, argc, argv, settings, &fault)) {
        fprintf(stderr, "%s: %s\n", program_name(), fault.c_str());
        exit(1);
    }
}

bool try_open_run_log(const run_log_paths& paths, int argc, char** argv, const run_log_settings& settings,
                      std::string* fault) {
    state = log_state();
    state.settings = settings;
    state.events.path = paths.events;
    state.frames.path = paths.frames;
    state.sidecar_path = paths.sidecar;
    for (int i = 0; i < argc; i++) state.command_line += (i ? " " : "") + std::string(argv[i]);

    // All three or none: a refused start leaves nothing behind. Each is a
    // new file, so nothing at a name (a link, a pipe, an older log) is
    // opened, and each appears with its first lines, on the disk, or not
    // at all: a killed start leaves no empty or partial file, and a log
    // that cannot hold them is refused now rather than lost during the run.
    if (!settings.response_keys.empty()) log_trial_type(level::response);
    if (settings.fixation_task) log_trial_type(level::target);
    const std::string sidecar = sidecar_text();
    const std::string events_line = events_header(!settings.response_keys.empty(), settings.photodiode_key != 0) + "\n";
    const std::string frames_line = frames_header(settings.input_columns) + "\n";
    struct first_lines {
        const std::string* path;
        const std::string* text;
        int* fd;
    };
    int sidecar_fd = -1;
    // The sidecar last: it never stands without its events file.
    const first_lines files[] = {
        {&state.events.path, &events_line, &state.events.fd},
        {&state.frames.path, &frames_line, &state.frames.fd},
        {&state.sidecar_path, &sidecar, &sidecar_fd},
    };
    for (size_t k = 0; k < 3; k++) {
        const first_lines& f = files[k];
        *f.fd = tool_internal::create_whole_file(*f.path, f.text->data(), f.text->size());
        if (*f.fd < 0) {
            int reason = errno;
            for (size_t g = k; g-- > 0;) {
                close(*files[g].fd);
                *files[g].fd = -1;
                unlink(files[g].path->c_str());
            }
            *fault = "cannot write the log " + *f.path + ": " + strerror(reason);
            state = log_state();
            return false;
        }
    }
    close(sidecar_fd);
    state.events.size = static_cast<off_t>(events_line.size());
    state.frames.size = static_cast<off_t>(frames_line.size());
    state.open = true;
    state.frames.pending.reserve(2 * frame_batch_bytes);
    state.intervals.make_room();
    return true;
}

bool run_log_open() { return state.open; }

bool run_log_as_made(const run_log_paths& paths) {
    // Far more than a sidecar holds before its run.
    constexpr size_t most = 1u << 20;
    int there = 0;
    for (const std::string* path : {&paths.events, &paths.frames, &paths.sidecar}) {
        std::string text;
        const char* why = nullptr;
        if (!tool_internal::read_text_file(path->c_str(), most, &text, &why)) {
            struct stat status;
            if (lstat(path->c_str(), &status) == 0) return false;
            continue;
        }
        there++;
        // Empty: made by a start that was killed before it wrote its first
        // lines (earlier versions made the file first).
        if (text.empty()) continue;
        bool as_made = false;
        if (path == &paths.events)
            for (bool responses : {false, true})
                for (bool measured : {false, true}) as_made = as_made || text == events_header(responses, measured) + "\n";
        else if (path == &paths.frames)
            as_made = text == frames_header(false) + "\n" || text == frames_header(true) + "\n";
        else
            as_made = sidecar_says_incomplete(text);
        if (!as_made) return false;
    }
    return there > 0;
}

bool run_log_started() { return state.started; }

void discard_run_log() {
    for (log_file* f : {&state.events, &state.frames}) {
        if (f->fd >= 0) close(f->fd);
        f->fd = -1;
    }
    // The sidecar first: it never stands without its events file.
    for (std::string* path : {&state.sidecar_path, &state.events.path, &state.frames.path}) {
        if (!path->empty()) unlink(path->c_str());
        path->clear();
    }
    state.open = false;
}

void log_trial_type(const char* name) {
    if (std::find(declared_levels.begin(), declared_levels.end(), name) == declared_levels.end())
        declared_levels.emplace_back(name);
    if (state.open) write_sidecar();
}

void log_stimulus_files(const std::string& a, const std::string& b, const std::string& description) {
    state.stimulus_files[0] = a;
    state.stimulus_files[1] = b;
    state.stimulus_description = description;
    if (state.open) write_sidecar();
}

void log_stimuli(bool from_parameters, bool stored) {
    if (!state.open) return;
    state.described = true;
    state.from_parameters = from_parameters;
    state.stored = stored;
    write_sidecar();
}

void log_trigger(long long at, const std::string& source, char key) {
    if (!state.open) return;
    count_pulse(at, source);
    if (!state.started) {
        state.early_events.push_back({at, false, source, key});
        return;
    }
    event_row(at, trigger_event, source, key);
    state.frames.flush();
}

void log_response(long long at, const std::string& source, char key, const response_score& score) {
    if (!state.open) return;
    if (!state.started) {
        state.early_events.push_back({at, true, source, key});
        return;
    }
    event_row(at, response_event, source, key);
    state.frames.flush();
    // A press piled up in a device before the start is not the run's.
    if (at >= state.start) response_row(at, key, score);
}

void log_target(long long onset, long long end, char movie, int pass) {
    if (!state.open || !state.started) return;
    state.tally[movie == 'B'].targets++;
    long long from = to_units(onset - state.start, per_millisecond);
    long long duration = std::max(0LL, to_units(end - state.start, per_millisecond) - from);
    char row[160];
    snprintf(row, sizeof row, "%s\t%s\t%s\t%d\tn/a%s%s\n", seconds_text(from * per_millisecond, per_millisecond, 3).text,
             seconds_text(duration * per_millisecond, per_millisecond, 3).text, level::target, pass,
             state.settings.response_keys.empty() ? "" : "\tn/a\tn/a", measured_field(onset).text);
    state.held_rows.push_back({from, row});
}

void log_run_start(long long at, bool by_trigger, const std::string& source, char key) {
    if (!state.open) return;
    state.started = true;
    state.start = at;
    state.start_time = wall_clock_at(at);
    std::stable_sort(state.early_events.begin(), state.early_events.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });
    for (const auto& e : state.early_events) event_row(e.at, e.response ? response_event : trigger_event, e.source, e.key);
    state.early_events.clear();
    if (by_trigger) {
        count_pulse(at, source);
        event_row(at, trigger_event, source, key);
    } else {
        event_row(at, start_event, "console", 0);
    }
    // The row that says the run has begun reaches the disk now: a start
    // killed a moment later is never taken for one that did not begin.
    state.frames.flush();
    if (state.frames.fd >= 0 && !state.frames.failed) fdatasync(state.frames.fd);
}

std::string run_log_start_time() { return state.started ? state.start_time : std::string(); }

void log_input_lost(long long at, const std::string& source, const std::string& reason) {
    if (!state.open) return;
    state.lost_inputs.push_back({at, source, reason});
    write_sidecar();
}

void log_photodiode(long long at, long long onset, const std::string& source, char key) {
    if (!state.open || !state.started) return;
    if (onset >= 0) state.measured_onsets[onset] = at;
    std::string lag = onset >= 0 ? seconds_text(at - onset, per_microsecond, 6).text : "n/a";
    std::string row = std::string(seconds_text(at - state.start, per_microsecond, 6).text) + "\t" + photodiode_event +
                      "\tn/a\tn/a\t" + lag + "\tn/a";
    placed_row(at, row, source, key ? std::string(1, key) : std::string("n/a"));
    state.frames.flush();
}

void log_photodiode_figures(const photodiode_figures& figures) { state.photodiode = figures; }

void log_marker(long long at, int code, bool sent) {
    if (!state.open) return;
    (sent ? state.markers_sent : state.markers_lost)++;
    // Before the start there is no time origin for a row.
    if (!sent || !state.started) return;
    event_row(at, marker_event, marker_source, std::to_string(code));
    state.frames.flush();
}

void log_marker_port_lost(long long at, const std::string& reason) {
    if (!state.open) return;
    state.marker_port_lost.push_back({at, "", reason});
    write_sidecar();
}

void log_swap(long long at, char movie, int frame, int pass) {
    if (!state.open) return;
    if (state.shown != movie || state.shown_pass != pass) {
        close_row(at);
        open_row(movie, pass, at);
    }
    char row[128];
    seconds_field onset = seconds_text(at - state.start, per_microsecond, 6);
    if (state.last_swap < 0) {
        snprintf(row, sizeof row, "%s\t%s\t%c\t%d\tn/a\tn/a\n", onset.text, swap_event, movie, frame);
    } else {
        long long interval = to_units(at - state.last_swap, per_microsecond);
        state.intervals.add(interval);
        bool late = static_cast<double>(interval) > missed_factor * state.intervals.median();
        state.missed += late;
        state.block_missed += late;
        snprintf(row, sizeof row, "%s\t%s\t%c\t%d\t%s\t%d\n", onset.text, swap_event, movie, frame,
                 seconds_text(interval * per_microsecond, per_microsecond, 6).text, late ? 1 : 0);
    }
    state.last_swap = at;
    state.swaps++;
    if (state.settings.input_columns) {
        std::string held = row;
        state.held_swaps.push_back({at, held.insert(held.size() - 1, "\tn/a\tn/a")});
        commit_held_swaps(swaps_settled(at));
    } else {
        state.frames.add(row);
    }
    if (state.frames.pending.size() >= frame_batch_bytes) state.frames.flush();
}

void log_patch_onset(long long at, const char* what) {
    if (!state.open || !state.started) return;
    event_row(at, what, patch_source, 0);
    state.frames.flush();
}

void log_inputs_read(long long until) {
    if (!state.open || !state.started) return;
    state.inputs_reported = true;
    // A device's event may be read a moment after its stamp.
    state.inputs_read_until = std::max(state.inputs_read_until, until - swap_hold);
    // Event rows reach the file at once, as they did before they waited.
    bool events = commit_held_swaps(state.inputs_read_until);
    if (events || state.frames.pending.size() >= frame_batch_bytes) state.frames.flush();
}

void log_pause(long long at) {
    if (!state.open || state.shown == 'P') return;
    int pass = state.shown_pass;
    close_row(at);
    open_row('P', pass, at);
}

void log_resume(long long at) {
    if (!state.open || state.shown != 'P') return;
    close_row(at);
    // The next swap opens the block again; its interval spans the pause.
    state.last_swap = -1;
}

void log_run_end(long long at, run_end how) {
    if (!state.open) return;
    // Rare, so described only when it happens (the sidecar is rewritten
    // below in any case).
    if (how == run_end::interrupted) log_trial_type(end_name(how));
    close_row(at);
    if (!state.held_rows.empty()) write_events_rows(0, nullptr);
    commit_held_swaps(LLONG_MAX);
    state.end = how;
    state.end_at = at;
    state.frames.close_file();
    // Before the start the events file has no rows for an end to follow.
    if (!write_sidecar() && state.started) end_row(at, how);
    state.events.close_file();
    double median = state.intervals.median();
    char rate[32] = "n/a";
    if (median > 0) snprintf(rate, sizeof rate, "%.2f Hz", 1e6 / median);
    fprintf(stderr,
            "%s: run ended (%s): %lld frames shown, measured refresh %s, %lld missed; block durations (s):%s; missed "
            "refreshes per block:%s\n",
            program_name(), end_text().c_str(), state.swaps, rate, state.missed,
            state.block_durations.empty() ? " none" : state.block_durations.c_str(),
            state.missed_per_block.empty() ? " none" : state.missed_per_block.c_str());
    if (state.settings.pulses) fprintf(stderr, "%s: triggers: %s\n", program_name(), audit_summary().c_str());
    if (state.settings.fixation_task && state.started)
        fprintf(stderr, "%s: fixation task: %s\n", program_name(), task_summary().c_str());
    if (state.settings.photodiode_key) fprintf(stderr, "%s: photodiode: %s\n", program_name(), photodiode_summary().c_str());
    state.open = false;
}

void log_display(const sidecar_json& presentation_members, const sidecar_json& run_members) {
    if (!state.open) return;
    state.display_presentation = presentation_members;
    state.display_run = run_members;
    write_sidecar();
}

std::string sidecar_text() {
    bool responses = !state.settings.response_keys.empty();
    bool task = state.settings.fixation_task;
    sidecar_json doc;
    doc["onset"] = {{"LongName", "Onset"},
                    {"Description", std::string("Time of the first buffer swap that showed the block") +
                                        (task ? " or target" : "") +
                                        (responses ? " (of a response: the press, as its source timed it)" : "") +
                                        ", from the start of the run (the trigger key or console number that started "
                                        "it), on a monotonic clock"},
                    {"Units", "s"}};
    doc["duration"] = {{"LongName", "Duration"},
                       {"Description", std::string("Until the first swap of the next block, or until the pause, Escape, "
                                                   "window close or end of the run that cut the block short") +
                                           (task ? "; of a target, until the first swap without it (0.200 at the "
                                                   "display's refresh, less when a pause or the run's end cut it short)"
                                                 : "")},
                       {"Units", "s"}};
    sidecar_json& trial_type = doc["trial_type"];
    trial_type["LongName"] = "Block";
    trial_type["Description"] = "The movie shown, or a pause (F2 to F1)" + std::string(responses ? ", or a response" : "") +
                                (task ? ", or a target of the fixation task" : "") +
                                "; a row of duration 0 named after how the run ended comes last only when RunEnd "
                                "below could not be updated (a full disk)";
    trial_type["Levels"] = trial_type_entries(false);
    // The movies' tags depend on how they were made: known once described.
    if (state.settings.annotate && state.described) trial_type["HED"] = trial_type_entries(true);
    doc["pass"] = {{"LongName", "Pass"}, {"Description", "The pass of A then B the row belongs to, 1 first"}};
    if (state.stimulus_description.empty())
        doc["stim_file"] = {{"LongName", "Stimulus dataset"},
                            {"Description", "The descriptor of the dataset directory the movie was shown from (copy the "
                                            "directories into stimuli/); n/a when the movies were not stored, and for "
                                            "pauses"}};
    else
        doc["stim_file"] = {{"LongName", "Stimulus file"}, {"Description", state.stimulus_description}};
    if (responses) {
        doc["value"] = {{"LongName", "Response key"},
                        {"Description", "The key the participant pressed, as the button box or keyboard types it; n/a "
                                        "for blocks" + std::string(task ? ", targets" : "") + " and pauses"}};
        doc["response_time"] = {
            {"LongName", "Response time"},
            {"Description", std::string("From the onset of what the response answers to the press; ") +
                                (task ? hit_rule_description() : "n/a: this run asks no question")},
            {"Units", "s"}};
    }
    if (state.settings.photodiode_key)
        doc[event_measured_column] = {
            {"LongName", "Measured onset"},
            {"Description", "When the light sensor on the screen's patch saw the row's first frame, from the start of "
                            "the run on the clock of onset: its report answering that swap's patch, at most " +
                                sidecar_inline(sidecar_number(static_cast<double>(photodiode_window_ns) / 1e9)) +
                                " s after it; n/a where it reported none, and for rows no swap began (pauses, responses)"},
            {"Units", "s"}};
    sidecar_json& presentation = doc["StimulusPresentation"];
    presentation["OperatingSystem"] = operating_system();
    presentation["SoftwareName"] = program_name();
    presentation["SoftwareVersion"] = VEXDRIFT_VERSION;
    if (state.display_presentation.is_object())
        for (const auto& m : state.display_presentation.items()) presentation[m.key()] = m.value();
    // What BIDS has no field for goes into one object of its own: a key
    // of the events sidecar that is not a BIDS field describes a column.
    sidecar_json run;
    run["CommandLine"] = state.command_line;
    if (state.settings.allow_new_label)
        run["NewLabelAllowed"] = "a label or run index beside a near one in the dataset was accepted on purpose "
                                 "(--allow-new-label)";
    if (state.started && !state.start_time.empty()) {
        run["StartTime"] = state.start_time;
        run["StartTimeClock"] = "the wall clock (local time, with its offset from UTC) at the run's start, the "
                                "instant onsets count from, read beside the monotonic clock: to match the "
                                "events with the scanner's own series";
    }
    if (state.settings.configuration_members.is_object())
        for (const auto& m : state.settings.configuration_members.items()) run[m.key()] = m.value();
    if (state.described) {
        if (state.from_parameters)
            run["StimulusParameters"] = {{"Experiment", expt_no},   {"RingsOrPinwheels", NRINGS},
                                         {"Static2", STATIC2},      {"Speed", sidecar_number(static_cast<double>(SPEED))},
                                         {"Offset1", offset1},      {"Offset2", offset2}};
        run["MovieSize"] = {{"Width", xdim}, {"Height", ydim}, {"Frames", zdim}};
        if (state.stored) run["CacheNames"] = sidecar_json::array({std::string(stra), std::string(strb)});
        run["StimuliOrigin"] = stimuli_origin == movie_origin::loaded ? "loaded" : "synthesised";
    }
    const long block = state.settings.block_seconds > 0 ? state.settings.block_seconds : block_seconds;
    run["BlockClock"] = state.settings.exact_blocks ? "monotonic, " + std::to_string(block) +
                                                          ".000 s blocks timed to the frame from the run's start"
                                                    : std::string("whole seconds of the wall clock");
    if (state.settings.block_seconds > 0) run["BlockSeconds"] = state.settings.block_seconds;
    run["TriggerKeys"] = state.settings.trigger_keys;
    run["SkippedTriggers"] = state.settings.skip;
    run["MissedRefresh"] = missed_refresh_description();
    if (state.settings.input_columns) {
        sidecar_json names = sidecar_json::array({"window", "console"});
        for (const std::string& name : state.settings.input_sources) names.push_back(name);
        if (state.settings.simulated_tr > 0) names.push_back("simulated");
        run["InputSources"] = names;
    }
    if (!state.settings.response_keys.empty()) run["ResponseKeys"] = state.settings.response_keys;
    if (task) run["FixationTask"] = task_json();
    if (state.settings.simulated_tr > 0)
        run["Rehearsal"] = "no scanner: the program made the trigger pulses itself, one every " +
                           sidecar_inline(sidecar_number(state.settings.simulated_tr)) + " s" +
                           (state.settings.block_seconds > 0
                                ? "; blocks of " + std::to_string(state.settings.block_seconds) +
                                      " s instead of " + std::to_string(block_seconds) + " (--block-seconds)"
                                : std::string());
    if (!state.lost_inputs.empty()) {
        sidecar_json& lost = run["InputLost"] = sidecar_json::array();
        for (const auto& l : state.lost_inputs)
            lost.push_back({{"Source", l.source},
                            {"Onset", state.started ? sidecar_number(static_cast<double>(to_units(l.at - state.start, per_millisecond)) / 1000)
                                                    : sidecar_json("before the start")},
                            {"Reason", l.reason}});
    }
    if (state.settings.pulses) run["Triggers"] = audit_json();
    if (state.settings.photodiode_key) {
        const photodiode_figures& d = state.photodiode;
        const lag_figures& p = d.lags;
        auto lag = [&](double seconds) { return p.count ? sidecar_number(seconds) : sidecar_json(nullptr); };
        run["Photodiode"] = {{"Key", std::string(1, state.settings.photodiode_key)},
                             {"Window", sidecar_number(static_cast<double>(photodiode_window_ns) / 1e9)},
                             {"Count", p.count},
                             {"MeanLag", lag(p.mean)},
                             {"SDLag", lag(p.sd)},
                             {"MinimumLag", lag(p.minimum)},
                             {"MaximumLag", lag(p.maximum)},
                             {"UnmatchedReports", d.unmatched_reports},
                             {"OnsetsWithoutReport", d.onsets_without_report}};
    }
    if (state.settings.marker_members.is_object()) {
        sidecar_json markers = state.settings.marker_members;
        markers["Sent"] = state.markers_sent;
        markers["Lost"] = state.markers_lost;
        for (const auto& l : state.marker_port_lost)
            markers["PortLost"] = {{"Onset", state.started ? sidecar_number(static_cast<double>(to_units(l.at - state.start, per_millisecond)) / 1000)
                                                           : sidecar_json("before the start")},
                                   {"Reason", l.reason}};
        run["Markers"] = markers;
    }
    if (!state.missed_per_block_json.empty())
        run["MissedRefreshPerBlock"] = sidecar_json::parse("[" + state.missed_per_block_json + "]");
    if (state.display_run.is_object())
        for (const auto& m : state.display_run.items()) run[m.key()] = m.value();
    run["RunEnd"] = end_text();

    std::string text = "{\n";
    for (const auto& m : doc.items()) text += "  " + sidecar_inline(m.key()) + ": " + sidecar_inline(m.value()) + ",\n";
    text += "  \"Run\": {\n";
    size_t k = 0;
    for (const auto& m : run.items())
        text += "    " + sidecar_inline(m.key()) + ": " + sidecar_inline(m.value()) + (++k < run.size() ? ",\n" : "\n");
    return text + "  }\n}\n";
}

long long missed_refreshes_so_far() { return state.missed; }

run_log_summary last_run_summary() {
    run_log_summary s;
    s.end = state.end;
    s.started = state.started;
    if (state.started) s.duration = static_cast<double>(state.end_at - state.start) / 1e9;
    pulse_audit p = audit_pulses();
    s.pulses = p.audit.pulses;
    s.measured_tr = p.audit.median_interval;
    for (const trigger_fault& f : p.audit.faults) {
        if (f.missing > 0) s.missed_pulses += f.missing;
        else s.doubled_pulses++;
    }
    s.missed_refreshes = state.missed;
    if (state.settings.fixation_task)
        s.hits = "A " + std::to_string(state.tally[0].hits) + "/" + std::to_string(state.tally[0].targets) + " B " +
                 std::to_string(state.tally[1].hits) + "/" + std::to_string(state.tally[1].targets);
    if (p.blocks_past_scan) s.warnings.push_back(std::to_string(p.blocks_past_scan) + " blocks ran past the scan");
    if (p.audit.faults_unlisted) s.warnings.push_back(std::to_string(p.audit.faults_unlisted) + " more pulse faults");
    for (const auto& lost : state.lost_inputs) s.warnings.push_back(lost.source + " lost: " + lost.reason);
    if (state.events.failed || state.frames.failed) s.warnings.push_back("a log file could not be written whole");
    return s;
}
