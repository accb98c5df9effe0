/*
 * Composes one option list from the subsystems' tables and this file's own, and drives all
 * long-option handling from it. That covers GNU-style parsing of the command line, applying one
 * setting through the option's own take function, reporting each option's form and the name list,
 * suggesting a near name for a slip, and printing --help. take_command_line fills run_options and
 * records which options were given. settle_options then derives the response keys and returns the
 * first combination fault. apply_option is the single path from a value into run_options, for the
 * command line and the configuration files alike.
 */
#include "run/options/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

run_options options;

namespace {

// One option of the composed table: as its subsystem declares it, with the
// value taken into that subsystem's part of run_options.
struct option_entry {
    const char* name;
    // This is the placeholder --help shows, such as "FILE". A null value marks a switch that takes
    // no value.
    const char* value;
    offered_to programs;
    // Only run_only_option reads this flag.
    bool run_only;
    std::function<std::string(const std::string&, run_options&)> take;  // empty: ends the start
    const char* help;
    // Makes form_of_option report a list; the option's take decides how repeated values
    // accumulate.
    bool repeatable;
};

template <class settings>
void add_options(std::vector<option_entry>& all, const option_table<settings>& table) {
    for (const declared_option<settings>& declared : table) {
        std::function<std::string(const std::string&, run_options&)> take;
        // Wraps the subsystem's take, which is typed on its own settings, into one taking
        // run_options, cast by static_cast so each take sees only its part. A null take stays an
        // empty function, which marks an option that ends the start.
        if (auto own = declared.take) take = [own](const std::string& v, run_options& o) { return own(v, static_cast<settings&>(o)); };
        all.push_back({declared.name, declared.value, declared.programs, declared.run_only, take, declared.help,
                       declared.repeatable});
    }
}

// The program's own options.
const option_table<run_options> block_clock_options = {
    {"--exact-blocks", nullptr, offered_to::both, true,
     [](const std::string&, run_options& o) {
         o.exact_blocks = true;
         return std::string();
     },
     "time the blocks to the frame from the run's start on a monotonic clock\n"
     "(30.000 s each, 300 s in all) instead of the whole seconds of the clock"},
    {"--block-seconds", "S", offered_to::both, true,
     [](const std::string& v, run_options& o) {
         int seconds = 0;
         // The flag is set before the value is checked, and block_clock_fault later demands a
         // simulated scanner whenever it is set.
         o.block_length_given = true;
         if (!read_count(v, seconds) || seconds < 1 || seconds > block_seconds)
             return "--block-seconds wants whole seconds from 1 to " + std::to_string(block_seconds) + ", not \"" + v + "\"";
         o.block_length = seconds;
         return std::string();
     },
     "for a rehearsal with --simulate-scanner: blocks of S seconds instead of\n"
     "30, so that a session is tried in minutes; the files say it was one"},
};
const option_table<run_options> prepare_options = {
    {"--prepare", nullptr, offered_to::vexdrift, false,
     [](const std::string&, run_options& o) {
         o.prepare = true;
         return std::string();
     },
     "make (or load and check) the stored stimuli and end without a window"},
};
// Where settings come from beside the command line, and what the operator's
// terminal shows during the run.
const option_table<run_options> config_options = {
    {"--config", "FILE", offered_to::both, false,
     [](const std::string& v, run_options& o) {
         // Each --config adds its path in order, and an empty path is stored before its refusal is
         // returned.
         o.config_files.push_back(v);
         return v.empty() ? std::string("--config wants the path of a configuration file") : std::string();
     },
     "read settings from the configuration FILE after the system's and the\n"
     "user's, before the command line; may be given more than once",
     true},
    {"--no-config", nullptr, offered_to::both, false,
     [](const std::string&, run_options& o) {
         o.no_config = true;
         return std::string();
     },
     "skip the system's and the user's configuration files"},
    {"--show-config", nullptr, offered_to::both, false,
     [](const std::string&, run_options& o) {
         o.show_config = true;
         return std::string();
     },
     "print the settings in force, each with where it came from, and end"},
    {"--quiet-status", nullptr, offered_to::both, true,
     [](const std::string&, run_options& o) {
         o.quiet_status = true;
         return std::string();
     },
     "no status line at the bottom of the terminal during the run"},
};
// A session of runs from a plan (the runner is above the options).
const option_table<run_options> session_options = {
    {"--session", "PLAN", offered_to::vexdrift, true,
     [](const std::string& v, run_options& o) {
         o.session_plan = v;
         return v.empty() ? std::string("--session wants the path of a session plan") : std::string();
     },
     "run the runs of the session PLAN (TOML) into the dataset of --bids DIR\n"
     "for --sub LABEL [--ses LABEL], in the participant's order, one window\n"
     "for all; the same command again resumes a session that was stopped"},
    {"--order-row", "N", offered_to::vexdrift, true,
     [](const std::string& v, run_options& o) {
         char* end = nullptr;
         long n = strtol(v.c_str(), &end, 10);
         // The whole text must be digits, so "12x" and "" are refused. An overflowing number
         // saturates far above a million and is refused too.
         if (v.empty() || *end != '\0' || n < 1 || n > 1000000)
             return "--order-row wants a row of the order table (1 or more), not \"" + v + "\"";
         o.order_row = static_cast<int>(n);
         return std::string();
     },
     "the row of the session's order table to use, instead of the\n"
     "participant's place in participants.tsv"},
};
// The null take functions make these two end the start; take_command_line and form_of_option both
// test for that.
const option_table<run_options> ending_options = {
    {"--help", nullptr, offered_to::both, false, nullptr, "this text"},
    {"--version", nullptr, offered_to::both, false, nullptr, "the version alone"},
};

// The subsystems' tables composed, in the order --help lists them.
const std::vector<option_entry>& all_options() {
    // Built once, on first use, in --help's order; option_names and the help text both follow this
    // order.
    static const std::vector<option_entry> all = [] {
        std::vector<option_entry> t;
        add_options(t, trigger_option_table());
        add_options(t, record_option_table());
        add_options(t, block_clock_options);
        add_options(t, screen_option_table());
        add_options(t, scanner_input_option_table());
        add_options(t, prepare_options);
        add_options(t, window_option_table());
        add_options(t, task_option_table());
        add_options(t, config_options);
        add_options(t, session_options);
        add_options(t, ending_options);
        return t;
    }();
    return all;
}

// A linear search by exact name that returns nullptr for anything not in the table. The first
// match wins, so names must stay unique across all tables.
const option_entry* find_option(const std::string& name) {
    for (const option_entry& option : all_options())
        if (name == option.name) return &option;
    return nullptr;
}

bool offered(const option_entry& option, program_kind kind) {
    // vexdrift is offered every option, and vexdrift2 only those marked both.
    return option.programs == offered_to::both || kind == program_kind::vexdrift;
}

// The fault of a name that is no option of this program, or empty.
std::string unknown_fault(const std::string& name, program_kind kind) {
    const option_entry* option = find_option(name);
    // An option that exists but belongs to vexdrift alone gets its own reason, not a guess at a
    // near name.
    if (option && !offered(*option, kind))
        return name + " is vexdrift's: vexdrift2 " + (name == "--prepare" ? "keeps no stimuli to prepare" : "runs no sessions");
    if (option) return "";
    std::string near = nearest_option(name, kind);
    return "unknown option " + name + (near.empty() ? "" : " (did you mean " + near + "?)") + "; " + program_name(kind) +
           " --help lists the options";
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b, with row
    // and column 0 counting pure insertions or deletions. The swap step makes "--tirgger" to
    // "--trigger" cost 1, not 2 substitutions.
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

// Without --response-keys, the task's responses are every letter and digit
// that is not a trigger key.
void take_task_keys(run_options& o) {
    // Keys are filled only when the fixation task is on and no keys were given; explicit keys stay
    // as given.
    if (!o.fixation_task || !o.response_keys.empty()) return;
    // With trigger keys "5t" and photodiode key 'p', this leaves 33 response keys: every digit but
    // 5 and every letter but p and t.
    for (char key : std::string("0123456789abcdefghijklmnopqrstuvwxyz"))
        if (o.trigger_keys.find(key) == std::string::npos && key != o.photodiode_key) o.response_keys += key;
}

// The light sensor sees the screen's patch; its onsets are measured for
// the run's log.
std::string photodiode_combination_fault(const run_options& o) {
    // A zero photodiode_key means the option was not given, and a negative patch_corner means no
    // corner was chosen.
    if (!o.photodiode_key) return "";
    if (o.patch_corner < 0)
        return std::string("--photodiode-key ") + o.photodiode_key +
               ": the sensor reports the patch lighting: give --photodiode-patch CORNER";
    if (logs_the_run(o)) return "";
    return std::string("--photodiode-key ") + o.photodiode_key +
           ": the measured onsets go into the run's log: give --log or --bids";
}

// The program's own options beside the others.
std::string block_clock_fault(const run_options& o) {
    // A block length other than the default is refused unless a simulated scanner TR above zero
    // was given.
    if (o.block_length_given && !(o.simulated_tr > 0))
        return "--block-seconds is for rehearsals: give it with --simulate-scanner TR";
    return "";
}

}  // namespace

std::string settle_options(run_options& o) {
    // The derived keys come first so the combination checks see the filled response keys.
    take_task_keys(o);
    if (o.order_row > 0 && o.session_plan.empty()) return "--order-row chooses a session's order: give it with --session PLAN";
    // Every check runs as the list is built, but only the first non-empty fault in this order is
    // returned, so an input fault hides a later task fault.
    for (const std::string& fault : {input_combination_fault(o), record_combination_fault(o), display_combination_fault(o),
                                     task_combination_fault(o, o), block_clock_fault(o), photodiode_combination_fault(o)})
        if (!fault.empty()) return fault;
    return "";
}

bool run_only_option(const std::string& name) {
    const option_entry* option = find_option(name);
    // This is false for any name that is not an option.
    return option && option->run_only;
}

bool refresh_check_on(const run_options& o) { return refresh_check_on(o, logs_the_run(o)); }

std::string apply_option(const std::string& name, const std::string& value, program_kind kind, run_options& out) {
    std::string unknown = unknown_fault(name, kind);
    if (!unknown.empty()) return unknown;
    const option_entry* option = find_option(name);
    // --help and --version have no take, so when they arrive as a setting rather than on the
    // command line they are refused here.
    if (!option->take) return name + " is no setting: it ends the start";
    // The option is recorded before take runs, so even a refused value is listed in given. A
    // switch records an empty value.
    out.given.push_back(name);
    out.given_values.push_back(option->value ? value : "");
    return option->take(value, out);
}

std::string nearest_option(const std::string& unknown, program_kind kind) {
    // Close: a few edits away, no more than a third of the name's letters
    // (two in a short name such as --task would make --fast a slip), or the
    // start of a longer name.
    // --speed and the like name a positional argument, not a slip of an
    // option (--seed is nothing like the speed).
    for (const char* name : positional_argument_names)
        if (unknown == std::string("--") + name) return "";
    const option_entry* best = nullptr;
    // Only distances of 0 to 2 can win, because best_distance starts at 3 and must be beaten.
    size_t best_distance = 3;
    for (const option_entry& option : all_options()) {
        if (!offered(option, kind)) continue;
        std::string name = option.name;
        // A prefix of at least four characters counts as distance 1, so "--exact" suggests
        // --exact-blocks.
        size_t d = unknown.size() >= 4 && name.compare(0, unknown.size(), unknown) == 0 ? 1 : edit_distance(unknown, name);
        // name.size() - 2 counts the letters after the dashes. A four-letter name allows one edit
        // (3 <= 4), and a six-letter name allows two (6 <= 6). On a tie, the option earlier in
        // help order wins.
        if (d < best_distance && 3 * d <= name.size() - 2) {
            best = &option;
            best_distance = d;
        }
    }
    return best ? best->name : "";
}

option_outcome parse_options(int argc, char** argv, program_kind kind, run_options& out) {
    // The command line is read alone and then the combinations are settled. read_settings does the
    // same, with the configuration files layered in between.
    option_outcome o = take_command_line(argc, argv, kind, out);
    if (o.action != option_outcome::run) return o;
    std::string combination = settle_options(out);
    return combination.empty() ? o : fault(combination);
}

option_form form_of_option(const std::string& name, program_kind kind) {
    const option_entry* option = find_option(name);
    // An option of the other program counts as unknown here, so a configuration file cannot set it
    // either.
    if (!option || !offered(*option, kind)) return option_form::unknown;
    if (!option->take) return option_form::ends_start;
    if (!option->value) return option_form::switch_option;
    return option->repeatable ? option_form::list : option_form::single_value;
}

std::vector<std::string> option_names(program_kind kind) {
    std::vector<std::string> names;
    for (const option_entry& option : all_options())
        if (offered(option, kind)) names.push_back(option.name);
    return names;
}

option_outcome take_command_line(int argc, char** argv, program_kind kind, run_options& out) {
    option_outcome o;
    o.positional.push_back(argc > 0 ? argv[0] : program_name());
    // Options anywhere before "--", as GNU programs take them; what is not
    // an option is a positional argument, in its order.
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Options may stand anywhere. With "a --config f b" the positional arguments are a and b,
        // and a single-dash argument such as -x is positional.
        if (options_end || arg.rfind("--", 0) != 0) {
            o.positional.push_back(arg);
            continue;
        }
        // After "--", everything is positional, including any further "--".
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
        std::string unknown = unknown_fault(name, kind);
        if (!unknown.empty()) return fault(unknown);
        const option_entry* option = find_option(name);
        // The next argument becomes the value whatever it is, so "--config --help" reads a file
        // named --help.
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
        // Each value goes through apply_option, the same path a configuration file's settings
        // take.
        std::string refusal = apply_option(name, value, kind, out);
        if (!refusal.empty()) return fault(refusal);
    }
    return o;
}

