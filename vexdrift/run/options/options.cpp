#include "run/options/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "gl.h"
#include "run/present/display_check.h"
#include "run/inputs/serial_port.h"
#include "run/start/start.h"

run_options options;

namespace {

// Positional arguments of the parameter path, in order.
constexpr const char* argument_names[] = {"exptno", "rings/pinwheels", "STATIC2", "speed", "offset1", "offset2"};
constexpr int parameter_arguments = 6;
constexpr int dataset_arguments = 2;

// A count or index for --skip and --screen: decimal digits only, small.
bool read_count(const std::string& text, int& value) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    value = atoi(text.c_str());
    return true;
}

// A time in seconds for --simulate-scanner and --tr: a number above 0, at
// most an hour.
bool read_seconds(const std::string& text, double& value) {
    if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v) || v <= 0 || v > 3600) return false;
    value = v;
    return true;
}

// PORT or PORT:BAUD; a port's own name may hold colons (by-path names).
std::string read_serial(const std::string& text, std::vector<serial_request>& ports) {
    serial_request port{text, default_serial_baud};
    size_t colon = text.rfind(':');
    std::string baud = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (!baud.empty() && baud.find_first_not_of("0123456789") == std::string::npos) {
        port.port = text.substr(0, colon);
        port.baud = baud.size() <= 8 ? atoi(baud.c_str()) : -1;
        if (!serial_baud_supported(port.baud)) return "--serial " + text + ": no serial port speed of " + baud + " baud";
    }
    if (port.port.empty()) return "--serial wants a port such as /dev/ttyUSB0 or /dev/ttyUSB0:9600";
    ports.push_back(port);
    return "";
}

// Names of keys that no trigger box types as a character: F1 .. F24 and
// the like would otherwise read as the letter and digits of their name.
bool names_a_key(const std::string& text) {
    std::string t;
    for (char c : text) t += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' && isdigit(static_cast<unsigned char>(t[1])) &&
        (t.size() == 2 || isdigit(static_cast<unsigned char>(t[2]))))
        return true;
    for (const char* name : {"esc", "escape", "enter", "return", "space", "tab"})
        if (t == name) return true;
    return false;
}

// Keys as the window and the input devices report them: letters (either
// case) and digits, each once.
std::string read_keys(const std::string& option, const std::string& text, std::string& keys) {
    std::string refusal = option + " wants letters or digits (such as 5 or 5t), not \"" + text + "\"";
    if (text.empty()) return refusal;
    if (names_a_key(text))
        return option + " " + text + ": that names a key, which a trigger box does not type; give the characters "
               "it types, letters or digits (such as 5 or 5t)";
    keys.clear();
    for (char c : text) {
        if (!isalnum(static_cast<unsigned char>(c))) return refusal;
        char key = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (keys.find(key) == std::string::npos) keys += key;
    }
    return "";
}

// A label of the dataset's file names: letters and digits only.
std::string take_label(const char* option, const std::string& text, std::string& label) {
    label = text;
    if (bids_label(text)) return "";
    return std::string(option) + " wants a label of letters and digits only (BIDS), not \"" + text + "\"";
}

// MIN,MAX seconds between the fixation task's targets.
std::string read_task_interval(const std::string& v, run_options& o) {
    double low = 0, high = 0;
    size_t comma = v.find(',');
    if (comma == std::string::npos || !read_positive_number(v.substr(0, comma), low, 1e6) ||
        !read_positive_number(v.substr(comma + 1), high, 1e6))
        return "--fixation-task-interval wants MIN,MAX in seconds (such as 2,6), not \"" + v + "\"";
    char bounds[160];
    snprintf(bounds, sizeof bounds, "from %g s (a hit's window, so that a press answers one target) to %g s (a block)",
             shortest_interval, longest_task_interval);
    if (low > high) return "--fixation-task-interval " + v + ": MIN is larger than MAX";
    if (low < shortest_interval || high > longest_task_interval)
        return "--fixation-task-interval " + v + ": the intervals must lie " + bounds;
    o.task_range = {low, high};
    return "";
}

