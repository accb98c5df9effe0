#include "run/options/config_files.h"
#include "run/options/config_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <toml++/toml.h>

#ifndef VEXDRIFT_SYSCONFDIR
#define VEXDRIFT_SYSCONFDIR "/usr/local/etc"
#endif

settings_sources settings_in_force;

namespace {

constexpr const char* from_command_line = "command line";
// A configuration file is a page of settings; anything larger is no such file.
constexpr off_t largest_file = 1 << 20;

// Options that act at the command line only: they end the start, choose
// what is stored rather than shown, or choose the files themselves.
constexpr const char* command_line_only[] = {"--help",        "--version", "--prepare",  "--config",
                                             "--no-config",   "--show-config", "--session", "--order-row"};

bool command_line_only_option(const std::string& name) {
    for (const char* only : command_line_only)
        if (name == only) return true;
    return false;
}

std::string config_below(const char* dir) {
    return dir && *dir == '/' ? std::string(dir) + "/vexdrift/vexdrift.toml" : std::string();
}

// The file's text, or a fault. Never waits: a FIFO or a device at the path
// is refused, not read. `missing` is set (and no fault) when the file is not
// there and may be absent.
std::string read_config_file(const std::string& path, bool may_be_absent, std::string& text, bool& missing) {
    missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A file behind a directory this user cannot search is none of
        // theirs; one that is there and cannot be read is a fault.
        int error = errno;
        struct stat there{};
        bool hidden = error == EACCES && stat(path.c_str(), &there) != 0;
        if ((error == ENOENT || error == ENOTDIR || hidden) && may_be_absent) {
            missing = true;
            return "";
        }
        return path + ": cannot be read: " + strerror(error);
    }
    struct stat st{};
    std::string fault;
    if (fstat(fd, &st) != 0) fault = std::string("cannot be read: ") + strerror(errno);
    else if (S_ISDIR(st.st_mode)) fault = "is a directory, not a configuration file";
    else if (!S_ISREG(st.st_mode)) fault = "is not a regular file (a FIFO or a device): not read";
    else if (st.st_size > largest_file) fault = "is larger than a configuration file can be (1 MiB)";
    text.clear();
    if (fault.empty()) fault = read_bounded(fd, largest_file, "is larger than a configuration file can be (1 MiB)", text);
    close(fd);
    return fault.empty() ? "" : path + ": " + fault;
}

}  // namespace

std::string at_line(const std::string& path, const toml::source_region& where) {
    return path + ":" + std::to_string(where.begin.line);
}

std::string read_bounded(int fd, long largest, const std::string& too_large, std::string& text) {
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("cannot be read: ") + strerror(errno);
        if (n == 0) return "";
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(largest)) return too_large;
    }
}

bool scalar_text(const toml::node& node, std::string& text) {
    if (auto s = node.as_string()) {
        text = s->get();
        return true;
    }
    if (auto i = node.as_integer()) {
        text = std::to_string(i->get());
        return true;
    }
    if (auto f = node.as_floating_point()) {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, f->get());
        text.assign(buffer, result.ptr);
        return true;
    }
    return false;
}

std::string table_settings(const toml::table& table, const std::string& path, program_kind kind,
                           std::vector<setting_origin>& settings) {
    // In the file's order, so that the first fault is the first line at fault.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [key, node] : table) entries.push_back({&key, &node});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first->source().begin.line < b.first->source().begin.line;
    });
    for (auto [key, node] : entries) {
        std::string where = at_line(path, key->source());
        std::string bare(key->str());
        std::string name = "--" + bare;
        if (command_line_only_option(name)) return where + ": " + bare + " belongs on the command line, not in a file";
        option_form form = form_of_option(name, kind);
        if (form == option_form::unknown || form == option_form::ends_start) {
            std::string near = nearest_option(name, kind);
            return where + ": unknown option \"" + bare + "\"" +
                   (near.empty() ? "" : " (did you mean " + near.substr(2) + "?)");
        }
        setting_origin setting{name, {}, where};
        std::vector<const toml::node*> items;
        if (form == option_form::switch_option) {
            auto on = node->as_boolean();
            if (!on) return where + ": " + bare + " is a switch: true or false";
            // false leaves the switch off, also when an earlier file turned it on.
            if (on->get()) setting.values.push_back("");
            else setting.values.push_back("false");
        } else if (auto list = node->as_array()) {
            if (form != option_form::list) return where + ": " + bare + " takes one value, not a list";
            for (const toml::node& item : *list) items.push_back(&item);
        } else {
            items.push_back(node);
        }
        for (const toml::node* item : items) {
            std::string item_where = at_line(path, item->source());
            std::string value;
            if (!scalar_text(*item, value))
                return item_where + ": " + bare + " wants " +
                       (form == option_form::list ? "a string or a list of strings" : "a string or a number");
            run_options scratch;
            std::string refusal = apply_option(name, value, kind, scratch);
            if (!refusal.empty()) return item_where + ": " + refusal;
            setting.values.push_back(value);
        }
        settings.push_back(setting);
    }
    return "";
}

