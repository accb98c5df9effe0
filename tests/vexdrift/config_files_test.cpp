// Configuration files, through the real program: where settings come from
// and which wins (--show-config), and the faults a file may hold, refused
// with its line named before anything is done.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child.h"

#ifdef VEXDRIFT_PROGRAM
namespace {

// The environment the program finds: a system directory and a home of the
// test's own, never the machine's.
class config_environment {
public:
    // Saves whichever of the three variables are set before overwriting any of them, so the
    // destructor can put back the caller's values. It then points the system directory and HOME
    // into the scratch directory. With with_xdg false, XDG_CONFIG_HOME is removed rather than
    // redirected, so the program has to look under HOME's .config instead.
    explicit config_environment(const scratch_dir& dir, bool with_xdg = true) {
        for (const char* name : {"VEXDRIFT_SYSCONFDIR", "XDG_CONFIG_HOME", "HOME"}) {
            const char* v = getenv(name);
            if (v) saved_[name] = v;
        }
        setenv("VEXDRIFT_SYSCONFDIR", (dir / "etc").c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        if (with_xdg) setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    // Each variable is either unset again or set back to its saved value, so one case's
    // environment never leaks into the next case or test. Because env is declared after dir in
    // every test, it is destroyed first.
    ~config_environment() {
        for (const char* name : {"VEXDRIFT_SYSCONFDIR", "XDG_CONFIG_HOME", "HOME"}) {
            auto found = saved_.find(name);
            if (found == saved_.end()) unsetenv(name);
            else setenv(name, found->second.c_str(), 1);
        }
    }

private:
    // Holds only the variables that were set at construction; a name missing here means it was
    // unset and must be unset again.
    std::map<std::string, std::string> saved_;
};

// Creates the parent directories first, because the sys, user and home roles lie several
// directories below the scratch directory.
void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, text);
}

// Files by role: sys, user (under XDG_CONFIG_HOME), home (under ~/.config),
// a and b (given with --config).
std::string file_path(const scratch_dir& dir, const std::string& role) {
    // The first three roles match the environment set by config_environment: etc, xdg and home
    // under dir, each followed by the program's own subpath. Any other role falls through to a
    // file directly in dir, so "a" becomes dir/a.toml.
    if (role == "sys") return dir / "etc/vexdrift/vexdrift.toml";
    if (role == "user") return dir / "xdg/vexdrift/vexdrift.toml";
    if (role == "home") return dir / "home/.config/vexdrift/vexdrift.toml";
    return dir / (role + ".toml");
}

// {sys} and the like in an expected text become the files' paths.
std::string with_paths(std::string text, const scratch_dir& dir) {
    // Every occurrence of each mark is replaced, searching from the start each time. For example,
    // "--config={b}" becomes "--config=" followed by dir/b.toml.
    for (const char* role : {"sys", "user", "home", "a", "b"}) {
        std::string mark = std::string("{") + role + "}";
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), file_path(dir, role));
    }
    return text;
}

// The program path goes first and is not rewritten; only the arguments after it get their {role}
// marks replaced.
std::vector<std::string> arguments(const std::string& program, const std::vector<std::string>& args,
                                   const scratch_dir& dir) {
    std::vector<std::string> argv{program};
    for (const std::string& a : args) argv.push_back(with_paths(a, dir));
    return argv;
}

// Because the cases are initialised by position, xdg and program can be set only by giving every
// field before them, as the last two cases do.
struct source_case {
    const char* name;
    std::map<std::string, std::string> files;  // role -> text
    std::vector<std::string> args;
    std::string shown;  // --show-config's output, {role} for paths
    bool xdg = true;
    const char* program = VEXDRIFT_PROGRAM;
};

const std::string site =
    "# the scanner room\n"
    "trigger = \"5\"\n"
    "skip = 4\n"
    "mirror = \"h\"\n"
    "input = [\"/dev/input/box\", \"/dev/input/pad\"]\n";