// A seed of the task's schedule: a whole number from 0 to largest_seed.
std::string read_seed(const std::string& v, run_options& o) {
    bool digits = !v.empty() && v.size() <= 10 && v.find_first_not_of("0123456789") == std::string::npos;
    unsigned long long seed = digits ? strtoull(v.c_str(), nullptr, 10) : 0;
    if (!digits || seed > largest_seed)
        return "--seed wants a whole number from 0 to " + std::to_string(largest_seed) + ", not \"" + v + "\"";
    o.seed = seed;
    o.seed_given = true;
    return "";
}

std::string read_screen_size(const std::string& v, run_options& o) {
    if (!read_size_pair(v, o.screen_width_cm, o.screen_height_cm, 10000))
        return "--screen-size wants the visible picture's WIDTHxHEIGHT in centimetres (such as 40x30), not \"" + v + "\"";
    return "";
}

// One option: its name, the name of its value (none for a switch), whether
// only vexdrift has it, whether it matters only for a run with a window,
// how its value is taken (the fault as a line, or empty), and its help.
struct option_spec {
    const char* name;
    const char* value;
    bool vexdrift_only;
    bool run_only;
    std::string (*take)(const std::string& value, run_options& out);
    const char* help;
};

const option_spec option_table[] = {
    {"--trigger", "KEYS", false, true,
     [](const std::string& v, run_options& o) { return read_keys("--trigger", v, o.trigger_keys); },
     "the run also starts on one of KEYS (letters or digits, e.g. 5 or 5t)\n"
     "pressed in the stimulus window or typed by an --input or --serial\n"
     "device; a number on the console still starts it"},
    {"--skip", "N", false, true,
     [](const std::string& v, run_options& o) {
         return read_count(v, o.skip) ? std::string() : "--skip wants a number of triggers, not \"" + v + "\"";
     },
     "start on trigger N+1 (dummy volumes); earlier triggers are logged"},
    {"--log", "PREFIX", false, true,
     [](const std::string& v, run_options& o) {
         o.log_prefix = v;
         return v.empty() ? std::string("--log wants a file name prefix") : std::string();
     },
     "write PREFIX_events.tsv, PREFIX_events.json and PREFIX_frames.tsv as\n"
     "the run goes, and a summary line on standard error at the end;\n"
     "existing files of that PREFIX are not overwritten"},
    {"--bids", "DIR", false, true,
     [](const std::string& v, run_options& o) {
         o.bids.dir = v;
         return v.empty() ? std::string("--bids wants a dataset directory") : std::string();
     },
     "write the run into the BIDS dataset DIR (made when missing): events\n"
     "under sub-LABEL/[ses-LABEL/]func/, the frame log under sourcedata/,\n"
     "each movie under stimuli/; needs --sub and --task; not with --log"},
    {"--sub", "LABEL", false, true,
     [](const std::string& v, run_options& o) { return take_label("--sub", v, o.bids.subject); },
     "the participant's label in the dataset (letters and digits)"},
    {"--ses", "LABEL", false, true,
     [](const std::string& v, run_options& o) { return take_label("--ses", v, o.bids.session); },
     "the session's label in the dataset (letters and digits)"},
    {"--task", "LABEL", false, true,
     [](const std::string& v, run_options& o) { return take_label("--task", v, o.bids.task); },
     "the task's label in the dataset (letters and digits)"},
    {"--run", "N", false, true,
     [](const std::string& v, run_options& o) {
         o.bids.run = v;
         return bids_index(v) ? std::string() : "--run wants a run index (1 or more), not \"" + v + "\"";
     },
     "the run's index in the dataset"},
    {"--exact-blocks", nullptr, false, true,
     [](const std::string&, run_options& o) {
         o.exact_blocks = true;
         return std::string();
     },
     "time the blocks to the frame from the run's start on a monotonic clock\n"
     "(30.000 s each, 300 s in all) instead of the whole seconds of the clock"},
    {"--screen", "N", false, true,
     [](const std::string& v, run_options& o) {
         return read_count(v, o.screen) ? std::string() : "--screen wants a display number (0 first), not \"" + v + "\"";
     },
     "open the window on display N (0 first)"},
    {"--input", "PATH", false, true,
     [](const std::string& v, run_options& o) {
         o.inputs.push_back(v);
         return v.empty() ? std::string("--input wants the path of an input device") : std::string();
     },
     "read trigger and button keys from the evdev device PATH (such as\n"
     "/dev/input/by-id/usb-...-event-kbd) whatever window has the focus,\n"
     "timed by the kernel; may be given more than once"},
    {"--grab", nullptr, false, true,
     [](const std::string&, run_options& o) {
         o.grab = true;
         return std::string();
     },
     "take the --input devices for this program alone: their keys do not\n"
     "also type into the desktop"},
    {"--serial", "PORT[:BAUD]", false, true,
     [](const std::string& v, run_options& o) { return read_serial(v, o.serials); },
     "read trigger characters from the serial port PORT, one byte an event,\n"
     "raw 8N1 at BAUD (default 115200); may be given more than once"},
    {"--response-keys", "KEYS", false, true,
     [](const std::string& v, run_options& o) { return read_keys("--response-keys", v, o.response_keys); },
     "keys of the participant's buttons (letters or digits, e.g. 1234), from\n"
     "any source: each press in the run is a response row of the events file"},
    {"--simulate-scanner", "TR", false, true,
     [](const std::string& v, run_options& o) {
         return read_seconds(v, o.simulated_tr) ? std::string()
                                                 : "--simulate-scanner wants a repetition time in seconds above 0, not \"" + v + "\"";
     },
     "rehearse without a scanner: after the console's number (or a key in\n"
     "the window) the program makes the trigger pulses itself, every TR\n"
     "seconds, dummy volumes included"},
    {"--tr", "SECONDS", false, true,
     [](const std::string& v, run_options& o) {
         return read_seconds(v, o.stated_tr) ? std::string()
                                             : "--tr wants a repetition time in seconds above 0, not \"" + v + "\"";
     },
     "the repetition time the scan protocol delivers, for the trigger audit"},
    {"--volumes", "N", false, true,
     [](const std::string& v, run_options& o) {
         return read_count(v, o.volumes) && o.volumes > 0 ? std::string()
                                                          : "--volumes wants a number of volumes, not \"" + v + "\"";
     },
     "the volumes the scan protocol delivers, dummy volumes included, for\n"
     "the trigger audit"},
    {"--prepare", nullptr, true, false,
     [](const std::string&, run_options& o) {
         o.prepare = true;
         return std::string();
     },
     "make (or load and check) the stored stimuli and end without a window"},
    {"--fullscreen", nullptr, false, true,
     [](const std::string&, run_options& o) {
         o.fullscreen = true;
         return std::string();
     },
     "cover the whole screen (see --screen), borderless, the picture at its\n"
     "usual size centred on black"},
    {"--mirror", "h|v|hv", false, true,
     [](const std::string& v, run_options& o) {
         o.mirror = v;
         return v == "h" || v == "v" || v == "hv" ? std::string()
                                                  : "--mirror wants h, v or hv (left-right, top-bottom, both), not \"" + v + "\"";
     },
     "show the whole picture flipped left-right (h), top-bottom (v) or both\n"
     "(hv), for a screen seen through a mirror"},
    {"--refresh", "HZ", false, true,
     [](const std::string& v, run_options& o) {
         o.refresh_given = true;
         return read_positive_number(v, o.refresh_hz, 1000) ? std::string()
                                                     : "--refresh wants the rate in Hz the movies are made for, not \"" + v + "\"";
     },
     "measure the refresh while waiting for the start and warn when it is\n"
     "more than 1 % from HZ (default 60) or uneven (also with --log, --bids)"},
    {"--strict-display", nullptr, false, true,
     [](const std::string&, run_options& o) {
         o.strict_display = true;
         return std::string();
     },
     "measure the refresh as --refresh does and refuse to start (status 1)\n"
     "when it is off or uneven"},
    {"--screen-size", "WxH", false, true, read_screen_size,
     "width and height in cm of the visible picture; with --distance the\n"
     "aperture and fixation mark are given in degrees of visual angle"},
    {"--distance", "CM", false, true,
     [](const std::string& v, run_options& o) {
         return read_positive_number(v, o.distance_cm, 100000) ? std::string()
                                                       : "--distance wants the eye-to-screen distance in cm, not \"" + v + "\"";
     },
     "distance in cm from the eye to the screen (with --screen-size)"},
    {"--gamma", "FILE|E", false, true,
     [](const std::string& v, run_options& o) {
         o.gamma_given = true;
         o.gamma = read_gamma(v);
         return o.gamma.ok ? std::string() : o.gamma.refusal;
     },
     "show every grey level through a table: FILE of 256 levels 0-255, one a\n"
     "line (a photometer calibration), or level i -> 255 (i/255)^(1/E)"},
    {"--realtime", nullptr, false, true,
     [](const std::string&, run_options& o) {
         o.realtime = true;
         return std::string();
     },
     "swap frames at a real-time priority (SCHED_FIFO) where the system\n"
     "permits it (the vexdrift group); otherwise say what was refused"},
    {"--fixation-task", nullptr, false, true,
     [](const std::string&, run_options& o) {
         o.fixation_task = true;
         return std::string();
     },
     "the fixation square turns red for 200 ms at random moments, as often in\n"
     "A as in B, and the participant presses a response key (--response-keys,\n"
     "else any letter or digit but the trigger keys); targets, responses and\n"
     "scores per condition go into the log"},
    {"--fixation-task-interval", "MIN,MAX", false, true, read_task_interval,
     "seconds between the task's targets, uniform from MIN to MAX (default\n"
     "2,6; MIN at least 1.5)"},
    {"--seed", "N", false, true, read_seed,
     "seed of the task's schedule (0 to 4294967295); without it one is taken\n"
     "from the clock; either way it is printed and logged"},
    {"--help", nullptr, false, false, nullptr, "this text"},
    {"--version", nullptr, false, false, nullptr, "the version alone"},
};

