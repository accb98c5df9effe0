// One option of the programs' command line, as the subsystem that owns it
// declares it: its name, its value, its help, which programs offer it, and
// how a value's text is taken into the subsystem's own settings. The
// options wing composes the subsystems' tables into one and parses them;
// a value is taken the same way wherever its text came from.
#pragma once

#include <string>
#include <vector>

// Which programs offer an option: vexdrift2 keeps no stimuli to prepare.
enum class offered_to { both, vexdrift };

template <class settings>
struct declared_option {
    const char* name;   // with its dashes: "--trigger"
    const char* value;  // the value's name in --help; nullptr: a switch
    offered_to programs;
    bool run_only;  // matters only for a run with a window (--prepare has none)
    // Takes the value into `out`: the fault as one line, or empty. No
    // other effect. nullptr: an option that ends the start (--help).
    std::string (*take)(const std::string& value, settings& out);
    const char* help;  // lines joined by '\n'
    // Each time given adds to a list (--input); a configuration file gives
    // the list as an array.
    bool repeatable = false;
};

template <class settings>
using option_table = std::vector<declared_option<settings>>;

// A count or index (--skip, --screen, --volumes): decimal digits only, small.
bool read_count(const std::string& text, int& value);