namespace {

// The settings of one file, each checked by the option's own code; a fault
// names the file and the line.
std::string read_file_settings(const std::string& path, const std::string& text, program_kind kind,
                               std::vector<setting_origin>& settings) {
    toml::table table;
    try {
        table = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        return at_line(path, e.source()) + ": " + std::string(e.description());
    }
    return table_settings(table, path, kind, settings);
}

option_outcome fault(std::string message) {
    option_outcome o;
    o.action = option_outcome::error;
    o.message = std::move(message);
    return o;
}

bool switch_off(const setting_origin& s) { return s.values.size() == 1 && s.values[0] == "false"; }

// A value in the file format: a whole number bare, anything else quoted.
std::string toml_value(const std::string& text) {
    bool number = !text.empty() && text.size() <= 15 && text.find_first_not_of("0123456789") == std::string::npos &&
                  (text[0] != '0' || text.size() == 1);
    if (number) return text;
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

}  // namespace

std::string system_config_path() {
    const char* dir = getenv("VEXDRIFT_SYSCONFDIR");
    return config_below(dir && *dir ? dir : VEXDRIFT_SYSCONFDIR);
}

std::string user_config_path() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return config_below(xdg);
    const char* home = getenv("HOME");
    return home && *home == '/' ? std::string(home) + "/.config/vexdrift/vexdrift.toml" : std::string();
}

option_outcome read_settings(int argc, char** argv, program_kind kind, run_options& out, settings_sources& sources,
                             const settings_layer* plan) {
    // The command line first, alone: it names the files, and which options
    // it gives itself.
    run_options given;
    option_outcome o = take_command_line(argc, argv, kind, given);
    if (o.action != option_outcome::run) return o;

    sources = settings_sources();
    struct wanted {
        std::string path;
        bool may_be_absent;
    };
    std::vector<wanted> paths;
    if (!given.no_config) {
        for (const std::string& path : {system_config_path(), user_config_path()})
            if (!path.empty()) paths.push_back({path, true});
    }
    for (const std::string& path : given.config_files) paths.push_back({path, false});

    // Option by option, the last file that gives it.
    std::map<std::string, setting_origin> from_files;
    for (const wanted& w : paths) {
        std::string text;
        bool missing = false;
        std::string refusal = read_config_file(w.path, w.may_be_absent, text, missing);
        if (!refusal.empty()) return fault(refusal);
        if (missing) continue;
        std::vector<setting_origin> settings;
        refusal = read_file_settings(w.path, text, kind, settings);
        if (!refusal.empty()) return fault(refusal);
        sources.files.push_back({w.path, text});
        for (setting_origin& s : settings) from_files[s.name] = s;
    }
    // A session's plan over the files, under the command line.
    if (plan) {
        sources.files.push_back(plan->file);
        for (const setting_origin& s : plan->settings) from_files[s.name] = s;
    }

    // The files' settings, then the command line's over them: an option the
    // command line gives keeps nothing of the files.
    auto on_command_line = [&](const std::string& name) {
        return std::find(given.given.begin(), given.given.end(), name) != given.given.end();
    };
    for (const std::string& name : option_names(kind)) {
        auto found = from_files.find(name);
        if (found == from_files.end() || on_command_line(name) || switch_off(found->second)) continue;
        for (const std::string& value : found->second.values) {
            std::string refusal = apply_option(name, value, kind, out);
            if (!refusal.empty()) return fault(found->second.origin + ": " + refusal);
        }
        sources.settings.push_back(found->second);
    }
    // Only the command line's options count as given (--prepare names them).
    out.given.clear();
    out.given_values.clear();
    o = take_command_line(argc, argv, kind, out);
    if (o.action != option_outcome::run) return o;

    // What the command line gave, in --help's order beside the files'.
    std::vector<setting_origin> settings;
    for (const std::string& name : option_names(kind)) {
        auto file_setting = std::find_if(sources.settings.begin(), sources.settings.end(),
                                         [&](const setting_origin& s) { return s.name == name; });
        if (file_setting != sources.settings.end()) {
            settings.push_back(*file_setting);
            continue;
        }
        if (command_line_only_option(name) || !on_command_line(name)) continue;
        setting_origin s{name, {}, from_command_line};
        option_form form = form_of_option(name, kind);
        for (size_t k = 0; k < given.given.size(); k++) {
            if (given.given[k] != name || form == option_form::switch_option) continue;
            if (form != option_form::list) s.values.clear();
            s.values.push_back(given.given_values[k]);
        }
        settings.push_back(s);
    }
    sources.settings = settings;

    std::string combination = settle_options(out);
    if (combination.empty()) return o;
    if (out.show_config) {
        sources.refusal = combination;
        return o;
    }
    return fault(combination);
}

std::string settings_text(const settings_sources& sources) {
    std::string text;
    for (const config_file_read& file : sources.files) text += "# read " + file.path + "\n";
    if (sources.files.empty()) text += "# no configuration file read\n";
    for (const setting_origin& s : sources.settings) {
        option_form form = form_of_option(s.name, current_program());
        std::string value;
        if (form == option_form::switch_option) {
            value = "true";
        } else if (form == option_form::list) {
            for (const std::string& v : s.values) value += (value.empty() ? "" : ", ") + toml_value(v);
            value = "[" + value + "]";
        } else {
            value = s.values.empty() ? "\"\"" : toml_value(s.values.back());
        }
        text += s.name.substr(2) + " = " + value + "  # " + s.origin + "\n";
    }
    return text;
}