const option_spec* find_option(const std::string& name) {
    for (const option_spec& option : option_table)
        if (name == option.name) return &option;
    return nullptr;
}

bool offered(const option_spec& option, program_kind kind) { return !option.vexdrift_only || kind == program_kind::vexdrift; }

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++)
        for (size_t j = 1; j <= b.size(); j++) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

option_outcome fault(std::string message) {
    option_outcome o;
    o.action = option_outcome::error;
    o.message = std::move(message);
    return o;
}

// Whether the whole text is a number of that kind, as the operator would read it.
bool whole_integer(const char* text) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && v >= -2147483647L - 1 && v <= 2147483647L;
}
bool task_interval_given(const run_options& o) {
    return std::find(o.given.begin(), o.given.end(), "--fixation-task-interval") != o.given.end();
}
bool whole_number(const char* text) {
    char* end = nullptr;
    double v = strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(v);
}

// Options that only mean something beside others.
std::string combination_fault(const run_options& o) {
    bool pulses = waits_for_pulses(o);
    if (o.skip > 0 && !pulses) return "--skip counts trigger keys: give them with --trigger";
    for (char key : o.response_keys)
        if (o.trigger_keys.find(key) != std::string::npos)
            return std::string("--response-keys ") + o.response_keys + ": " + key + " is a trigger key too (--trigger " +
                   o.trigger_keys + ")";
    if (o.grab && o.inputs.empty()) return "--grab takes the --input devices: give one";
    if ((!o.inputs.empty() || !o.serials.empty()) && o.trigger_keys.empty() && o.response_keys.empty())
        return std::string(o.inputs.empty() ? "--serial" : "--input") +
               " reads trigger and button keys: say which with --trigger or --response-keys";
    if ((o.stated_tr > 0 || o.volumes > 0) && !pulses)
        return std::string(o.stated_tr > 0 ? "--tr" : "--volumes") +
               " states what the scanner's triggers will show: give them with --trigger";
    const bids_run_names& b = o.bids;
    if (!b.dir.empty() && !o.log_prefix.empty()) return "--bids and --log both say where the run's files go: give one of them";
    if (!b.dir.empty() && (b.subject.empty() || b.task.empty()))
        return "--bids needs the participant and the task: --sub LABEL --task LABEL";
    if (b.dir.empty() && !(b.subject + b.session + b.task + b.run).empty())
        return "--sub, --ses, --task and --run name the run in a dataset: give it with --bids DIR";
    if ((o.distance_cm > 0) != (o.screen_width_cm > 0))
        return "--screen-size and --distance go together: degrees of visual angle need both";
    if (!o.fixation_task && (o.seed_given || task_interval_given(o)))
        return std::string(o.seed_given ? "--seed" : "--fixation-task-interval") +
               " is for the fixation task's schedule: give --fixation-task";
    return "";
}

