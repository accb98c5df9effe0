// The settings of a TOML table, for a caller that reads a file holding
// more than settings (a session's plan holds them in tables of its own).
// Defined with the configuration files, which read theirs the same way.
#pragma once

#include <string>
#include <toml++/toml.h>
#include <vector>

#include "run/program.h"

// See config_files.h.
struct setting_origin;

// Each key of `table` as an option of a configuration file, checked by the
// option's own code, into `settings` with its origin "PATH:LINE"; a fault
// names the path and the line, empty when none.
std::string table_settings(const toml::table& table, const std::string& path, program_kind kind,
                           std::vector<setting_origin>& settings);

// "PATH:LINE" of where a value stands, for the line that refuses it.
std::string at_line(const std::string& path, const toml::source_region& where);

// A value's text as the command line would give it; false for a kind of
// value no option or argument takes (a table, an array, a date).
bool scalar_text(const toml::node& node, std::string& text);

// Reads an open file to its end into `text`, refusing more than `largest`
// bytes with `too_large`; the fault, or empty. The caller closes it.
std::string read_bounded(int fd, long largest, const std::string& too_large, std::string& text);
