// A --bids start killed at each of its file system calls in the dataset in
// turn (each write, rename, link, unlink and sync, by strace): every kill
// leaves a dataset the BIDS validator accepts, with no temporary left once
// the next start has run, and the same command then tells the truth: it
// records the run when the killed one never began, and refuses it, naming
// the next free run, when it did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bids_check.h"
#include "child.h"
#include "external_programs.h"
#include "gl.h"
#include "headless.h"
#include "run/start/start.h"
#include "settings.h"

namespace {

namespace fs = std::filesystem;

// Set in the copy of this test program that plays the start: the folder
// to start in, which holds the stimulus cache.
constexpr const char* start_variable = "VEXDRIFT_KILLED_START_DIR";
constexpr const char* this_test = "BidsKillCampaign.EachFileSystemCallOfAStart";

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

// The start under test, run in this process: the console's number after
// half a second of waiting, Escape a second into the run.
[[noreturn]] void play_start(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) _exit(98);
    reset_settings();
    srand(1);
    headless_set_refresh({1.0 / 60});
    headless_set_console(0.5);
    headless_script_event(1.5, ESCKEY, 1);
    std::vector<std::string> args = {"vexdrift", "--bids", dir + "/ds", "--sub", "01", "--task", "mb", "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    run_vexdrift(static_cast<int>(args.size()), argv.data());
}

child_result start(const std::vector<std::string>& before, const std::string& dir, std::string* err) {
    std::vector<std::string> argv = before;
    argv.push_back(self());
    argv.push_back(std::string("--gtest_filter=") + this_test);
    setenv(start_variable, dir.c_str(), 1);
    child_result r = run_program(argv, dir, "", err);
    unsetenv(start_variable);
    return r;
}

// A system call of the start that touches the dataset: its name and which
// of the process's calls of that name it is (strace's count).
struct call {
    std::string name;
    int ordinal;
    std::string line;
};

std::vector<call> dataset_calls(const std::string& trace, const std::string& ds) {
    std::vector<call> calls;
    std::map<std::string, int> seen;
    std::set<std::string> pids;
    std::istringstream in(trace);
    static const std::regex shape(R"(^(\d+) +([a-z0-9_]+)\()");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, shape)) continue;
        int ordinal = ++seen[m[2].str()];
        if (line.find(ds + "/") == std::string::npos && line.find(ds + ">") == std::string::npos &&
            line.find(ds + "\"") == std::string::npos)
            continue;
        pids.insert(m[1].str());
        calls.push_back({m[2].str(), ordinal, line.substr(0, 300)});
    }
    // strace counts each process's calls: the dataset's must be one's.
    EXPECT_LE(pids.size(), 1u) << trace.substr(0, 2000);
    return calls;
}

// What the validator's answer depends on: the dataset's files that are
// not hidden, and which are empty.
std::string signature(const std::string& ds) {
    std::string text;
    if (!fs::exists(ds)) return text;
    // The validator passes over hidden files: the temporaries and the lock.
    for (const auto& e : fs::recursive_directory_iterator(ds))
        if (e.path().filename().string()[0] != '.')
            text += fs::relative(e.path(), ds).string() +
                    (e.is_regular_file() && fs::file_size(e.path()) == 0 ? " empty" : "") + "\n";
    return text;
}

// The errors the validator finds in the dataset as the kill left it.
std::set<std::string> validator_errors(const std::string& ds, std::string* report) {
    if (!fs::exists(ds)) return {};
    scratch_dir copy;
    fs::copy(ds, copy / "ds", fs::copy_options::recursive);
    const std::string func = copy / "ds/sub-01/func";
    if (fs::exists(func + "/sub-01_task-mb_events.tsv")) bids_check::add_bold(func, "sub-01_task-mb", "mb", 2);
    return bids_check::keys(bids_check::validate(copy / "ds", report), "errors");
}

std::string frames_of(const std::string& ds) {
    const std::string path = ds + "/sourcedata/sub-01/func/sub-01_task-mb_frames.tsv";
    return fs::exists(path) ? read_file(path) : "";
}

