/*
 * Builds one HTML page that lists every run attempt of a participant or session, one table row per
 * attempt. find_session_runs first works out the dataset folder and subject path from either a
 * session record or a folder. It then reads each record's rows into attempts, or, when no record
 * exists, lists the func/ events files instead. run_session_page turns each attempt into an
 * attempt_view: record columns come first, and from_sidecar fills the settings plus any figures
 * still empty. It then checks that the frame log and events file can be read before it calls
 * run_timing to write that attempt's timing page. Finally it counts outcomes for the verdict line
 * and writes the table, while bad input stops the process through inspect_fail.
 */
#include "session_page.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "datafile.h"
#include "html.h"
#include "image_files.h"
#include "movie.h"
#include "run_sidecar.h"
#include "timing.h"
#include "timing_log.h"

namespace {

// A record holds a row per attempt: far less than this.
constexpr size_t max_record_bytes = 16u << 20;
// A frame log of a long run at a high refresh rate stays well below this.
constexpr size_t max_frame_log_bytes = 512u << 20;
// Both names_a_session and find_session_runs treat any path ending in this as a session record,
// and find_session_runs also uses it to list a folder's records.
constexpr const char* record_suffix = "_session.tsv";
// The record's columns, in its order: the page needs these.
constexpr const char* record_columns[] = {"planned_run", "run_index",        "files",     "start_time",
                                          "ended",       "duration",         "triggers",  "measured_tr",
                                          "missed_pulses", "doubled_pulses", "missed_refreshes", "responses",
                                          "hits",        "warnings",         "note"};

// The size test comes first so that the compare position never goes below zero when the text is
// shorter than its ending.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A failed stat, as for a missing path, counts as false, so callers get no error and only a no.
bool is_directory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}
bool is_file(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A lone "/" is kept so the root is not emptied, while "data/sub-01//" becomes "data/sub-01" and
// path_name then sees the folder's own name.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
// With no slash the parent is ".", a slash at the very start gives "/", and "a/b/c" gives "a/b".
std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The names in a folder, sorted so that run-10 follows run-9.
bool before_by_numbers(const std::string& a, const std::string& b) {
    // Runs of digits in both names are compared by value and all other characters byte by byte;
    // with "run-9" and "run-10", "run-" matches, then 9 < 10 returns true, whereas plain string
    // order would put run-10 first.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isdigit(static_cast<unsigned char>(a[i])) && isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && isdigit(static_cast<unsigned char>(a[ei]))) ei++;
            while (ej < b.size() && isdigit(static_cast<unsigned char>(b[ej]))) ej++;
            unsigned long long x = strtoull(a.substr(i, ei - i).c_str(), nullptr, 10);
            unsigned long long y = strtoull(b.substr(j, ej - j).c_str(), nullptr, 10);
            // Equal values such as "01" and "1" do not decide; the walk carries on after both
            // digit runs.
            if (x != y) return x < y;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            i++;
            j++;
        }
    }
    // Once either name runs out, the one with fewer characters left sorts first, and equal names
    // give false, so no name ever precedes itself.
    return a.size() - i < b.size() - j;
}
std::vector<std::string> names_ending(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> found;
    // A folder that cannot be opened yields an empty list rather than a failure, which lets
    // find_session_runs fall back to func/ or list nothing.
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return found;
    while (const dirent* e = readdir(listing)) {
        std::string name = e->d_name;
        // Hidden entries, "." and ".." among them, are skipped.
        if (name[0] != '.' && ends_with(name, suffix)) found.push_back(name);
    }
    closedir(listing);
    std::sort(found.begin(), found.end(), before_by_numbers);
    return found;
}

std::vector<std::string> tsv_fields(std::string line) {
    // One trailing carriage return is dropped so that files with Windows line ends split the same
    // way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> out;
    for (size_t from = 0;;) {
        size_t tab = line.find('\t', from);
        // When no tab remains the length wraps to a huge value and substr takes the rest of the
        // line, so a line always gives at least one field and "a\t\tb" gives three.
        out.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos) return out;
        from = tab + 1;
    }
}

