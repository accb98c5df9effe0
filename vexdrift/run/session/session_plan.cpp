/*
 * Reads a session plan from a TOML file into a session_plan: the task, the order, the common
 * options and the runs, each run with a name, positional arguments and options. Every reader
 * returns an empty string on success or a message that begins with the file and line, and parsing
 * stops at the first fault. read_session_plan checks the file and passes its text to
 * parse_session_plan, which calls read_order and read_run for their parts.
 */
#include "run/session/session_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "checksum.h"
#include "run/options/config_table.h"
#include "run/record/bids_dataset.h"

namespace {

// A plan is a page or two; anything larger is no plan.
constexpr off_t largest_plan = 1 << 20;

// Formats the node's source position with at_line, for fault messages.
std::string line_of(const std::string& path, const toml::node& node) { return at_line(path, node.source()); }

// A string picks fixed or balanced-latin. An array makes the order listed, and each of its
// elements must be a non-empty array of strings. The names are not checked against the runs here;
// choose_order does that.
std::string read_order(const std::string& path, const toml::node& node, session_plan& plan) {
    if (auto word = node.as_string()) {
        if (word->get() == "fixed") plan.order = order_kind::fixed;
        else if (word->get() == "balanced-latin") plan.order = order_kind::balanced_latin;
        else return line_of(path, node) + ": order is \"fixed\", \"balanced-latin\" or a list of orders, not \"" + word->get() + "\"";
        return "";
    }
    auto lists = node.as_array();
    if (!lists || lists->empty()) return line_of(path, node) + ": order is \"fixed\", \"balanced-latin\" or a list of orders";
    plan.order = order_kind::listed;
    for (const toml::node& one : *lists) {
        auto names = one.as_array();
        if (!names || names->empty()) return line_of(path, one) + ": each order is a list of run names";
        std::vector<std::string> order;
        for (const toml::node& name : *names) {
            auto text = name.as_string();
            if (!text) return line_of(path, name) + ": each order is a list of run names";
            order.push_back(text->get());
        }
        plan.orders.push_back(order);
    }
    return "";
}

std::string read_run(const std::string& path, const toml::table& entry, const std::vector<setting_origin>& common,
                     session_plan& plan) {
    planned_run run;
    const std::string where = path + ":" + std::to_string(entry.source().begin.line);
    // Only name, arguments and options are accepted. options is only recognised in this loop and
    // is read after it.
    for (auto&& [key, node] : entry) {
        std::string k(key.str());
        std::string at = path + ":" + std::to_string(key.source().begin.line);
        if (k == "name") {
            auto name = node.as_string();
            if (!name || !bids_label(name->get()))
                return at + ": a run's name is letters and digits";
            run.name = name->get();
        } else if (k == "arguments") {
            auto list = node.as_array();
            if (!list || list->empty()) return at + ": arguments is a list of the run's positional arguments, e.g. [0, 6]";
            for (const toml::node& item : *list) {
                std::string text;
                // scalar_text yields the argument's text, so numbers and strings both become
                // strings.
                if (!scalar_text(item, text)) return line_of(path, item) + ": an argument is a number or a string";
                run.arguments.push_back(text);
            }
        } else if (k != "options") {
            return at + ": unknown key \"" + k + "\" of a run (name, arguments, options)";
        }
    }
    if (run.name.empty()) return where + ": a run without a name";
    if (run.arguments.empty()) return where + ": the run " + run.name + " has no arguments";
    // Common settings come first, in their order. A run's own setting with the same name replaces
    // the value in place, and new names are appended. Example: common seed and speed with the
    // run's own seed give seed, with the run's value, then speed.
    std::map<std::string, setting_origin> merged;
    std::vector<std::string> names;
    for (const setting_origin& s : common) {
        merged[s.name] = s;
        names.push_back(s.name);
    }
    if (auto own = entry["options"].as_table()) {
        std::vector<setting_origin> settings;
        std::string fault = table_settings(*own, path, program_kind::vexdrift, settings);
        if (!fault.empty()) return fault;
        for (const setting_origin& s : settings) {
            if (!merged.count(s.name)) names.push_back(s.name);
            merged[s.name] = s;
        }
    } else if (entry.contains("options")) {
        return where + ": a run's options are a table, e.g. options = { seed = 7 }";
    }
    for (const std::string& name : names) run.settings.push_back(merged[name]);
    // A run name may be listed more than once, as choose_order expects. Each repeat must have the
    // same arguments and the same number of settings.
    if (const planned_run* same = find_planned_run(plan, run.name))
        if (same->arguments != run.arguments || same->settings.size() != run.settings.size())
            return where + ": the run " + run.name + " is listed before with other arguments or options";
    // Repeats are pushed too, so plan.runs lists a name as often as it is run.
    plan.runs.push_back(run);
    return "";
}

}  // namespace