TEST(BidsKillCampaign, EachFileSystemCallOfAStart) {
    if (const char* dir = getenv(start_variable)) play_start(dir);
    REQUIRE_PROGRAM(strace, programs::strace);
    if (!programs_present({programs::bids_validator, programs::python_with_pandas})) return;
    scratch_dir work;
    const std::string ds = work / "ds";
    std::string err;
    // The stimuli made once, and a run recorded: what the start looks like.
    ASSERT_EQ(start({}, work.path(), &err).status, 0) << err;
    fs::remove_all(ds);
    const std::string trace_file = work / "trace";
    const std::string syscalls = "write,pwrite64,writev,rename,renameat,renameat2,link,linkat,unlink,unlinkat,fsync,fdatasync";
    child_result traced = start({strace, "-f", "-qq", "-y", "-e", "trace=" + syscalls, "-e", "signal=none", "-o", trace_file},
                                work.path(), &err);
    ASSERT_EQ(traced.status, 0) << err;
    std::vector<call> calls = dataset_calls(read_file(trace_file), ds);
    ASSERT_GE(calls.size(), 10u) << read_file(trace_file).substr(0, 3000);
    fs::remove_all(ds);

    // The run begins with the write of its start's row to the frame log:
    // a kill at any later call leaves a run that began.
    size_t start_row = calls.size();
    for (size_t k = 0; k < calls.size() && start_row == calls.size(); k++)
        if (calls[k].name == "write" && calls[k].line.find("_frames.tsv>") != std::string::npos &&
            calls[k].line.find("\\tstart\\t") != std::string::npos)
            start_row = k;
    ASSERT_LT(start_row, calls.size()) << "no start row written";

    std::map<std::string, std::string> validated;  // signature: the errors found
    int began = 0, replaced = 0;
    for (size_t k = 0; k < calls.size(); k++) {
        const call& c = calls[k];
        SCOPED_TRACE(c.name + " " + std::to_string(c.ordinal) + ": " + c.line);
        fs::remove_all(ds);
        std::string killed_err;
        child_result killed = start({strace, "-f", "-qq", "-e", "trace=" + c.name, "-e", "signal=none", "-e",
                                     "inject=" + c.name + ":signal=KILL:when=" + std::to_string(c.ordinal), "-o", "/dev/null"},
                                    work.path(), &killed_err);
        EXPECT_NE(killed.status, 0) << "not killed: " << killed_err;

        std::string sig = signature(ds);
        if (!validated.count(sig)) {
            std::string report;
            std::set<std::string> errors = validator_errors(ds, &report);
            // A new dataset without a run's file yet (as a run taken back
            // leaves it) has no subject, which the validator says in one
            // of two ways.
            if (sig.find("_events.tsv\n") == std::string::npos)
                for (const char* no_subject : {"SUBJECT_FOLDERS", "QUICK_VALIDATION_FAILED"}) errors.erase(no_subject);
            std::string listed;
            for (const std::string& e : errors) listed += e + " ";
            validated[sig] = listed;
            EXPECT_EQ(listed, "") << sig << report;
        }

        // The truth: the run began when its start's row is on the disk.
        std::string frames = frames_of(ds);
        bool run_began = frames.find('\n') != std::string::npos && frames.find('\n') + 1 < frames.size();
        EXPECT_EQ(run_began, k > start_row) << frames;
        child_result again = start({}, work.path(), &err);
        if (run_began) {
            began++;
            EXPECT_EQ(again.status, 1) << err;
            EXPECT_NE(err.find("has this run already"), std::string::npos) << err;
        } else {
            EXPECT_EQ(again.status, 0) << err;
            EXPECT_EQ(err.find("has this run already"), std::string::npos) << err;
            replaced += err.find("they are replaced") != std::string::npos;
            EXPECT_NE(frames_of(ds).find("\tswap\t"), std::string::npos);
        }
        for (const std::string& file : bids_check::tree(ds))
            EXPECT_TRUE(file.find(".part") == std::string::npos) << "left over: " << file;
    }
    // Both outcomes were met: the campaign reaches past the start.
    EXPECT_GT(began, 0);
    EXPECT_GT(replaced, 0);
    printf("kill points: %zu, datasets validated: %zu, runs begun: %d, replaced: %d\n", calls.size(), validated.size(), began, replaced);
    RecordProperty("kill_points", static_cast<int>(calls.size()));
    RecordProperty("datasets_validated", static_cast<int>(validated.size()));
}

}  // namespace
