// The programs outside this project that tests call: a browser, the BIDS
// validator, pandas, an X server. They are looked up when the test runs, not
// when CMake ran, so a machine set up after its first build passes; a missing
// one fails the test with one line naming the scripts/setup.sh group that
// installs it.
#pragma once

#include <initializer_list>
#include <string>

struct external_program {
    const char* name;           // the command
    const char* group;          // the scripts/setup.sh group installing it; "" for the set it always installs
    const char* dir = nullptr;  // the one directory to look in; nullptr: PATH
    const char* python_module = nullptr;  // a python that must import this module
};

namespace programs {
inline constexpr external_program chromium{"chromium", "report"};
inline constexpr external_program bids_validator{"bids-validator", "logcheck"};
inline constexpr external_program gzip{"gzip", "logcheck"};
// The system's python3, which Debian's python3-pandas belongs to.
inline constexpr external_program python_with_pandas{"python3", "logcheck", "/usr/bin", "pandas"};
// The same python reading the movies a run puts into a dataset back.
inline constexpr external_program python_with_nibabel{"python3", "logcheck", "/usr/bin", "nibabel"};
// The system's python3 alone, which runs the scripts under scripts/.
inline constexpr external_program python{"python3", "logcheck", "/usr/bin"};
inline constexpr external_program xvfb{"Xvfb", ""};
inline constexpr external_program xdotool{"xdotool", "window"};
inline constexpr external_program import{"import", "window"};  // ImageMagick's screenshot
}  // namespace programs

struct program_lookup {
    std::string path;     // where it is; empty when missing
    std::string missing;  // when missing: the line saying what to run
};

// Looks `p` up now: in its directory, or on PATH, or in `dirs` (a PATH
// value, colon separated) when given.
program_lookup find_program(const external_program& p, const char* dirs = nullptr);

// The path of `p`; when it is missing, "" after failing the running test
// (a fatal failure, so a fixture's SetUp stops the test) with the line of
// find_program.
std::string program_path(const external_program& p);

// Whether all of them are there; each missing one fails the test as above.
bool programs_present(std::initializer_list<external_program> all);

// In a test body: `var` holds the program's path, or the test ends here.
#define REQUIRE_PROGRAM(var, program)              \
    const std::string var = program_path(program); \
    if (var.empty()) return