std::string parse_session_plan(const std::string& path, const std::string& text, session_plan& plan) {
    // The plan is reset first. Path, text and hash are set before parsing, so they hold even when
    // a fault is returned.
    plan = session_plan();
    plan.path = path;
    plan.text = text;
    plan.sha256 = text_sha256(text);
    toml::table table;
    try {
        table = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        return path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    }
    // Unknown top-level keys are rejected before anything else is read.
    for (auto&& [key, node] : table) {
        std::string k(key.str());
        if (k != "task" && k != "order" && k != "options" && k != "runs")
            return path + ":" + std::to_string(key.source().begin.line) + ": unknown key \"" + k +
                   "\" of a plan (task, order, options, runs)";
    }
    auto task = table["task"].as_string();
    if (!task || !bids_label(task->get())) return path + ": the plan names its task: task = \"motion\" (letters and digits)";
    plan.task = task->get();
    if (auto order = table.get("order")) {
        std::string fault = read_order(path, *order, plan);
        if (!fault.empty()) return fault;
    }
    std::vector<setting_origin> common;
    if (auto options = table.get("options")) {
        auto t = options->as_table();
        if (!t) return line_of(path, *options) + ": options is a table of settings";
        std::string fault = table_settings(*t, path, program_kind::vexdrift, common);
        if (!fault.empty()) return fault;
    }
    // Neither the common options nor a run's own options may set these. The same check is repeated
    // below on each run's merged settings.
    for (const setting_origin& s : common)
        if (s.name == "--bids" || s.name == "--sub" || s.name == "--ses" || s.name == "--task" || s.name == "--run" ||
            s.name == "--log")
            return s.origin + ": " + s.name.substr(2) + " is the session's: the command line and the plan's task name the runs";
    auto runs = table["runs"].as_array();
    if (!runs || runs->empty()) return path + ": the plan lists no runs: [[runs]] with name and arguments";
    for (const toml::node& node : *runs) {
        auto entry = node.as_table();
        if (!entry) return line_of(path, node) + ": each run is a table: [[runs]]";
        std::string fault = read_run(path, *entry, common, plan);
        if (!fault.empty()) return fault;
    }
    for (const planned_run& run : plan.runs)
        for (const setting_origin& s : run.settings)
            if (s.name == "--bids" || s.name == "--sub" || s.name == "--ses" || s.name == "--task" || s.name == "--run" ||
                s.name == "--log")
                return s.origin + ": " + s.name.substr(2) + " is the session's: the command line and the plan's task name the runs";
    return "";
}

std::string read_session_plan(const std::string& path, session_plan& plan) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or a device, which the regular-file check
    // then rejects.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return path + ": cannot be read: " + strerror(errno);
    struct stat st{};
    std::string fault;
    if (fstat(fd, &st) != 0) fault = std::string("cannot be read: ") + strerror(errno);
    else if (!S_ISREG(st.st_mode)) fault = "is not a regular file";
    else if (st.st_size > largest_plan) fault = "is larger than a plan can be (1 MiB)";
    std::string text;
    // The size from fstat can change while the file is read, so the read itself is bounded too.
    if (fault.empty()) fault = read_bounded(fd, largest_plan, "is larger than a plan can be (1 MiB)", text);
    // The descriptor is closed on every path, before parsing.
    close(fd);
    if (!fault.empty()) return path + ": " + fault;
    return parse_session_plan(path, text, plan);
}

// Returns the first run with that name, or null. The pointer points into plan.runs and lasts only
// until that vector changes.
const planned_run* find_planned_run(const session_plan& plan, const std::string& name) {
    for (const planned_run& run : plan.runs)
        if (run.name == name) return &run;
    return nullptr;
}
