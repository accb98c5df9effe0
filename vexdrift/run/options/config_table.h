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