void print_options_help() {
    printf("Options of %s, anywhere before -- (which ends them, for a dataset named --x):\n", program_name());
    auto head_of = [](const option_entry& option) {
        return std::string(" ") + option.name + (option.value ? std::string(" ") + option.value : "");
    };
    // A head wider than this stands on a line of its own, so that one long
    // name does not push every text off an 80-column terminal.
    constexpr int widest_column = 24;
    // The column is the widest head of 24 or fewer characters, and at least 16. It is measured
    // over all options, including those not offered, so both programs share one column; "
    // --block-seconds S" alone makes it at least 18.
    int width = 16;
    for (const option_entry& option : all_options()) {
        int w = static_cast<int>(head_of(option).size());
        if (w <= widest_column) width = std::max(width, w);
    }
    for (const option_entry& option : all_options()) {
        if (!offered(option, current_program())) continue;
        std::string head = head_of(option);
        const char* line = option.help;
        bool first = true;
        // A wider head takes a line of its own, and its text starts on the next line under the
        // column.
        if (static_cast<int>(head.size()) > width) {
            printf("%s\n", head.c_str());
            first = false;
        }
        // The help is split at newlines: the first line sits beside the head, and the rest are
        // indented to the column. An empty help text prints nothing for the option unless its head
        // stood alone.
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
