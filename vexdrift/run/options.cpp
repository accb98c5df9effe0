/*
 * Reads the leading long options of the command line into the global options, stopping at the
 * first argument without two leading dashes or just after a lone "--". It hands the rest back as
 * an argv-like, null-terminated vector whose first entry is the program's name. take_options ends
 * the process for --help, --version and any fault. start_options then opens the run log or chooses
 * a screen, unless --prepare asks for no window. argument_warnings separately reports each
 * positional argument that is not a number or lies outside its range, without stopping the start.
 */
#include "run/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "gl.h"
#include "run/start.h"

// Filled by take_options through parse_options; start_options reads it only after that call.
run_options options;

namespace {

// Positional arguments of the parameter path, in order.
constexpr const char* argument_names[] = {"exptno", "rings/pinwheels", "STATIC2", "speed", "offset1", "offset2"};
// These are counts of arguments after the program's name: six numbers in the parameter form, or
// two when argv[1] names a dataset.
constexpr int parameter_arguments = 6;
constexpr int dataset_arguments = 2;

// A count or index for --skip and --screen: decimal digits only, small.
bool read_count(const std::string& text, int& value) {
    // Six digits at most keep atoi within int, since the largest accepted value, 999999, cannot
    // overflow. The digit loop refuses any sign or space, so "-1" and " 3" both fail.
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    value = atoi(text.c_str());
    return true;
}

// Trigger keys as the window reports them: letters (either case) and digits.
bool read_keys(const std::string& text, std::string& keys) {
    if (text.empty()) return false;
    // Clearing first means a repeated --trigger replaces the earlier keys instead of adding to
    // them.
    keys.clear();
    for (char c : text) {
        if (!isalnum(static_cast<unsigned char>(c))) return false;
        // Each key is lower-cased and kept once, in first-seen order, so "5T5t" gives "5t".
        char key = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (keys.find(key) == std::string::npos) keys += key;
    }
    return true;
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
    // The text must be consumed to its end, so "12abc", "" and " " fail. errno catches values
    // beyond long, and the two bounds catch values beyond 32-bit int.
    return end != text && *end == '\0' && errno == 0 && v >= -2147483647L - 1 && v <= 2147483647L;
}
bool whole_number(const char* text) {
    char* end = nullptr;
    double v = strtod(text, &end);
    // isfinite refuses "inf", "nan" and values too large for double.
    return end != text && *end == '\0' && std::isfinite(v);
}

}  // namespace

option_outcome parse_options(int argc, char** argv, program_kind kind, run_options& out) {
    option_outcome o;
    // Slot 0 copies argv[0], so the positional vector keeps argv's layout; when argc is 0 the
    // program's name stands in.
    o.positional.push_back(argc > 0 ? argv[0] : program_name());
    int i = 1;
    for (; i < argc; i++) {
        std::string arg = argv[i];
        // A lone "--" is dropped, and the i++ steps past it because break skips the loop's own
        // increment.
        if (arg == "--") {
            i++;
            break;
        }
        // The first argument without two leading dashes ends option parsing, so every option must
        // come before the positional arguments.
        if (arg.rfind("--", 0) != 0) break;
        std::string name = arg, value;
        bool has_value = false;
        // The split is at the first '=' only, so "--log=a=b" gives the prefix "a=b".
        size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        bool takes_value = name == "--trigger" || name == "--skip" || name == "--log" || name == "--screen";
        bool known = takes_value || name == "--help" || name == "--version" || name == "--exact-blocks" || name == "--prepare";
        if (!known) return fault("unknown option " + name);
        // An option that takes a value but has no '=' consumes the next argument whatever it looks
        // like, so "--log --help" logs to the prefix "--help".
        if (takes_value && !has_value) {
            if (i + 1 >= argc) return fault("option " + name + " needs a value");
            value = argv[++i];
        } else if (!takes_value && has_value) {
            return fault("option " + name + " takes no value");
        }
        // Either ends the start at once, whatever follows.
        if (name == "--help" || name == "--version") {
            // This returns before later options are read, so a fault further along the command
            // line is never reported.
            o.action = name == "--help" ? option_outcome::help : option_outcome::version;
            return o;
        }
        if (name == "--trigger") {
            if (!read_keys(value, out.trigger_keys))
                return fault("--trigger wants letters or digits (such as 5 or 5t), not \"" + value + "\"");
        } else if (name == "--skip") {
            if (!read_count(value, out.skip)) return fault("--skip wants a number of triggers, not \"" + value + "\"");
        } else if (name == "--log") {
            if (value.empty()) return fault("--log wants a file name prefix");
            out.log_prefix = value;
        } else if (name == "--screen") {
            if (!read_count(value, out.screen)) return fault("--screen wants a display number (0 first), not \"" + value + "\"");
        } else if (name == "--exact-blocks") out.exact_blocks = true;
        else if (name == "--prepare") {
            // Both programs know --prepare, so that vexdrift2 can say why it refuses the option
            // instead of calling it unknown.
            if (kind == program_kind::vexdrift2) return fault("--prepare is vexdrift's: vexdrift2 keeps no stimuli to prepare");
            out.prepare = true;
        }
    }
    for (; i < argc; i++) o.positional.push_back(argv[i]);
    // This is checked after the loop so that --skip may come before --trigger. A --skip of 0 needs
    // no keys.
    if (out.skip > 0 && out.trigger_keys.empty()) return fault("--skip counts trigger keys: give them with --trigger");
    return o;
}