// Without --response-keys, the task's responses are every letter and digit
// that is not a trigger key.
void take_task_keys(run_options& o) {
    if (!o.fixation_task || !o.response_keys.empty()) return;
    for (char key : std::string("0123456789abcdefghijklmnopqrstuvwxyz"))
        if (o.trigger_keys.find(key) == std::string::npos) o.response_keys += key;
}

}  // namespace

bool waits_for_pulses(const run_options& o) { return !o.trigger_keys.empty() || o.simulated_tr > 0; }

bool uses_scanner_inputs(const run_options& o) {
    return !o.inputs.empty() || !o.serials.empty() || !o.response_keys.empty() || o.simulated_tr > 0;
}

std::string nearest_option(const std::string& unknown, program_kind kind) {
    // Close: a few edits away, no more than a third of the name's letters
    // (two in a short name such as --task would make --fast a slip), or the
    // start of a longer name.
    // --speed and the like name a positional argument, not a slip of an
    // option (--seed is nothing like the speed).
    for (const char* name : argument_names)
        if (unknown == std::string("--") + name) return "";
    const option_spec* best = nullptr;
    size_t best_distance = 3;
    for (const option_spec& option : option_table) {
        if (!offered(option, kind)) continue;
        std::string name = option.name;
        size_t d = unknown.size() >= 4 && name.compare(0, unknown.size(), unknown) == 0 ? 1 : edit_distance(unknown, name);
        if (d < best_distance && 3 * d <= name.size() - 2) {
            best = &option;
            best_distance = d;
        }
    }
    return best ? best->name : "";
}

