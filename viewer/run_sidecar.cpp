/*
 * Reads the JSON sidecar that sits beside a run's events file and turns it into words and rows for
 * the report page. find_run_sidecar maps each candidate events path to its sidecar name and loads
 * the first one that exists. parse_sidecar bounds the text's size and nesting before
 * nlohmann::json parses it. sidecar_member, sidecar_number and sidecar_text walk a path of object
 * keys and fall back to null, NaN or empty text, so later readers treat a missing or mistyped
 * member as "not recorded". run_end_words, sidecar_settings and sidecar_html build the page text
 * from those accessors.
 */
#include "run_sidecar.h"

#include <sys/stat.h>

#include <cmath>

#include "datafile.h"
#include "html.h"
#include "movie.h"

// Keeps "_events" and swaps ".tsv" for ".json", so "sub-01_run-1_events.tsv" gives
// "sub-01_run-1_events.json". A name that does not end in the suffix, or is nothing but the
// suffix, gives empty text, which find_run_sidecar skips.
std::string sidecar_path_for(const std::string& events_path) {
    const std::string suffix = "_events.tsv";
    if (events_path.size() <= suffix.size() ||
        events_path.compare(events_path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "";
    return events_path.substr(0, events_path.size() - 4) + ".json";
}

namespace {

// The deepest nesting of objects and arrays outside strings: counted before
// parsing, so that a hostile file never makes a deep tree.
int nesting(const std::string& text) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // string and the brackets after it are still ignored.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') deepest = std::max(deepest, ++depth);
        else if (c == '}' || c == ']') depth--;
    }
    return deepest;
}

// A member of an object, null when it is not one or has no such member.
nlohmann::json field(const nlohmann::json& object, const char* name) {
    // Returns a copy, or a null value when absent, so the result can go straight to shown, which
    // prints it as null, or to number_text.
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nlohmann::json() : *it;
}

std::string shown(const nlohmann::json& v) {
    // Compact output with no indent; invalid UTF-8 in a string is replaced rather than thrown on,
    // so an odd sidecar cannot abort the report.
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string number_text(const nlohmann::json& v, const char* fmt) {
    // Integers and floats alike go through the printf format; anything else, null included, reads
    // "not recorded".
    return v.is_number() ? format(fmt, v.get<double>()) : "not recorded";
}

}  // namespace

bool parse_sidecar(const std::string& text, run_sidecar* out, std::string* error) {
    // Both limits are checked before parsing, so the parser never sees an oversized or too deeply
    // nested text.
    if (text.size() > max_sidecar_bytes) {
        *error = format("holds %zu bytes, more than the %zu a sidecar may", text.size(), max_sidecar_bytes);
        return false;
    }
    if (nesting(text) > max_sidecar_depth) {
        *error = format("nests more than %d objects or arrays deep", max_sidecar_depth);
        return false;
    }
    // With exceptions off, a syntax error yields a discarded value instead of throwing.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        *error = "is not valid JSON";
        return false;
    }
    if (!doc.is_object()) {
        *error = "is not a JSON object";
        return false;
    }
    // out->doc is written only on success; out->path is left for the caller to set.
    out->doc = std::move(doc);
    return true;
}

