// The real program under hostile and malformed command lines: every start
// ends with the usual behaviour or a one-line refusal and a defined status,
// never a crash, and creates nothing but the cache entries its parameters
// name, in the current directory.
#ifdef VEXDRIFT_PROGRAM

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "start_up.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> entries_of(const std::string& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Runs the program in dir with no display to open a window on, so that a
// start that gets past the cache stops at the window with status 1. A
// sanitizer's report on standard error fails the case, since its exit
// status could pass for a refusal.
child_result run_without_display(const std::vector<std::string>& args, const std::string& dir) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) unsetenv(variable);
    std::vector<std::string> argv{VEXDRIFT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string err;
    child_result r = run_program(argv, dir, "", &err);
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    return r;
}

const std::string no_window = "Couldn't open the window \"quorvel\": ";

}  // namespace

TEST(HostileArguments, RefusedWithOneLineOrRunAsSpecified) {
    const std::string long_name(300, 'n'), longest_name(255, 'm');
    struct hostile_case {
        std::vector<std::string> args;
        int status;
        // After the usage text: the exact refusal, or empty when the start
        // synthesises the named entries and stops at the window.
        std::string message;
        std::string a = "", b = "";  // the cache entries a synthesising start makes
    };
    const hostile_case cases[] = {
        {{""}, 1, "A second dataset name (movie B) is needed after \n"},
        {{"", ""}, 1, "Dataset  does not exist\n"},
        {{"a b", "c d"}, 1, "Dataset a b does not exist\n"},
        {{"x;touch pwned", "$(touch pwned)"}, 1, "Dataset x;touch pwned does not exist\n"},
        {{"`touch pwned`", "|tee pwned"}, 1, "Dataset `touch pwned` does not exist\n"},
        {{"../outside", "../../outside"}, 1, "Dataset ../outside does not exist\n"},
        {{"/nonexistent/a", "/nonexistent/b"}, 1, "Dataset /nonexistent/a does not exist\n"},
        {{"-1", "+2", "c", "d", "e", "f", "g", "h"}, 1, "Dataset -1 does not exist\n"},
        {{long_name, "b"}, 1, "Dataset name longer than 255 characters: " + long_name.substr(0, 40) + "...\n"},
        {{longest_name, longest_name}, 1, "Dataset " + longest_name + " does not exist\n"},
        // Names of things that exist but are no datasets.
        {{".", ".."}, 1, "Cannot open descriptor input file ./descriptor\n"},
        {{"/", "/"}, 1, "Cannot open descriptor input file //descriptor\n"},
        {{"/dev/null", "/dev/zero"}, 1, "/dev/null is not a dataset directory\n"},
        // Numbers: not validated, carried into the names as converted.
        {{"0", "6", "0", "1", "0", "0", "junk", "more", "args"}, 1, "", "stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"},
        {{"0x10", ""}, 1, "", "stima-0-0-0-1.00-0-0", "stimb-0-0-0-1.00-0-0"},
        {{"0", "99999999999999999999"}, 1, "", "stima-0--1-0-1.00-0-0", "stimb-0--1-0-1.00-0-0"},
        {{"1", "-2147483648", "1", "1e309"}, 1, "", "stima-1--2147483648-1-inf-0-0", "stimb-1--2147483648-1-inf-0-0"},
        {{"2", "6", "0", "nan"}, 1, "", "stima-2-6-0-nan-0-0", "stimb-2-6-0-nan-0-0"},
        {{"2", "6", "0", "1e30"}, 1, "", "stima-2-6-0-1000000015047466219876688855040.00-0-0",
         "stimb-2-6-0-1000000015047466219876688855040.00-0-0"},
        {{"3", "6", "0", "-1", "2147483647", "-2147483648"}, 1, "", "stima-3-6-0--1.00-2147483647--2147483648",
         "stimb-3-6-0--1.00-2147483647--2147483648"},
        {{"99999999999"}, 1, "", "stima-1215752191-6-0-1.00-0-0", "stimb-1215752191-6-0-1.00-0-0"},
    };
    for (const hostile_case& c : cases) {
        std::string label = c.args[0].substr(0, 40) + (c.args.size() > 1 ? " " + c.args[1].substr(0, 40) : "");
        scratch_dir outside;
        const std::string cwd = outside / "cwd";
        fs::create_directory(cwd);
        child_result r = run_without_display(c.args, cwd);
        EXPECT_TRUE(r.exited) << label << ": signal " << r.signal;
        EXPECT_EQ(r.status, c.status) << label << ": " << r.out;
        std::set<std::string> made;
        if (c.message.empty()) {
            std::string transcript = usage + synthesis_transcript(c.a, c.b, c.args[0] == "3");
            EXPECT_EQ(r.out.substr(0, transcript.size()), transcript) << label;
            EXPECT_EQ(r.out.compare(transcript.size(), no_window.size(), no_window), 0) << label << ": " << r.out;
            EXPECT_EQ(r.out.find('\n', transcript.size()), r.out.size() - 1) << label << ": " << r.out;
            made = {c.a, c.b};
        } else {
            EXPECT_EQ(r.out, usage + c.message) << label;
        }
        EXPECT_EQ(entries_of(cwd), made) << label;
        EXPECT_EQ(entries_of(outside.path()), std::set<std::string>{"cwd"}) << label;
    }
}

#endif