option_outcome parse_options(int argc, char** argv, program_kind kind, run_options& out) {
    option_outcome o;
    o.positional.push_back(argc > 0 ? argv[0] : program_name());
    // Options anywhere before "--", as GNU programs take them; what is not
    // an option is a positional argument, in its order.
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (options_end || arg.rfind("--", 0) != 0) {
            o.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        std::string name = arg, value;
        bool has_value = false;
        size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        const option_spec* option = find_option(name);
        if (option && !offered(*option, kind))
            return fault(name + " is vexdrift's: vexdrift2 keeps no stimuli to prepare");
        if (!option) {
            std::string near = nearest_option(name, kind);
            return fault("unknown option " + name + (near.empty() ? "" : " (did you mean " + near + "?)") + "; " +
                         program_name(kind) + " --help lists the options");
        }
        if (option->value && !has_value) {
            if (i + 1 >= argc) return fault("option " + name + " needs a value");
            value = argv[++i];
        } else if (!option->value && has_value) {
            return fault("option " + name + " takes no value");
        }
        // Either ends the start at once, whatever follows.
        if (!option->take) {
            o.action = name == "--help" ? option_outcome::help : option_outcome::version;
            return o;
        }
        out.given.push_back(name);
        std::string refusal = option->take(value, out);
        if (!refusal.empty()) return fault(refusal);
    }
    take_task_keys(out);
    std::string combination = combination_fault(out);
    return combination.empty() ? o : fault(combination);
}