// Each step must land on an object holding the key. For {"Run", "RunEnd"}, a "Run" that is a
// string or array gives null. An empty path returns the whole document.
const nlohmann::json* sidecar_member(const run_sidecar& s, std::initializer_list<const char*> path) {
    const nlohmann::json* at = &s.doc;
    for (const char* name : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(name);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

double sidecar_number(const run_sidecar& s, std::initializer_list<const char*> path) {
    const nlohmann::json* v = sidecar_member(s, path);
    // A number stored as text, such as "60", is not a number here and gives NaN.
    return v && v->is_number() ? v->get<double>() : NAN;
}

std::string sidecar_text(const run_sidecar& s, std::initializer_list<const char*> path) {
    const nlohmann::json* v = sidecar_member(s, path);
    return v && v->is_string() ? v->get<std::string>() : "";
}

std::string run_end_words(const run_sidecar& s) {
    std::string end = sidecar_text(s, {"Run", "RunEnd"});
    if (end.empty()) return "not recorded";
    std::string before;
    const std::string start = " before the start";
    // "escape before the start" loses the suffix, matches "escape" and becomes "ended with Escape
    // before the start". A value that is only the suffix is kept whole.
    if (end.size() > start.size() && end.compare(end.size() - start.size(), start.size(), start) == 0) {
        end.resize(end.size() - start.size());
        before = start;
    }
    struct word {
        const char* name;
        const char* words;
    };
    static constexpr word words[] = {
        {"completed", "completed"},
        {"escape", "ended with Escape"},
        {"window closed", "ended by the window's close button"},
        {"interrupted", "interrupted (Ctrl-C, a closed terminal or SIGTERM)"},
        {"display refused", "refused by the display check"},
        {"incomplete", "incomplete: the program stopped without ending the run (killed, or still running)"},
    };
    for (const word& w : words)
        if (end == w.name) return w.words + before;
    // An unknown ending is quoted as stored, suffix restored: "crash" gives "'crash'".
    return "'" + end + before + "'";
}

// Only the exact text counts, so "completed before the start" is not completed.
bool run_completed(const run_sidecar& s) { return sidecar_text(s, {"Run", "RunEnd"}) == "completed"; }

std::vector<std::pair<std::string, std::string>> sidecar_settings(const run_sidecar& s) {
    // Named by the Experiment number 0 to 3; any other value, or one that is not an integer (expt
    // becomes -1), is shown without a name.
    static const char* const experiments[] = {"rings", "pinwheels", "checkerboard", "CONTRAST"};
    std::vector<std::pair<std::string, std::string>> out;
    auto member = [&](std::initializer_list<const char*> path) { return sidecar_member(s, path); };
    std::string command = sidecar_text(s, {"Run", "CommandLine"});
    out.push_back({"command line", command.empty() ? "not recorded" : command});
    std::string start = sidecar_text(s, {"Run", "StartTime"});
    out.push_back({"start (wall clock)", start.empty() ? "not recorded" : start});

    // Without StimulusParameters the movies came from stored datasets, so the row points to the
    // cache names row instead.
    if (const nlohmann::json* p = member({"Run", "StimulusParameters"})) {
        nlohmann::json e = field(*p, "Experiment");
        int expt = e.is_number_integer() ? e.get<int>() : -1;
        out.push_back({"stimulus",
                       format("experiment %s%s, %s rings or pinwheels, speed %s, STATIC2 %s, offsets %s and %s",
                              shown(e).c_str(),
                              expt >= 0 && expt <= 3 ? (std::string(" (") + experiments[expt] + ")").c_str() : "",
                              shown(field(*p, "RingsOrPinwheels")).c_str(),
                              number_text(field(*p, "Speed"), "%.2f").c_str(),
                              shown(field(*p, "Static2")).c_str(),
                              shown(field(*p, "Offset1")).c_str(),
                              shown(field(*p, "Offset2")).c_str())});
    } else {
        out.push_back({"stimulus", "from stored datasets, named under the cache names below (no parameters given)"});
    }
    if (const nlohmann::json* m = member({"Run", "MovieSize"}))
        out.push_back({"movie size", format("%s x %s pixels, %s frames", shown(field(*m, "Width")).c_str(),
                                            shown(field(*m, "Height")).c_str(),
                                            shown(field(*m, "Frames")).c_str())});
    std::string origin = sidecar_text(s, {"Run", "StimuliOrigin"});
    if (!origin.empty()) out.push_back({"movies", origin});
    if (const nlohmann::json* c = member({"Run", "CacheNames"})) out.push_back({"cache names", shown(*c)});
    std::string mirror = sidecar_text(s, {"Run", "Mirror"});
    out.push_back({"mirror", mirror.empty() ? "none" : mirror});
    std::string gamma = sidecar_text(s, {"Run", "GammaTable", "Source"});
    // The hash is whatever text SHA256 holds beside the table's source.
    out.push_back({"gamma table", gamma.empty() ? "none (no table loaded)"
                                                : gamma + " (SHA-256 " + sidecar_text(s, {"Run", "GammaTable", "SHA256"}) + ")"});
    // The row's presence depends on the VisualAngle object alone; its four numbers are read
    // separately.
    if (member({"Run", "VisualAngle"}))
        out.push_back({"sizes seen",
                       format("aperture %.2f deg (%.0f screen pixels), fixation square %.2f deg (%.1f pixels)",
                              sidecar_number(s, {"Run", "VisualAngle", "ApertureDiameterDegrees"}),
                              sidecar_number(s, {"Run", "VisualAngle", "ApertureDiameterPixels"}),
                              sidecar_number(s, {"Run", "VisualAngle", "FixationSideDegrees"}),
                              sidecar_number(s, {"Run", "VisualAngle", "FixationSidePixels"}))});
    else
        out.push_back({"sizes seen", "not recorded (started without --screen-size and --distance)"});
    // The refresh rate lives under StimulusPresentation, not under Run.
    double refresh = sidecar_number(s, {"StimulusPresentation", "ScreenRefreshRate"});
    out.push_back({"measured refresh", std::isnan(refresh) ? "not recorded" : format("%.3f Hz", refresh)});
    const nlohmann::json* seed = member({"Run", "FixationTask", "Seed"});
    std::string task = seed ? shown(*seed) : "no fixation task";
    // The simulated-press clause is appended to the seed text, or to "no fixation task" when there
    // is no seed.
    if (const nlohmann::json* presses = member({"Run", "FixationTask", "SimulatedResponses"}))
        task += format("; presses simulated: each target answered %s s after it with probability %s",
                       number_text(field(*presses, "Delay"), "%g").c_str(), number_text(field(*presses, "Rate"), "%g").c_str());
    out.push_back({"fixation task seed", task});
    const nlohmann::json* trigger_keys = member({"Run", "TriggerKeys"});
    // The trigger keys, skipped triggers, input sources, response keys and rehearsal note share
    // one row, with each optional part added only when recorded, in this order.
    std::string inputs = "trigger keys " + (trigger_keys ? shown(*trigger_keys) : std::string("not recorded"));
    if (const nlohmann::json* k = member({"Run", "SkippedTriggers"})) inputs += ", " + shown(*k) + " skipped";
    if (const nlohmann::json* i = member({"Run", "InputSources"})) inputs += "; sources " + shown(*i);
    std::string keys = sidecar_text(s, {"Run", "ResponseKeys"});
    if (!keys.empty()) inputs += "; response keys \"" + keys + "\"";
    std::string rehearsal = sidecar_text(s, {"Run", "Rehearsal"});
    if (!rehearsal.empty()) inputs += "; " + rehearsal;
    out.push_back({"inputs", inputs});
    std::string clock = sidecar_text(s, {"Run", "BlockClock"});
    if (!clock.empty()) out.push_back({"block clock", clock});
    std::string name = sidecar_text(s, {"StimulusPresentation", "SoftwareName"});
    out.push_back({"software", name.empty() ? "not recorded"
                                            : name + " " + sidecar_text(s, {"StimulusPresentation", "SoftwareVersion"})});
    return out;
}

// The first candidate whose sidecar exists is the only one read; later places are not looked at
// even if it fails. With none found, the result has an empty path, which sidecar_html takes to
// mean no sidecar.
run_sidecar find_run_sidecar(const std::vector<std::string>& events_places) {
    run_sidecar s;
    for (const std::string& events : events_places) {
        std::string path = sidecar_path_for(events);
        struct stat info;
        // stat only tests that the file exists; reading and parsing follow.
        if (path.empty() || stat(path.c_str(), &info) != 0) continue;
        std::string text, error;
        const char* why = nullptr;
        // The read uses the same byte limit that parse_sidecar enforces.
        if (!tool_internal::read_text_file(path.c_str(), max_sidecar_bytes, &text, &why))
            inspect_fail("cannot read %s: %s", path.c_str(), why);
        if (!parse_sidecar(text, &s, &error)) inspect_fail("%s %s", path.c_str(), error.c_str());
        // The path is set only after the text has parsed.
        s.path = path;
        break;
    }
    return s;
}

std::string sidecar_html(const run_sidecar& s) {
    if (s.path.empty())
        return "<p>No sidecar (PREFIX_events.json) beside the events file: how the run ended and its settings are "
               "not known.</p>\n";
    // Both the ending words and the file name are escaped, since they come from the sidecar's text
    // and the file system.
    std::string html = "<p class=\"run-end\">How the run ended: <b>" + html_escape(run_end_words(s)) + "</b> (" +
                       html_escape(path_name(s.path)) + ").</p>\n";
    std::vector<std::vector<std::string>> rows{{"setting", "value"}};
    // The header row comes first, then one row per setting in the order sidecar_settings builds
    // them.
    for (const auto& [label, value] : sidecar_settings(s)) rows.push_back({label, value});
    return html + "<h2>Settings of the run</h2>\n" + table_html(rows);
}