// The attempts of one record, each row's columns by name.
void read_record(const std::string& path, session_runs& runs) {
    std::string text;
    const char* why = nullptr;
    // The size cap is passed to read_text_file; a record that cannot be read stops the run with
    // the reason.
    if (!tool_internal::read_text_file(path.c_str(), max_record_bytes, &text, &why))
        inspect_fail("cannot read %s: %s", path.c_str(), why);
    std::vector<std::string> lines;
    // A final newline adds no empty line because the loop stops at the end of the text, so
    // "h\nr\n" splits into "h" and "r".
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    if (lines.empty()) inspect_fail("%s: empty; a session record starts with its header line", path.c_str());
    std::vector<std::string> header = tsv_fields(lines[0]);
    // Every listed column must appear somewhere in the header; order is free and extra columns are
    // kept.
    for (const char* column : record_columns)
        if (std::find(header.begin(), header.end(), column) == header.end())
            inspect_fail("%s:1: the session record has no %s column", path.c_str(), column);
    for (size_t k = 1; k < lines.size(); k++) {
        // Blank lines, and a lone carriage return left by a CRLF blank line, are skipped rather
        // than counted as short rows.
        if (lines[k].empty() || lines[k] == "\r") continue;
        std::vector<std::string> fields = tsv_fields(lines[k]);
        // Each data row must have exactly the header's field count, and the message gives the
        // one-based line number.
        if (fields.size() != header.size())
            inspect_fail("%s:%zu: %zu fields where the header has %zu", path.c_str(), k + 1, fields.size(), header.size());
        session_attempt a;
        // All columns are kept in header order so that recorded() can later look up any of them by
        // name.
        for (size_t c = 0; c < header.size(); c++) a.recorded.push_back({header[c], fields[c]});
        for (const auto& [name, value] : a.recorded) {
            if (name == "planned_run") a.planned_run = value;
            // A files value of "n/a" leaves events empty, which the page later shows as "no run
            // written".
            if (name == "files" && value != "n/a") a.events = value;
        }
        // A file named outside the dataset is no run of this session.
        if (a.events.find("..") != std::string::npos || (!a.events.empty() && a.events[0] == '/'))
            inspect_fail("%s:%zu: the files column names %s, outside the dataset", path.c_str(), k + 1, a.events.c_str());
        runs.attempts.push_back(a);
    }
}

// Returns the first column with that name, or "" when it is absent, as it is for every column of
// attempts found without a record; the view fields then stay empty for from_sidecar to fill.
std::string recorded(const session_attempt& a, const char* column) {
    for (const auto& [name, value] : a.recorded)
        if (name == column) return value;
    return "";
}

// A frame log's path from its events file's, both relative to the dataset.
std::string frames_of(const std::string& events) {
    // The caller has checked that events ends in "_events.tsv", so
    // "sub-01/func/sub-01_run-1_events.tsv" maps to
    // "sourcedata/sub-01/func/sub-01_run-1_frames.tsv".
    return "sourcedata/" + events.substr(0, events.size() - std::string("_events.tsv").size()) + "_frames.tsv";
}

// What the page says of one attempt: its cells, whether each is a warning,
// and its timing page.
struct attempt_view {
    std::string name, index, start, ended, duration, experiment, mirror, gamma, degrees, seed, triggers, tr,
        pulses_off, missed_refreshes, responses, hits, warnings, note;
    // Drives both the "bad" style of the ended cell and the count of attempts that ended
    // otherwise.
    bool ended_badly = false;
    std::string timing_page;  // file name beside the session page; empty: none
    std::string no_timing;    // why there is none
};

// sidecar_number gives NaN for a missing or non-number member, so NaN selects the fallback text.
std::string number_or(double v, const char* format_text, const std::string& otherwise) {
    return std::isnan(v) ? otherwise : format(format_text, v);
}

