// Configuration files: the settings of a site or a user, one option a
// line in TOML, by the long option's name without its dashes
// (`mirror = "h"`, `fullscreen = true`, `input = ["/dev/input/..."]`).
// Read in this order, each later one overriding an earlier one option by
// option: the system's file, the user's, each --config FILE, then the
// command line. A list option takes its whole list from the last source
// that gives it. Each value is taken by the option's own code, as on the
// command line.
#pragma once

#include <string>
#include <vector>

#include "run/options/options.h"

// The system's file: $VEXDRIFT_SYSCONFDIR/vexdrift/vexdrift.toml when that
// variable is set, else under the system configuration directory of the
// build (/etc for an installation under /usr, PREFIX/etc otherwise).
std::string system_config_path();
// The user's: $XDG_CONFIG_HOME/vexdrift/vexdrift.toml, else under
// ~/.config; empty without either variable.
std::string user_config_path();

// A setting in force and where it came from: "FILE:LINE" or "command line".
struct setting_origin {
    std::string name;  // with its dashes
    std::vector<std::string> values;  // none for a switch
    std::string origin;
};

// A configuration file read, as it was read.
struct config_file_read {
    std::string path;
    std::string text;
};

struct settings_sources {
    std::vector<config_file_read> files;
    std::vector<setting_origin> settings;  // in --help's order
    std::string refusal;  // with --show-config: the combination a run would refuse
};

// The sources of this start's settings, once take_options has read them.
extern settings_sources settings_in_force;

// The configuration files and the command line into `out`, as
// parse_options takes the command line alone. A fault in a file names the
// file and its line. With --show-config a combination that a run would
// refuse is noted in `sources` instead of ending the start.
//
// A session's plan (`plan`, when given) is read as one more file between
// the files and the command line: its settings, already checked, over
// theirs.
struct settings_layer {
    config_file_read file;
    std::vector<setting_origin> settings;
};
option_outcome read_settings(int argc, char** argv, program_kind kind, run_options& out, settings_sources& sources,
                             const settings_layer* plan = nullptr);

// What --show-config prints: the files read as comments, then each
// setting in the file format with its origin.
std::string settings_text(const settings_sources& sources);
