// A session's plan: the task's label, the options of every run, the runs in
// their base order (each a name, its positional arguments and options of
// its own) and how the order is chosen per participant. TOML:
//
//   task = "motion"
//   order = "balanced-latin"        # or "fixed", or [["rings", "wedges"], ...]
//   [options]                       # any option a configuration file takes
//   simulate-scanner = 2
//   [[runs]]
//   name = "rings"
//   arguments = [0, 6]
//   options = { seed = 7 }
#pragma once

#include <string>
#include <vector>

#include "run/options/config_files.h"
#include "run/session/session_order.h"

struct planned_run {
    std::string name;
    std::vector<std::string> arguments;      // the positional arguments as text
    std::vector<setting_origin> settings;    // the plan's options, then the run's own over them
};

struct session_plan {
    std::string path, text, sha256;
    std::string task;
    order_kind order = order_kind::fixed;
    std::vector<std::vector<std::string>> orders;  // the explicit orders
    std::vector<planned_run> runs;                 // in the plan's order, repeats included
};

// Reads and checks the plan at path: its own keys, and each option by the
// option's own code. Empty, or the fault naming the file and its line.
std::string read_session_plan(const std::string& path, session_plan& plan);
// The same from text, for the tests.
std::string parse_session_plan(const std::string& path, const std::string& text, session_plan& plan);

// The run of that name in the plan (its first entry); nullptr when none.
const planned_run* find_planned_run(const session_plan& plan, const std::string& name);