// Settings and figures from the run's sidecar, where the record has none.
void from_sidecar(const run_sidecar& s, attempt_view& v) {
    // The experiment, mirror, gamma, aperture and seed cells are always taken from the sidecar
    // because the record has no such columns; the remaining figures below are filled only where
    // still empty.
    if (const nlohmann::json* e = sidecar_member(s, {"Run", "StimulusParameters", "Experiment"}))
        v.experiment = e->dump();
    std::string mirror = sidecar_text(s, {"Run", "Mirror"});
    v.mirror = mirror.empty() ? "none" : mirror;
    std::string gamma = sidecar_text(s, {"Run", "GammaTable", "Source"});
    v.gamma = gamma.empty() ? "none" : gamma;
    v.degrees = number_or(sidecar_number(s, {"Run", "VisualAngle", "ApertureDiameterDegrees"}), "%.2f", "not recorded");
    if (const nlohmann::json* seed = sidecar_member(s, {"Run", "FixationTask", "Seed"})) v.seed = seed->dump();
    else v.seed = "no task";
    if (v.ended.empty()) v.ended = run_end_words(s);
    // A record start time of "n/a" is replaced too; if the sidecar has no StartTime the result is
    // "" and cell() shows n/a.
    v.start = v.start.empty() || v.start == "n/a" ? sidecar_text(s, {"Run", "StartTime"}) : v.start;
    if (v.triggers.empty()) v.triggers = number_or(sidecar_number(s, {"Run", "Triggers", "Pulses"}), "%.0f", "n/a");
    if (v.tr.empty())
        v.tr = number_or(sidecar_number(s, {"Run", "Triggers", "MeasuredRepetitionTime"}), "%.4f", "n/a");
    if (v.pulses_off.empty()) {
        const nlohmann::json* off = sidecar_member(s, {"Run", "Triggers", "OffByMoreThanTenPercent"});
        // An entry whose Kind is "doubled" counts one doubled pulse, and any other object adds its
        // integer Missed; so [{"Kind":"doubled"},{"Missed":2},{"Missed":1}] gives "3 / 1".
        long long missed = 0, doubled = 0;
        if (off && off->is_array())
            for (const nlohmann::json& f : *off) {
                if (!f.is_object()) continue;
                if (f.value("Kind", "") == "doubled") doubled++;
                else if (f.value("Missed", nlohmann::json()).is_number_integer()) missed += f["Missed"].get<long long>();
            }
        // A member that is present but not an array still yields "0 / 0"; only a missing one gives
        // "n/a".
        v.pulses_off = off ? format("%lld / %lld", missed, doubled) : "n/a";
    }
    if (v.missed_refreshes.empty()) {
        const nlohmann::json* per_block = sidecar_member(s, {"Run", "MissedRefreshPerBlock"});
        long long missed = 0;
        // Non-integer entries are skipped, so [1, 2, "x"] sums to 3.
        if (per_block && per_block->is_array())
            for (const nlohmann::json& n : *per_block)
                if (n.is_number_integer()) missed += n.get<long long>();
        v.missed_refreshes = per_block ? format("%lld", missed) : "n/a";
    }
    if (v.hits.empty()) {
        const nlohmann::json* scores = sidecar_member(s, {"Run", "FixationTask", "Scores"});
        if (scores && scores->is_object()) {
            // Only conditions A and B are read; {"A":{"Hits":5,"Targets":6}} gives "A 5/6", and a
            // missing Hits or Targets dumps as null.
            for (const char* condition : {"A", "B"}) {
                auto c = scores->find(condition);
                if (c == scores->end() || !c->is_object()) continue;
                v.hits += format("%s%s %s/%s", v.hits.empty() ? "" : " ", condition, c->value("Hits", nlohmann::json()).dump().c_str(),
                                 c->value("Targets", nlohmann::json()).dump().c_str());
            }
        } else {
            v.hits = "n/a";
        }
    }
    // Any non-empty Rehearsal string marks the note, but only when the record gave none.
    if (v.note.empty() && !sidecar_text(s, {"Run", "Rehearsal"}).empty()) v.note = "rehearsal";
}

