// Standard output and standard error sent to one file, as an operator's
// `vexdrift 0 >run.txt 2>&1` does: the messages on standard error stand on
// lines of their own, in the order they happened, among the lines and
// progress dots of standard output, which read as they do alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "start_up.h"

namespace {

namespace fs = std::filesystem;

// The program started by a shell in dir, without a display, with `redirect`
// applied to its two streams; returns what reached `file`.
std::string run_into(const std::string& dir, const std::string& shell_prefix, const std::string& args,
                     const std::string& redirect, const std::string& file) {
    std::string command = shell_prefix + "exec env -u DISPLAY " VEXDRIFT_PROGRAM " " + args + " " + redirect;
    run_program({"/bin/sh", "-c", command}, dir, "");
    // Temporary entries have a random part, different in every start.
    static const std::regex random_part("(\\.vexdrift-tmp-[^/ ]*-)[A-Za-z0-9]{6}/");
    return std::regex_replace(read_file(dir + "/" + file), random_part, "$1XXXXXX/");
}

struct lines_case {
    const char* name;
    std::function<void(const std::string& dir)> prepare;  // lays out the directory before each start
    std::string shell_prefix;                              // run in the shell before the program
    std::string args;
};

const lines_case cases[] = {
    // A stored entry made with another speed: a message before synthesis.
    {"foreign_entries", [](const std::string& dir) { run_program({VEXDRIFT_PROGRAM, "--prepare", "0"}, dir); }, "",
     "0 6 0 1.004"},
    // A damaged entry moved aside, then synthesis.
    {"damaged_entry",
     [](const std::string& dir) {
         run_program({VEXDRIFT_PROGRAM, "--prepare", "0"}, dir);
         write_file(dir + "/stima-0-6-0-1.00-0-0/data5", "short");
     },
     "", "0"},
    // A disk that fills while the entry's frames are written.
    {"full_disk", [](const std::string&) {}, "trap '' XFSZ; ulimit -f 60; ", "0"},
    {"full_disk_prepare", [](const std::string&) {}, "trap '' XFSZ; ulimit -f 60; ", "--prepare 0"},
};

void PrintTo(const lines_case& c, std::ostream* out) { *out << c.name; }

class ConsoleLines : public testing::TestWithParam<lines_case> {};

TEST_P(ConsoleLines, KeepStandardErrorOnLinesOfItsOwnInOneFile) {
    const lines_case& c = GetParam();
    std::string out, err, both;
    for (auto [redirect, file, into] : {std::tuple{">out 2>/dev/null", "out", &out}, std::tuple{"2>err >/dev/null", "err", &err},
                                        std::tuple{">both 2>&1", "both", &both}}) {
        scratch_dir dir;
        c.prepare(dir.path());
        *into = run_into(dir.path(), c.shell_prefix, c.args, redirect, file);
    }
    ASSERT_FALSE(err.empty()) << "the case must say something on standard error";
    // Take each line of standard error out of the combined file, where it
    // must stand whole; what is left is standard output as it is alone.
    std::vector<std::string> said = lines_of(err);
    std::string rest;
    size_t next = 0;
    for (const std::string& line : lines_of(both)) {
        if (next < said.size() && line == said[next]) {
            next++;
            continue;
        }
        rest += line + "\n";
    }
    EXPECT_EQ(next, said.size()) << "standard error's lines, whole and in order, in:\n" << both;
    EXPECT_EQ(rest, out) << both;
}

INSTANTIATE_TEST_SUITE_P(Starts, ConsoleLines, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<lines_case>& i) { return std::string(i.param.name); });

}  // namespace
