/*
 * Finds the external programs tests need at the time the test runs, and turns a missing one into a
 * test failure naming its setup group. find_program searches a colon-separated directory list and,
 * for a python entry, checks the module imports; program_path and programs_present build on it.
 */
#include "external_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "child.h"

namespace {

std::string installer(const external_program& p) {
    return *p.group ? std::string("scripts/setup.sh ") + p.group : std::string("scripts/setup.sh");
}

bool executable_file(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

program_lookup find_program(const external_program& p, const char* dirs) {
    const char* path_value = getenv("PATH");
    // Order of choice: dirs, then the program's own directory, then PATH, then /usr/bin:/bin.
    std::string where = dirs ? dirs : p.dir ? p.dir : path_value ? path_value : "/usr/bin:/bin";
    program_lookup found;
    std::stringstream list(where);
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty() && executable_file(dir + "/" + p.name)) {
            found.path = dir + "/" + p.name;
            break;
        }
    std::string place = dirs || !p.dir ? std::string("on PATH") : std::string("in ") + p.dir;
    if (found.path.empty()) {
        found.missing = std::string(p.name) + " is not " + place + ": run " + installer(p);
    } else if (p.python_module) {
        scratch_dir anywhere;
        std::string complaint;
        child_result r =
            run_program({found.path, "-c", std::string("import ") + p.python_module}, anywhere.path(), "", &complaint);
        // A python that cannot import the module counts as missing, its path cleared.
        if (!r.exited || r.status != 0) {
            found.missing = found.path + " cannot import " + p.python_module + ": run " + installer(p);
            found.path.clear();
        }
    }
    return found;
}

std::string program_path(const external_program& p) {
    program_lookup found = find_program(p);
    // FAIL() returns from the function it is in: here the lambda.
    if (found.path.empty()) [&] { FAIL() << found.missing; }();
    return found.path;
}

bool programs_present(std::initializer_list<external_program> all) {
    bool present = true;
    // Calling program_path before && makes every program get looked up, so each missing one is
    // reported.
    for (const external_program& p : all) present = !program_path(p).empty() && present;
    return present;
}