// Whether the frame log at path can be drawn: the timing page would end
// the process on a log it cannot read.
std::string frame_log_fault(const std::string& path) {
    // Each check stands in for something run_timing would need, and an empty result means the log
    // can be drawn.
    if (!is_file(path)) return "no frame log";
    std::string text, error;
    const char* why = nullptr;
    if (!tool_internal::read_text_file(path.c_str(), max_frame_log_bytes, &text, &why)) return why;
    frame_log log;
    if (!parse_frame_log(text, &log, &error)) return error;
    // With no intervals between swaps there is nothing for the timing page to plot.
    if (summarise_intervals(log).intervals_ms.empty()) return "fewer than two swaps in a row";
    return "";
}

// The cells of an attempt's row, the view's fields in the header's order.
constexpr const char* table_header[] = {"run",       "index",    "start (wall clock)", "ended",         "duration (s)",
                                        "experiment", "mirror",  "gamma table",        "aperture (deg)", "seed",
                                        "triggers",  "TR (s)",   "missed / doubled pulses", "missed refreshes",
                                        "responses", "hits / targets", "warnings",     "note",          "timing"};

std::string cell(const std::string& text, const char* style = nullptr) {
    // Empty text is shown as "n/a", so cell("", "bad") gives a td with class "bad" holding n/a,
    // and all text is HTML-escaped.
    std::string shown = text.empty() ? "n/a" : text;
    return std::string("<td") + (style ? std::string(" class=\"") + style + "\"" : "") + ">" + html_escape(shown) +
           "</td>";
}

}  // namespace

bool names_a_session(const std::string& path) {
    // A record path is accepted by its ending alone, without checking that the file exists.
    if (ends_with(path, record_suffix)) return true;
    std::string name = path_name(without_trailing_slashes(path));
    // The folder must exist and its own name must start with "sub-" or "ses-"; "data/sub-01/" is
    // tested as "sub-01".
    return is_directory(path) && (name.rfind("sub-", 0) == 0 || name.rfind("ses-", 0) == 0);
}

session_runs find_session_runs(const std::string& given) {
    session_runs runs;
    std::string path = without_trailing_slashes(given);
    std::string folder;  // where the records are: DIR/sourcedata/sub-L[/ses-S]
    if (ends_with(path, record_suffix)) {
        folder = parent_of(path);
        size_t at = folder.rfind("sourcedata/sub-");
        // The match must start the path or follow a slash, so a folder such as
        // "xsourcedata/sub-01" is refused.
        if (at == std::string::npos || (at > 0 && folder[at - 1] != '/'))
            inspect_fail("%s: a session record lies in the dataset's sourcedata/sub-LABEL[/ses-LABEL]/", given.c_str());
        // For "/d/sourcedata/sub-01/ses-1/x_session.tsv" the match is at 3, so the dataset is "/d"
        // and the subject path is "sub-01/ses-1".
        runs.dataset = at == 0 ? "." : folder.substr(0, at - 1);
        runs.subject_path = folder.substr(at + std::string("sourcedata/").size());
        // Only the named record is read, not other records beside it.
        runs.records.push_back(path);
    } else {
        std::string name = path_name(path);
        if (name.rfind("ses-", 0) == 0) {
            std::string subject = parent_of(path);
            if (path_name(subject).rfind("sub-", 0) != 0)
                inspect_fail("%s: a session's folder lies in a participant's (sub-LABEL/ses-LABEL)", given.c_str());
            // The dataset lies two levels above a session folder and one level above a participant
            // folder.
            runs.dataset = parent_of(subject);
            runs.subject_path = path_name(subject) + "/" + name;
        } else {
            runs.dataset = parent_of(path);
            runs.subject_path = name;
        }
        folder = runs.dataset + "/sourcedata/" + runs.subject_path;
        // Every record in the folder is read, in number-aware name order, and their attempts
        // follow one another.
        for (const std::string& record : names_ending(folder, record_suffix)) runs.records.push_back(folder + "/" + record);
    }
    for (const std::string& record : runs.records) read_record(record, runs);
    if (runs.records.empty()) {
        // No record: the runs there, by name.
        const std::string func = runs.subject_path + "/func";
        for (const std::string& events : names_ending(runs.dataset + "/" + func, "_events.tsv")) {
            session_attempt a;
            // Without a record the planned run is the file's stem, so "sub-01_run-2_events.tsv"
            // gives "sub-01_run-2", and recorded stays empty.
            a.planned_run = events.substr(0, events.size() - std::string("_events.tsv").size());
            a.events = func + "/" + events;
            runs.attempts.push_back(a);
        }
    }
    return runs;
}