std::vector<char*> take_options(int argc, char** argv, program_kind kind) {
    set_program(kind);
    option_outcome o = parse_options(argc, argv, kind, options);
    switch (o.action) {
    case option_outcome::help:
        // Help and version exit with status 0. A fault prints its message to standard error, then
        // the usage, and exits with status 2.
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
    // kept is static so the returned pointers stay valid after return. A second call reassigns it,
    // and the pointers from the first call then no longer point into it.
    kept = std::move(o.positional);
    std::vector<char*> positional;
    for (std::string& s : kept) positional.push_back(s.data());
    // The trailing nullptr ends the vector the way argv is ended.
    positional.push_back(nullptr);
    return positional;
}

std::vector<char*> start_options(int argc, char** argv, program_kind kind) {
    std::vector<char*> positional = take_options(argc, argv, kind);
    // count leaves out the trailing nullptr but includes the name, so count >= 2 means at least
    // one real argument.
    int count = static_cast<int>(positional.size()) - 1;
    if (options.prepare) {
        // A screen of 0 or more marks a chosen display. --skip needs no test of its own, because
        // parse_options refuses it without --trigger, so the trigger_keys test already covers it.
        if (!options.log_prefix.empty() || !options.trigger_keys.empty() || options.exact_blocks || options.screen >= 0)
            fprintf(stderr, "%s: --prepare opens no window: --log, --trigger, --skip, --exact-blocks and --screen "
                            "have no effect\n", program_name());
        return positional;
    }
    // Without arguments the program only shows its usage: no run to log.
    if (!options.log_prefix.empty() && count >= 2) open_run_log(options.log_prefix, argc, argv, log_settings(options));
    if (options.screen >= 0) select_screen(options.screen);
    return positional;
}

// The braces fill run_log_settings by member order, so these three values must follow that order.
run_log_settings log_settings(const run_options& o) { return {o.exact_blocks, o.trigger_keys, o.skip}; }

void print_options_help() {
    // These names and forms must match what parse_options accepts; changing one without the other
    // misleads the operator.
    printf(
        "Options, before the arguments above (-- ends them, for a dataset named --x):\n"
        " --trigger KEYS  the run also starts on one of KEYS (letters or digits, e.g. 5 or 5t)\n"
        "                 pressed in the stimulus window; a number on the console still starts it\n"
        " --skip N        start on trigger N+1 (dummy volumes); earlier triggers are logged\n"
        " --log PREFIX    write PREFIX_events.tsv, PREFIX_events.json and PREFIX_frames.tsv as\n"
        "                 the run goes, and a summary line on standard error at the end;\n"
        "                 existing files of that PREFIX are not overwritten\n"
        " --exact-blocks  time the blocks to the frame from the run's start on a monotonic clock\n"
        "                 (30.000 s each, 300 s in all) instead of the whole seconds of the clock\n"
        " --screen N      open the window on display N (0 first)\n"
        " --prepare       make (or load and check) the stored stimuli and end without a window\n"
        "                 (vexdrift only)\n"
        " --help          this text; --version  the version alone\n"
        "With the other options the banner and usage print as always.\n");
}

std::vector<std::string> argument_warnings(int argc, char** argv) {
    std::vector<std::string> lines;
    char line[512];
    // Each warning is formatted into the shared 512-byte buffer, which cuts longer text, and is
    // then prefixed with the program's name.
    auto add = [&](const char* format, auto... values) {
        snprintf(line, sizeof line, format, values...);
        lines.push_back(std::string(program_name()) + ": " + line);
    };
    if (argc < 2) return lines;
    // A dataset name as argv[1] expects two arguments and skips every numeric check below.
    int expected = names_datasets(argv[1]) ? dataset_arguments : parameter_arguments;
    if (expected == parameter_arguments) {
        // The count stops at six. With argc 4, only exptno, rings/pinwheels and STATIC2 are
        // checked, and any extras are reported at the end.
        int given = argc - 1 < parameter_arguments ? argc - 1 : parameter_arguments;
        // One line per argument: one that is not a number is not also out of range.
        bool said[parameter_arguments] = {};
        for (int k = 0; k < given; k++) {
            const char* text = argv[k + 1];
            // Position 3 is speed, the only argument allowed a fraction; every other position must
            // be a whole number.
            bool is_speed = k == 3;
            if (is_speed ? whole_number(text) : whole_integer(text)) continue;
            said[k] = true;
            char taken[64];
            // The warning shows the value held by the global for that position, so it reports what
            // the program went on with.
            if (is_speed) snprintf(taken, sizeof taken, "%g", static_cast<double>(SPEED));
            else snprintf(taken, sizeof taken, "%d", k == 0 ? expt_no : k == 1 ? NRINGS : k == 2 ? STATIC2 : k == 4 ? offset1 : offset2);
            add("%s \"%.60s\" is not a %s; taken as %s%s", argument_names[k], text, is_speed ? "number" : "whole number",
                taken, is_speed && SPEED == 0.0f ? " (a static movie)" : "");
        }
        if (expt_no < 0 || expt_no > 3)
            add("experiment %d has no stimulus of its own (0 rings, 1 pinwheels, 2 checkerboard, 3 contrast)", expt_no);
        // Each range check needs the argument to have been given and not already reported as a
        // non-number.
        if (given >= 2 && !said[1] && NRINGS < 1) add("%d rings/pinwheels: the regions will not show as the usage describes", NRINGS);
        if (given >= 3 && !said[2] && STATIC2 != 0 && STATIC2 != 1) add("STATIC2 %d is neither 0 nor 1; taken as static", STATIC2);
        // The negated form also warns for a NaN speed.
        if (given >= 4 && !said[3] && !(SPEED >= 0.1f && SPEED <= 10.0f))
            add("speed %g is outside .1 to 10.0", static_cast<double>(SPEED));
        if (given >= 5 && !said[4] && (offset1 < 0 || offset1 > 255)) add("offset1 %d is outside 0 to 255", offset1);
        if (given >= 6 && !said[5] && (offset2 < 0 || offset2 > 255)) add("offset2 %d is outside 0 to 255", offset2);
    }
    // Surplus arguments are listed on one line, cut to 200 characters. In dataset form with argc
    // 5, argv[3] and argv[4] are named.
    if (argc - 1 > expected) {
        std::string extra;
        for (int k = expected + 1; k < argc; k++) extra += std::string(" ") + argv[k];
        add("extra arguments ignored:%.200s", extra.c_str());
    }
    return lines;
}

void warn_about_arguments(int argc, char** argv) {
    // Warnings never stop the start: each one goes to standard error, and the caller carries on.
    for (const std::string& line : argument_warnings(argc, argv)) fprintf(stderr, "%s\n", line.c_str());
}
