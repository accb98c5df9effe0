// The lookup of the programs tests call: found where they are when the test
// runs, and a missing one named in exactly one line with the scripts/setup.sh
// group that installs it.
#include "external_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "child.h"

namespace {

// A stand-in program: a shell script ending with `status`.
void put_script(const std::string& path, int status) {
    write_file(path, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

TEST(ExternalPrograms, AMissingOneIsOneLineNamingItsSetupGroup) {
    scratch_dir empty, broken_python, plain_file;
    put_script(broken_python / "python3", 1);
    write_file(plain_file / "chromium", "not executable\n");
    const struct {
        const char* label;
        external_program program;
        std::string dirs;
        std::string line;
    } cases[] = {
        {"browser", programs::chromium, empty.path(), "chromium is not on PATH: run scripts/setup.sh report"},
        {"validator", programs::bids_validator, empty.path(),
         "bids-validator is not on PATH: run scripts/setup.sh logcheck"},
        {"gzip", programs::gzip, empty.path(), "gzip is not on PATH: run scripts/setup.sh logcheck"},
        {"window tool", programs::xdotool, empty.path(), "xdotool is not on PATH: run scripts/setup.sh window"},
        // Xvfb comes with every set-up: a run without a screen uses it.
        {"X server", programs::xvfb, empty.path(), "Xvfb is not on PATH: run scripts/setup.sh"},
        // A file of that name that cannot be run is not the program.
        {"not executable", programs::chromium, plain_file.path(),
         "chromium is not on PATH: run scripts/setup.sh report"},
        {"python without pandas", programs::python_with_pandas, broken_python.path(),
         broken_python / "python3" + " cannot import pandas: run scripts/setup.sh logcheck"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        program_lookup found = find_program(c.program, c.dirs.c_str());
        EXPECT_EQ(found.path, "");
        EXPECT_EQ(found.missing, c.line);
    }
}

TEST(ExternalPrograms, AreFoundWhereTheyAreWhenTheTestRuns) {
    scratch_dir first, second;
    put_script(second / "chromium", 0);
    put_script(second / "python3", 0);
    std::string dirs = first.path() + "::" + second.path();
    for (const external_program& p : {programs::chromium, programs::python_with_pandas}) {
        SCOPED_TRACE(p.name);
        program_lookup found = find_program(p, dirs.c_str());
        EXPECT_EQ(found.path, second / p.name);
        EXPECT_EQ(found.missing, "");
    }
    // The first of PATH wins, as for a shell.
    put_script(first / "chromium", 0);
    EXPECT_EQ(find_program(programs::chromium, dirs.c_str()).path, first / "chromium");
}

}  // namespace