const source_case source_cases[] = {
    {"system file alone", {{"sys", site}}, {},
     "# read {sys}\n"
     "trigger = 5  # {sys}:2\n"
     "skip = 4  # {sys}:3\n"
     "input = [\"/dev/input/box\", \"/dev/input/pad\"]  # {sys}:5\n"
     "mirror = \"h\"  # {sys}:4\n"},
    {"user file over the system's, option by option", {{"sys", site}, {"user", "mirror = \"v\"\nfullscreen = true\n"}}, {},
     "# read {sys}\n# read {user}\n"
     "trigger = 5  # {sys}:2\n"
     "skip = 4  # {sys}:3\n"
     "input = [\"/dev/input/box\", \"/dev/input/pad\"]  # {sys}:5\n"
     "fullscreen = true  # {user}:2\n"
     "mirror = \"v\"  # {user}:1\n"},
    {"a list taken whole from the last file that gives it", {{"sys", site}, {"user", "input = \"/dev/input/other\"\n"}}, {},
     "# read {sys}\n# read {user}\n"
     "trigger = 5  # {sys}:2\n"
     "skip = 4  # {sys}:3\n"
     "input = [\"/dev/input/other\"]  # {user}:1\n"
     "mirror = \"h\"  # {sys}:4\n"},
    {"two --config files in their order, then the command line",
     {{"sys", site}, {"a", "distance = 100\nscreen-size = \"40x30\"\n"}, {"b", "distance = 120\n"}},
     {"--config", "{a}", "--config={b}", "--skip", "2", "--input", "/dev/input/x", "--input", "/dev/input/y"},
     "# read {sys}\n# read {a}\n# read {b}\n"
     "trigger = 5  # {sys}:2\n"
     "skip = 2  # command line\n"
     "input = [\"/dev/input/x\", \"/dev/input/y\"]  # command line\n"
     "mirror = \"h\"  # {sys}:4\n"
     "screen-size = \"40x30\"  # {a}:2\n"
     "distance = 120  # {b}:1\n"},
    {"a switch a file turns on, and a later file off", {{"sys", "fullscreen = true\nrealtime = true\n"}, {"user", "realtime = false\n"}}, {},
     "# read {sys}\n# read {user}\n"
     "fullscreen = true  # {sys}:1\n"},
    {"--no-config skips the system's and the user's, not --config's",
     {{"sys", site}, {"user", "mirror = \"v\"\n"}, {"a", "tr = 2.5\n"}}, {"--no-config", "--config", "{a}", "--trigger", "t"},
     "# read {a}\n"
     "trigger = \"t\"  # command line\n"
     "tr = \"2.5\"  # {a}:1\n"},
    {"the user's file under ~/.config without XDG_CONFIG_HOME", {{"home", "volumes = 154\ntrigger = \"5\"\n"}}, {},
     "# read {home}\n"
     "trigger = 5  # {home}:2\n"
     "volumes = 154  # {home}:1\n",
     false},
    {"vexdrift2 reads the same files", {{"sys", "mirror = \"h\"\n"}}, {"--run", "2"},
     "# read {sys}\n"
     "run = 2  # command line\n"
     "mirror = \"h\"  # {sys}:1\n",
     true, VEXDRIFT2_PROGRAM},
    {"no file at all", {}, {}, "# no configuration file read\n"},
};

// Every case gets a fresh directory and environment, both torn down at the end of the iteration.
// --show-config is appended after the case's own arguments.
TEST(ConfigFiles, SourcesAndPrecedenceAsShowConfigPrintsThem) {
    for (const source_case& c : source_cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        config_environment env(dir, c.xdg);
        // Only the roles a case names are written, so "no file at all" leaves every location
        // empty.
        for (const auto& [role, text] : c.files) put(file_path(dir, role), text);
        std::vector<std::string> argv = arguments(c.program, c.args, dir);
        argv.push_back("--show-config");
        std::string err;
        child_result r = run_program(argv, dir.path(), "", &err);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << err;
        EXPECT_EQ(r.out, with_paths(c.shown, dir));
    }
}