int run_session_page(const std::string& path, const char* outdir, double tr) {
    session_runs runs = find_session_runs(path);
    std::string page_name = runs.subject_path;
    // "sub-01/ses-1" becomes "sub-01_ses-1", the stem of the output file name.
    std::replace(page_name.begin(), page_name.end(), '/', '_');
    make_output_dir(outdir);

    std::vector<attempt_view> views;
    for (const session_attempt& a : runs.attempts) {
        attempt_view v;
        v.name = a.planned_run.empty() ? "n/a" : a.planned_run;
        v.index = recorded(a, "run_index");
        v.start = recorded(a, "start_time");
        v.ended = recorded(a, "ended");
        v.duration = recorded(a, "duration");
        v.triggers = recorded(a, "triggers");
        v.tr = recorded(a, "measured_tr");
        std::string missed = recorded(a, "missed_pulses"), doubled = recorded(a, "doubled_pulses");
        // The pulse cell is built only when the missed column has a value, and the doubled count
        // may then be empty.
        if (!missed.empty()) v.pulses_off = missed + " / " + doubled;
        v.missed_refreshes = recorded(a, "missed_refreshes");
        v.responses = recorded(a, "responses");
        v.hits = recorded(a, "hits");
        v.warnings = recorded(a, "warnings");
        v.note = recorded(a, "note");
        // A record's "n/a" means no warnings; clearing it keeps that attempt out of the warned
        // count and unstyled.
        if (v.warnings == "n/a") v.warnings.clear();
        if (!a.events.empty() && ends_with(a.events, "_events.tsv")) {
            const std::string events = runs.dataset + "/" + a.events;
            if (v.index.empty()) {
                size_t at = a.events.find("_run-");
                // Without a run_index column the index comes from the name, so
                // "sub-01_run-03_events.tsv" gives "03".
                if (at != std::string::npos) v.index = a.events.substr(at + 5, a.events.find('_', at + 5) - at - 5);
            }
            run_sidecar sidecar;
            std::string sidecar_path = sidecar_path_for(events), text, error;
            const char* why = nullptr;
            // A run without a sidecar still has its timing page; one whose
            // sidecar cannot be read has none (the page would stop on it).
            if (!is_file(sidecar_path)) {
            } else if (!tool_internal::read_text_file(sidecar_path.c_str(), max_sidecar_bytes, &text, &why)) {
                v.no_timing = std::string("sidecar unreadable: ") + why;
            } else if (!parse_sidecar(text, &sidecar, &error)) {
                v.no_timing = "sidecar " + error;
            } else {
                // The path is stored only once the sidecar has parsed, and an absent sidecar
                // leaves the view as the record gave it.
                sidecar.path = sidecar_path;
                from_sidecar(sidecar, v);
            }
            std::string frames = runs.dataset + "/" + frames_of(a.events);
            // A sidecar fault is carried through as the attempt's fault, and the frame log is not
            // checked.
            std::string fault = v.no_timing.empty() ? frame_log_fault(frames) : v.no_timing;
            std::vector<block_event> parsed;
            if (fault.empty()) {
                std::string events_text;
                // A missing events file is no fault; only one that exists but cannot be read or
                // parsed blocks the timing page.
                if (is_file(events) &&
                    (!tool_internal::read_text_file(events.c_str(), max_frame_log_bytes, &events_text, &why) ||
                     !parse_events(events_text, &parsed, &error)))
                    fault = "events file: " + (why ? std::string(why) : error);
            }
            std::vector<std::string> timing_warnings;
            if (fault.empty() && run_timing(frames.c_str(), outdir, tr, &timing_warnings) == 0) {
                // The record's warnings stand; without them, the timing page's.
                if (a.recorded.empty())
                    for (const std::string& w : timing_warnings) v.warnings += (v.warnings.empty() ? "" : "; ") + w;
                std::string stem = path_name(a.events);
                // "sub-01_run-1_events.tsv" links to "sub-01_run-1_timing.html".
                v.timing_page = stem.substr(0, stem.size() - std::string("_events.tsv").size()) + "_timing.html";
            } else if (!fault.empty()) {
                v.no_timing = fault;
            }
        } else if (v.no_timing.empty()) {
            v.no_timing = "no run written";
        }
        // The record's note stands, n/a included; the sidecar's only without one.
        if (v.note == "n/a") v.note.clear();
        if (v.ended.empty()) v.ended = "not recorded";
        // Only "completed" and "skipped" count as fine, so "not recorded" is shown as a bad
        // ending.
        v.ended_badly = v.ended != "completed" && v.ended != "skipped";
        views.push_back(v);
    }

    std::string page = page_start("Session: " + runs.subject_path + " in " + path_name(runs.dataset));
    // The table is wide: the page takes the window's width, in smaller type.
    page += "<style>body{max-width:none}table.session{font-size:.82em}table.session td{vertical-align:top}"
            "td.warn{background:#fff1c2;color:#7a4b00;font-weight:bold;min-width:16em}"
            "td.bad{background:#fbe3e1;color:#8c1d18;font-weight:bold}tr.repeated td{color:#888}</style>\n";
    if (runs.records.empty())
        page += "<p>No session record under sourcedata/: the runs found in " + html_escape(runs.subject_path) +
                "/func/, by name.</p>\n";
    else
        for (const std::string& record : runs.records)
            page += "<p>From the session record " + html_escape(path_name(record)) + ", a row per run attempt in the "
                    "order attempted.</p>\n";
    int completed = 0, badly = 0, warned = 0;
    for (const attempt_view& v : views) {
        completed += v.ended == "completed";
        badly += v.ended_badly;
        warned += !v.warnings.empty();
    }
    // The verdict passes only when no attempt ended badly and none has warnings; for example, one
    // completed and two otherwise gives "3 run attempts: 1 completed, 2 ended otherwise" and
    // "fail".
    page += format("<p class=\"verdict %s\">%zu run attempt%s: %d completed, %d ended otherwise, %d with warnings.</p>\n",
                   badly == 0 && warned == 0 ? "pass" : "fail", views.size(), views.size() == 1 ? "" : "s", completed,
                   badly, warned);
    page += "<table class=\"session\">\n<tr>";
    for (const char* h : table_header) page += "<th>" + html_escape(h) + "</th>";
    page += "</tr>\n";
    for (const attempt_view& v : views) {
        // A row whose note is "repeated" is greyed by the style above.
        page += v.note == "repeated" ? "<tr class=\"repeated\">" : "<tr>";
        page += cell(v.name) + cell(v.index) + cell(v.start) + cell(v.ended, v.ended_badly ? "bad" : nullptr) +
                cell(v.duration) + cell(v.experiment) + cell(v.mirror) + cell(v.gamma) + cell(v.degrees) +
                cell(v.seed) + cell(v.triggers) + cell(v.tr) + cell(v.pulses_off) + cell(v.missed_refreshes) +
                cell(v.responses) + cell(v.hits) + cell(v.warnings.empty() ? "none" : v.warnings, v.warnings.empty() ? nullptr : "warn") +
                cell(v.note);
        // Each row ends in either a link to the timing page or the reason there is none.
        if (!v.timing_page.empty())
            page += "<td><a href=\"" + html_escape(v.timing_page) + "\">timing page</a></td>";
        else
            page += cell("none: " + v.no_timing);
        page += "</tr>\n";
    }
    page += "</table>\n";
    page += "<p>Settings and figures come from each run's sidecar (func/..._events.json) where the record has none; "
            "n/a where neither holds them. A run counts as done only when it completed and was not repeated.</p>\n";
    page += page_end();
    // For "sub-01/ses-1" the page is OUTDIR/sub-01_ses-1_session.html.
    std::string out = std::string(outdir) + "/" + page_name + "_session.html";
    write_page(out, page);
    printf("Session page: %s\n", out.c_str());
    return 0;
}