std::vector<char*> take_options(int argc, char** argv, program_kind kind) {
    set_program(kind);
    // Whole lines reach standard output as they are printed, so that a
    // message on standard error follows the lines before it, also when
    // both streams go to one file; the bytes are the same.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    option_outcome o = parse_options(argc, argv, kind, options);
    switch (o.action) {
    case option_outcome::help:
        print_usage();
        print_options_help();
        fflush(stdout);
        exit(0);
    case option_outcome::version:
        printf("%s %s\n", program_name(), VEXDRIFT_VERSION);
        fflush(stdout);
        exit(0);
    case option_outcome::error:
        fprintf(stderr, "%s: %s\n", program_name(), o.message.c_str());
        print_usage();
        fflush(stdout);
        exit(2);
    case option_outcome::run: break;
    }
    // Kept for the rest of the process: the run configuration may point into them.
    static std::vector<std::string> kept;
    kept = std::move(o.positional);
    std::vector<char*> positional;
    for (std::string& s : kept) positional.push_back(s.data());
    positional.push_back(nullptr);
    return positional;
}

std::vector<char*> start_options(int argc, char** argv, program_kind kind) {
    std::vector<char*> positional = take_options(argc, argv, kind);
    int count = static_cast<int>(positional.size()) - 1;
    if (options.prepare) {
        std::string unused;
        for (const std::string& name : options.given)
            if (const option_spec* option = find_option(name); option && option->run_only && unused.find(name) == std::string::npos)
                unused += (unused.empty() ? "" : ", ") + name;
        if (!unused.empty())
            fprintf(stderr, "%s: --prepare opens no window: %s %s no effect\n", program_name(), unused.c_str(),
                    unused.find(',') == std::string::npos ? "has" : "have");
        return positional;
    }
    // Without arguments the program only shows its usage: no run to log.
    // The devices first: a refused one leaves no log behind.
    if (count >= 2) {
        std::string refusal = open_input_sources(options.inputs, options.grab, options.serials);
        if (!refusal.empty()) {
            fprintf(stderr, "%s: %s\n", program_name(), refusal.c_str());
            exit(1);
        }
    }
    // The schedule's seed, when none is given: known before the log says it.
    if (options.fixation_task && !options.seed_given) options.seed = clock_seed();
    if (!options.log_prefix.empty() && count >= 2) open_run_log(options.log_prefix, argc, argv, log_settings(options));
    if (!options.bids.dir.empty() && count >= 2) open_bids_run(options.bids, argc, argv, log_settings(options));
    if (options.screen >= 0) select_screen(options.screen);
    apply_display_options(options);
    return positional;
}

run_log_settings log_settings(const run_options& o) {
    run_log_settings settings;
    settings.exact_blocks = o.exact_blocks;
    settings.trigger_keys = o.trigger_keys;
    settings.skip = o.skip;
    settings.pulses = waits_for_pulses(o);
    settings.input_columns = uses_scanner_inputs(o);
    settings.input_sources = opened_source_names();
    settings.response_keys = o.response_keys;
    settings.simulated_tr = o.simulated_tr;
    settings.stated_tr = o.stated_tr > 0 ? o.stated_tr : o.simulated_tr;
    settings.volumes = o.volumes;
    settings.fixation_task = o.fixation_task;
    settings.task_seed = o.seed;
    settings.task_interval_min = o.task_range.min;
    settings.task_interval_max = o.task_range.max;
    return settings;
}