// A setting from a file reaches the run as the command line's would: the
// combination rules judge them together, and --show-config names a run's
// refusal without failing.
TEST(ConfigFiles, FileSettingsJoinTheCommandLinesCombinationRules) {
    scratch_dir dir;
    config_environment env(dir);
    // The bids value is a quoted path inside the scratch directory, built at run time.
    put(file_path(dir, "sys"), "bids = \"" + (dir / "data") + "\"\n");
    std::string err;
    // With --sub and --task on the command line, the file's bids setting is accepted, and nothing
    // is written to standard error.
    child_result r = run_program({VEXDRIFT_PROGRAM, "--sub", "03", "--task", "motion", "--show-config"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(err, "");
    // Without them, --show-config still exits 0 but reports on standard error that a run would be
    // refused.
    r = run_program({VEXDRIFT_PROGRAM, "--show-config"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(err, "vexdrift: a run with these settings is refused: --bids needs the participant and the task: --sub "
                   "LABEL --task LABEL\n");
    // An actual run ("0") with the same settings exits with status 2 and gives the same reason as
    // its first line.
    r = run_program({VEXDRIFT_PROGRAM, "0"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines_of(err).at(0), "vexdrift: --bids needs the participant and the task: --sub LABEL --task LABEL");
}

// The annotated example the documentation ships reads as it says.
TEST(ConfigFiles, TheShippedExampleReadsCleanly) {
    scratch_dir dir;
    config_environment env(dir);
    std::string err;
    child_result r = run_program({VEXDRIFT_PROGRAM, "--config", EXAMPLE_CONFIG, "--sub", "03", "--task", "motion",
                                  "--show-config"},
                                 dir.path(), "", &err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(err, "");
    // The suffix stops at the colon, so a line matches wherever it sits in the example file, as
    // long as the source given is that file.
    std::string at = std::string("  # ") + EXAMPLE_CONFIG + ":";
    for (const char* line : {"trigger = 5", "input = [\"/dev/input/by-id/usb-vendor_box-event-kbd\"]", "mirror = \"h\"",
                             "fixation-task = true", "bids = \"/data/study\"", "sub = \"03\"  # command line"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.out.find("screen-size = \"40x30\"" + at), std::string::npos) << r.out;
}

// With text null and make null, nothing is created, which is how the missing-file case gets a path
// that does not exist.
struct fault_case {
    const char* name;
    const char* text;     // the file given with --config; nullptr: made by `make`
    std::string message;  // the first line on standard error, {a} for the file
    bool prefix_only = false;  // the library's own reason follows
    void (*make)(const std::string& path) = nullptr;
};

// In the FIFO case, opening a FIFO for reading would block until a writer appears, so the program
// has to refuse it by its file type.
const fault_case fault_cases[] = {
    {"a syntax error, with the library's reason", "skip = 4\nmirror = \"h\n", "vexdrift: {a}:2: ", true},
    {"an unknown key near an option", "skip = 4\n\ntriger = 5\n", "vexdrift: {a}:3: unknown option \"triger\" (did you mean trigger?)"},
    {"an unknown key near none", "wobble = 1\n", "vexdrift: {a}:1: unknown option \"wobble\""},
    {"a section is no option", "[display]\nmirror = \"h\"\n", "vexdrift: {a}:1: unknown option \"display\""},
    {"a bad value, with the option's own message", "mirror = \"h\"\nskip = \"x\"\n",
     "vexdrift: {a}:2: --skip wants a number of triggers, not \"x\""},
    {"a bad value inside a list", "input = [\"/dev/input/a\",\n  \"\"]\n", "vexdrift: {a}:2: --input wants the path of an input device"},
    {"a list for an option of one value", "mirror = [\"h\"]\n", "vexdrift: {a}:1: mirror takes one value, not a list"},
    {"a switch that is not true or false", "fullscreen = \"yes\"\n", "vexdrift: {a}:1: fullscreen is a switch: true or false"},
    {"an option of the command line only", "prepare = true\n", "vexdrift: {a}:1: prepare belongs on the command line, not in a file"},
    {"--help in a file", "help = true\n", "vexdrift: {a}:1: help belongs on the command line, not in a file"},
    {"a directory", nullptr, "vexdrift: {a}: is a directory, not a configuration file", false,
     [](const std::string& path) { std::filesystem::create_directory(path); }},
    {"a FIFO, refused without waiting for a writer", nullptr,
     "vexdrift: {a}: is not a regular file (a FIFO or a device): not read", false,
     [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
    {"a file that is not there", nullptr, "vexdrift: {a}: cannot be read: No such file or directory"},
    {"a file without permission to read", nullptr, "vexdrift: {a}: cannot be read: Permission denied", false,
     [](const std::string& path) {
         // The content itself is valid, so removing every permission bit below is the only fault.
         write_file(path, "skip = 1\n");
         chmod(path.c_str(), 0);
     }},
};

TEST(ConfigFiles, FaultsNameTheLineAndNothingIsDone) {
    for (const fault_case& c : fault_cases) {
        SCOPED_TRACE(c.name);
        // The permissions of a file do not hold back the superuser.
        if (geteuid() == 0 && std::string(c.message).find("Permission") != std::string::npos) continue;
        scratch_dir dir;
        config_environment env(dir);
        // Every case uses role "a" (dir/a.toml), passed with --config.
        std::string path = file_path(dir, "a");
        if (c.text) write_file(path, c.text);
        if (c.make) c.make(path);
        std::string err;
        // --log points the run's files at dir/run, so a run that got past the configuration would
        // leave dir/run_events.tsv behind; "0" asks for a real run.
        child_result r = run_program({VEXDRIFT_PROGRAM, "--config", path, "--log", dir / "run", "0"}, dir.path(), "", &err);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 2);
        // lines_of is consulted for emptiness first, so a silent exit fails the comparison instead
        // of throwing.
        std::string first = lines_of(err).empty() ? "" : lines_of(err)[0];
        std::string expected = with_paths(c.message, dir);
        // rfind(expected, 0) == 0 tests only whether the line starts with the expected text,
        // leaving room for the parser's own reason after it.
        if (c.prefix_only) EXPECT_EQ(first.rfind(expected, 0), 0u) << first;
        else EXPECT_EQ(first, expected);
        // Refused before anything: no log, no banner, only the usage.
        EXPECT_FALSE(std::filesystem::exists(dir / "run_events.tsv"));
        // Standard output not containing "Type a number" shows the start-up banner never appeared.
        EXPECT_EQ(r.out.find("Type a number"), std::string::npos);
    }
}

// The same faults in the system's file stop every start, --show-config too.
TEST(ConfigFiles, AFaultInTheSystemFileStopsShowConfigToo) {
    scratch_dir dir;
    config_environment env(dir);
    put(file_path(dir, "sys"), "skip = 4\n\ntriger = 5\n");
    std::string err;
    // Even --show-config, which otherwise reports problems without failing, exits with status 2
    // when the system's file has a fault.
    child_result r = run_program({VEXDRIFT_PROGRAM, "--show-config"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines_of(err).at(0), "vexdrift: " + file_path(dir, "sys") + ":3: unknown option \"triger\" (did you mean trigger?)");
    // --no-config passes it by.
    r = run_program({VEXDRIFT_PROGRAM, "--no-config", "--show-config"}, dir.path(), "", &err);
    // --no-config skips the system file, so the same start succeeds.
    EXPECT_EQ(r.status, 0);
}

}  // namespace
#endif