void print_options_help() {
    printf("Options of %s, anywhere before -- (which ends them, for a dataset named --x):\n", program_name());
    auto head_of = [](const option_spec& option) {
        return std::string(" ") + option.name + (option.value ? std::string(" ") + option.value : "");
    };
    // A head wider than this stands on a line of its own, so that one long
    // name does not push every text off an 80-column terminal.
    constexpr int widest_column = 24;
    int width = 16;
    for (const option_spec& option : option_table) {
        int w = static_cast<int>(head_of(option).size());
        if (w <= widest_column) width = std::max(width, w);
    }
    for (const option_spec& option : option_table) {
        if (!offered(option, current_program())) continue;
        std::string head = head_of(option);
        const char* line = option.help;
        bool first = true;
        if (static_cast<int>(head.size()) > width) {
            printf("%s\n", head.c_str());
            first = false;
        }
        while (*line) {
            const char* end = strchr(line, '\n');
            int length = end ? static_cast<int>(end - line) : static_cast<int>(strlen(line));
            printf("%-*s %.*s\n", width, first ? head.c_str() : "", length, line);
            first = false;
            line += length + (end ? 1 : 0);
        }
    }
    printf("With the other options the banner and usage print as always.\n");
}

std::vector<std::string> argument_warnings(int argc, char** argv) {
    std::vector<std::string> lines;
    char line[512];
    auto add = [&](const char* format, auto... values) {
        snprintf(line, sizeof line, format, values...);
        lines.push_back(std::string(program_name()) + ": " + line);
    };
    if (argc < 2) return lines;
    int expected = names_datasets(argv[1]) ? dataset_arguments : parameter_arguments;
    if (expected == parameter_arguments) {
        int given = argc - 1 < parameter_arguments ? argc - 1 : parameter_arguments;
        // One line per argument: one that is not a number is not also out of range.
        bool said[parameter_arguments] = {};
        for (int k = 0; k < given; k++) {
            const char* text = argv[k + 1];
            bool is_speed = k == 3;
            if (is_speed ? whole_number(text) : whole_integer(text)) continue;
            said[k] = true;
            char taken[64];
            if (is_speed) snprintf(taken, sizeof taken, "%g", static_cast<double>(SPEED));
            else snprintf(taken, sizeof taken, "%d", k == 0 ? expt_no : k == 1 ? NRINGS : k == 2 ? STATIC2 : k == 4 ? offset1 : offset2);
            add("%s \"%.60s\" is not a %s; taken as %s%s", argument_names[k], text, is_speed ? "number" : "whole number",
                taken, is_speed && SPEED == 0.0f ? " (a static movie)" : "");
        }
        if (expt_no < 0 || expt_no > 3)
            add("experiment %d has no stimulus of its own (0 rings, 1 pinwheels, 2 checkerboard, 3 contrast)", expt_no);
        if (given >= 2 && !said[1] && NRINGS < 1) add("%d rings/pinwheels: the regions will not show as the usage describes", NRINGS);
        if (given >= 3 && !said[2] && STATIC2 != 0 && STATIC2 != 1) add("STATIC2 %d is neither 0 nor 1; taken as static", STATIC2);
        if (given >= 4 && !said[3] && !(SPEED >= 0.1f && SPEED <= 10.0f))
            add("speed %g is outside .1 to 10.0", static_cast<double>(SPEED));
        if (given >= 5 && !said[4] && (offset1 < 0 || offset1 > 255)) add("offset1 %d is outside 0 to 255", offset1);
        if (given >= 6 && !said[5] && (offset2 < 0 || offset2 > 255)) add("offset2 %d is outside 0 to 255", offset2);
    }
    if (argc - 1 > expected) {
        std::string extra;
        for (int k = expected + 1; k < argc; k++) extra += std::string(" ") + argv[k];
        add("extra arguments ignored:%.200s", extra.c_str());
    }
    return lines;
}

void warn_about_arguments(int argc, char** argv) {
    for (const std::string& line : argument_warnings(argc, argv)) fprintf(stderr, "%s\n", line.c_str());
}
