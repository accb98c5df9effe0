// The run log's files on their own: the frame rows with the running median
// that marks missed refreshes, what a killed run leaves, and the refusal of
// a PREFIX that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child.h"
#include "run/record/run_log.h"
#include "start_up.h"

namespace {

constexpr long long ms = 1000000;

char program[] = "vexdrift";
char zero[] = "0";
char* arguments[] = {program, zero};

TEST(RunLogRows, MarkASwapLongerThanHalfAgainTheMedianAsMissed) {
    scratch_dir dir;
    std::string prefix = dir / "r";
    child_result r = run_child([&] {
        open_run_log(prefix, 2, arguments, run_log_settings{});
        long long start = 5000 * ms;
        log_trigger(start - 2000 * ms - 1);  // a dummy volume, rounded to the microsecond
        log_run_start(start, true);
        // Swaps every 16.7 ms; one comes 25.05 ms late (exactly 1.5 times:
        // not missed), one 33.4 ms (missed), then a trigger between swaps.
        long long at = start;
        for (long long step : {16700000LL, 16700000LL, 16700000LL, 25050000LL, 33400000LL}) {
            at += step;
            log_swap(at, 'A', 1, 1);
        }
        log_trigger(at + 3 * ms);
        log_run_end(at + 10 * ms, run_end::escape);
    });
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(read_file(prefix + "_frames.tsv"),
              "onset\tevent\tmovie\tframe\tinterval\tmissed\n"
              "-2.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\n"
              "0.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\n"
              "0.016700\tswap\tA\t1\tn/a\tn/a\n"
              "0.033400\tswap\tA\t1\t0.016700\t0\n"
              "0.050100\tswap\tA\t1\t0.016700\t0\n"
              "0.075150\tswap\tA\t1\t0.025050\t0\n"
              "0.108550\tswap\tA\t1\t0.033400\t1\n"
              "0.111550\ttrigger\tn/a\tn/a\tn/a\tn/a\n");
    EXPECT_EQ(read_file(prefix + "_events.tsv"),
              "onset\tduration\ttrial_type\tpass\tstim_file\n0.017\t0.102\tA\t1\tn/a\n");
}

// A run killed in its second block: the events file holds the first block,
// the frames file whole rows only, and the sidecar is complete JSON that
// says the run did not end.
TEST(RunLogRows, LeaveValidFilesWhenTheRunIsKilled) {
    scratch_dir dir;
    std::string prefix = dir / "k";
    child_result r = run_child([&] {
        open_run_log(prefix, 2, arguments, run_log_settings{});
        log_stimuli(true, false);
        log_run_start(0, false);
        long long at = 0;
        for (int k = 0; k < 3000; k++) log_swap(at += 10 * ms, 'A', k % 32, 1);
        for (int k = 0; k < 1000; k++) log_swap(at += 10 * ms, 'B', k % 32, 1);
        kill(getpid(), SIGKILL);
    });
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(read_file(prefix + "_events.tsv"),
              "onset\tduration\ttrial_type\tpass\tstim_file\n0.010\t30.000\tA\t1\tn/a\n");
    std::string frames = read_file(prefix + "_frames.tsv");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), '\n');
    // Every A row made it, at least.
    EXPECT_NE(frames.find("30.000000\tswap\tA\t"), std::string::npos);
    std::string sidecar = read_file(prefix + "_events.json");
    EXPECT_NE(sidecar.find("\"RunEnd\": \"incomplete\""), std::string::npos);
    EXPECT_NE(sidecar.find("\"StimuliOrigin\": \"synthesised\""), std::string::npos);
    EXPECT_EQ(sidecar.substr(sidecar.size() - 2), "}\n");
    EXPECT_FALSE(std::filesystem::exists(prefix + "_events.json.partial"));
}

// Everything in dir (not below it) with what tells its state: the kind, a
// file's bytes, a link's target.
std::map<std::string, std::string> contents(const std::string& dir) {
    std::map<std::string, std::string> found;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        struct stat info;
        lstat(e.path().c_str(), &info);
        if (S_ISLNK(info.st_mode)) found[name] = "link to " + std::filesystem::read_symlink(e.path()).string();
        else if (S_ISFIFO(info.st_mode)) found[name] = "pipe";
        else if (S_ISDIR(info.st_mode)) found[name] = "directory";
        else found[name] = read_file(e.path());
    }
    return found;
}

struct program_run {
    int status = -1;  // -1: ended by a signal
    std::string out, err;
};

// The program started in dir without a display, so a start ends right after
// the stimuli are in memory; an alarm ends one that blocks.
program_run run_without_display(const std::string& dir, std::vector<std::string> args) {
    scratch_dir logs;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(98);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        alarm(60);
        args.insert(args.begin(), VEXDRIFT_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(97);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    program_run r;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = read_file(logs / "out");
    r.err = read_file(logs / "err");
    return r;
}

// Something planted at one of the names the log writes to: the three log
// files themselves are refused (nothing at such a name is opened, so no
// link is written through and no pipe holds the start up); the name the
// sidecar was once rewritten under is never used, so the start goes on
// and leaves whatever is there as it was.
struct planted_case {
    const char* label;
    const char* name;  // in L/, for --log L/run1
    enum { link_to_victim, dangling_link, pipe } what;
};

void PrintTo(const planted_case& c, std::ostream* os) { *os << c.label; }

class PlantedAtALogName : public ::testing::TestWithParam<planted_case> {};

TEST_P(PlantedAtALogName, IsNeitherOpenedNorFollowed) {
    const planted_case& c = GetParam();
    scratch_dir dir;
    std::filesystem::create_directory(dir / "L");
    write_file(dir / "victim.txt", "victim\n");
    std::string at = dir / (std::string("L/") + c.name);
    int made = c.what == planted_case::link_to_victim  ? symlink("../victim.txt", at.c_str())
               : c.what == planted_case::dangling_link ? symlink("../made_through_the_link", at.c_str())
                                                       : mkfifo(at.c_str(), 0644);
    ASSERT_EQ(made, 0);
    std::map<std::string, std::string> planted = contents(dir / "L");

    program_run r = run_without_display(dir.path(), {"--log", "L/run1", "0"});
    EXPECT_EQ(read_file(dir / "victim.txt"), "victim\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "made_through_the_link"));
    std::map<std::string, std::string> after = contents(dir / "L");
    EXPECT_EQ(after[c.name], planted[c.name]);
    bool log_name = std::string(c.name).find(".partial") == std::string::npos;
    if (log_name) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("vexdrift: cannot write the log L/") + c.name + ": File exists\n");
        EXPECT_EQ(after, planted) << "a refused start leaves nothing";
        EXPECT_FALSE(std::filesystem::exists(dir / "stima-0-6-0-1.00-0-0"));
    } else {
        // The start ran up to the window, which is not there.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find("Generating stimulus [4]"), std::string::npos) << r.out;
        EXPECT_EQ(after.size(), 4u) << "the three logs beside what was planted, no temporary left";
        std::string sidecar = after["run1_events.json"];
        EXPECT_NE(sidecar.find("\"StimuliOrigin\": \"synthesised\""), std::string::npos) << sidecar;
        EXPECT_EQ(sidecar.substr(sidecar.size() - 2), "}\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedAtALogName,
    ::testing::Values(planted_case{"events_link", "run1_events.tsv", planted_case::link_to_victim},
                      planted_case{"events_dangling_link", "run1_events.tsv", planted_case::dangling_link},
                      planted_case{"events_pipe", "run1_events.tsv", planted_case::pipe},
                      planted_case{"frames_link", "run1_frames.tsv", planted_case::link_to_victim},
                      planted_case{"frames_dangling_link", "run1_frames.tsv", planted_case::dangling_link},
                      planted_case{"frames_pipe", "run1_frames.tsv", planted_case::pipe},
                      planted_case{"sidecar_link", "run1_events.json", planted_case::link_to_victim},
                      planted_case{"sidecar_dangling_link", "run1_events.json", planted_case::dangling_link},
                      planted_case{"sidecar_pipe", "run1_events.json", planted_case::pipe},
                      planted_case{"old_temporary_link", "run1_events.json.partial", planted_case::link_to_victim},
                      planted_case{"old_temporary_dangling_link", "run1_events.json.partial",
                                   planted_case::dangling_link},
                      planted_case{"old_temporary_pipe", "run1_events.json.partial", planted_case::pipe}),
    [](const auto& info) { return std::string(info.param.label); });

// A disk that fills during the run (a file size limit here): each file
// keeps whole rows only, and the run's end reaches the log wherever there
// is room. With room for the sidecar's rewrite it says how the run ended;
// without, the sidecar stays as it was (valid, "incomplete") and the end
// is the events file's last row.
struct full_disk_case {
    const char* label;
    rlim_t room;  // bytes any file may hold from the run's start on
    bool sidecar_rewritten;
};

void PrintTo(const full_disk_case& c, std::ostream* os) { *os << c.label; }

class RunLogOnAFullDisk : public ::testing::TestWithParam<full_disk_case> {};

TEST_P(RunLogOnAFullDisk, KeepsWholeRowsAndTheRunsEnd) {
    const full_disk_case& c = GetParam();
    scratch_dir dir;
    std::string prefix = dir / "f";
    child_result r = run_child([&] {
        dup2(1, 2);
        open_run_log(prefix, 2, arguments, run_log_settings{});
        log_stimuli(true, false);
        rlimit limit{c.room, c.room};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        log_run_start(0, false);
        long long at = 0;
        for (int k = 0; k < 1000; k++) log_swap(at += 10 * ms, 'A', k % 32, 1);
        log_pause(at += 5 * ms);
        log_resume(at += 2000 * ms);
        for (int k = 0; k < 500; k++) log_swap(at += 10 * ms, 'B', k % 32, 1);
        log_run_end(at + 3 * ms, run_end::escape);
    });
    ASSERT_TRUE(r.returned) << r.out;
    std::string frames = read_file(prefix + "_frames.tsv");
    EXPECT_LE(frames.size(), c.room);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), '\n') << "a row was cut";
    size_t start = 0, rows = 0;
    for (size_t end; (end = frames.find('\n', start)) != std::string::npos; start = end + 1, rows++)
        EXPECT_EQ(std::count(frames.begin() + start, frames.begin() + end, '\t'), 5) << frames.substr(start, end - start);
    EXPECT_GT(rows, 10u);
    EXPECT_NE(r.out.find("vexdrift: the log " + prefix + "_frames.tsv could not be written: File too large\n"),
              std::string::npos) << r.out;

    std::string sidecar = read_file(prefix + "_events.json");
    std::string events = read_file(prefix + "_events.tsv");
    EXPECT_EQ(sidecar.substr(sidecar.size() - 2), "}\n");
    const std::string blocks = "onset\tduration\ttrial_type\tpass\tstim_file\n"
                               "0.010\t9.995\tA\t1\tn/a\n10.005\t2.000\tpause\t1\tn/a\n"
                               "12.015\t4.993\tB\t1\tn/a\n";
    if (c.sidecar_rewritten) {
        EXPECT_NE(sidecar.find("\"RunEnd\": \"escape\""), std::string::npos) << sidecar;
        EXPECT_EQ(events, blocks);
    } else {
        EXPECT_NE(sidecar.find("\"RunEnd\": \"incomplete\""), std::string::npos) << sidecar;
        EXPECT_EQ(events, blocks + "17.008\t0.000\tescape\t1\tn/a\n");
        EXPECT_NE(r.out.find("vexdrift: the log " + prefix + "_events.json could not be written: File too large\n"
                             "vexdrift: the run's end (escape) is the last row of " + prefix + "_events.tsv instead\n"),
                  std::string::npos) << r.out;
    }
    EXPECT_EQ(contents(dir.path()).size(), 3u) << "no temporary left";
}

INSTANTIATE_TEST_SUITE_P(Room, RunLogOnAFullDisk,
                         ::testing::Values(full_disk_case{"room_for_the_sidecar", 8192, true},
                                           full_disk_case{"no_room_for_the_sidecar", 1500, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The first lines of each file are written as it is made: a log that cannot
// hold them is refused before the run, and nothing is left.
TEST(RunLogPrefix, ThatCannotHoldItsFirstLinesIsRefused) {
    scratch_dir dir;
    std::string prefix = dir / "small";
    child_result r = run_child([&] {
        dup2(1, 2);
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        open_run_log(prefix, 2, arguments, run_log_settings{});
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vexdrift: cannot write the log " + prefix + "_events.json: File too large\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The program refuses a log it cannot write before its banner, with the
// system's reason, and leaves nothing behind; an existing log is kept.
TEST(RunLogPrefix, ThatCannotBeWrittenIsRefusedBeforeAnythingElse) {
    scratch_dir dir;
    write_file(dir / "old_frames.tsv", "kept\n");
    struct refusal {
        std::string prefix, message;
    };
    for (const refusal& c : {refusal{dir / "missing/run", dir / "missing/run_events.tsv: No such file or directory"},
                             refusal{dir / "old", dir / "old_frames.tsv: File exists"}}) {
        std::string err;
        child_result r = run_program({VEXDRIFT_PROGRAM, "--log", c.prefix, "0"}, dir.path(), "", &err);
        EXPECT_EQ(r.status, 1) << c.prefix;
        EXPECT_EQ(r.out, "") << c.prefix;
        EXPECT_EQ(err, "vexdrift: cannot write the log " + c.message + "\n");
    }
    EXPECT_EQ(read_file(dir / "old_frames.tsv"), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "old_events.tsv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "stima-0-6-0-1.00-0-0"));
}

// --prepare makes the cache entries with the specified console output and
// ends before the window; a second start loads and checks them.
TEST(Prepare, MakesTheStoredStimuliAndEndsWithoutAWindow) {
    scratch_dir dir;
    const std::string a = "stima-0-6-0-1.00-0-0", b = "stimb-0-6-0-1.00-0-0";
    std::string err;
    child_result r = run_program({VEXDRIFT_PROGRAM, "--prepare", "0"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(r.out, usage + synthesis_transcript(a, b, false));
    EXPECT_EQ(err, "vexdrift: the stimuli are ready: " + a + " and " + b + ", made and stored\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / a));
    EXPECT_TRUE(std::filesystem::is_directory(dir / b));

    r = run_program({VEXDRIFT_PROGRAM, "--prepare", "--log", "x", "0"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(r.out, usage + loading_transcript(a, b));
    EXPECT_NE(err.find("--prepare opens no window"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x_events.tsv"));
}

// Preparing is for the session before the scan: a cache that cannot be
// stored must fail it, so the operator learns now rather than at the
// scanner, and must leave nothing behind.
TEST(Prepare, FailsWhenTheStimuliCannotBeStored) {
    scratch_dir dir;
    child_result r = run_child([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(98);
        // Every frame file is larger than a file may grow here.
        rlimit limit{30000, 30000};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        char* argv[] = {const_cast<char*>(VEXDRIFT_PROGRAM), const_cast<char*>("--prepare"), const_cast<char*>("0"),
                        nullptr};
        dup2(1, 2);
        execv(argv[0], argv);
        _exit(97);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Couldn't store stima-0-6-0-1.00-0-0 ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the stimuli are not stored"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // Nothing is shown, so nothing says so; the one line that ends it stands
    // alone, after the dots of the frames written before the failure, though
    // both streams went to one file.
    EXPECT_EQ(r.out.find("showing"), std::string::npos) << r.out;
    size_t verdict = r.out.find("vexdrift: the stimuli are not stored: Couldn't store stima-0-6-0-1.00-0-0 (");
    ASSERT_NE(verdict, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(verdict - 2, 2), ".\n") << r.out;
    EXPECT_NE(r.out.find("; the next start will make them again\n", verdict), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n', verdict), r.out.size() - 1) << "the verdict is the last line";
}

// How --prepare ends: one line on standard error saying the stimuli are
// ready, or which entry was not stored and why, with the status to match.
// Entries of the same names made with other parameters cannot be stored
// over, so nothing is made at all then.
struct prepare_case {
    const char* label;
    std::vector<std::string> before;  // a start made earlier in the directory, if any
    std::vector<std::string> args;
    int status;
    std::string said;
    bool synthesised;
};

void PrintTo(const prepare_case& c, std::ostream* os) { *os << c.label; }

class PrepareEnds : public ::testing::TestWithParam<prepare_case> {};

TEST_P(PrepareEnds, WithOneLineThatSaysWhatIsStored) {
    const prepare_case& c = GetParam();
    const std::string a = "stima-0-6-0-1.00-0-0", b = "stimb-0-6-0-1.00-0-0";
    scratch_dir dir;
    if (!c.before.empty()) {
        std::vector<std::string> args = c.before;
        args.insert(args.begin(), {VEXDRIFT_PROGRAM, "--prepare"});
        ASSERT_EQ(run_program(args, dir.path()).status, 0);
    }
    std::map<std::string, std::string> before = std::filesystem::exists(dir / a) ? contents(dir / a)
                                                                                 : std::map<std::string, std::string>{};
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {VEXDRIFT_PROGRAM, "--prepare"});
    std::string err;
    child_result r = run_program(args, dir.path(), "", &err);
    EXPECT_EQ(r.status, c.status) << err;
    EXPECT_EQ(err, c.said);
    std::string expected = usage + (c.synthesised ? synthesis_transcript(a, b, false)
                                    : c.status == 0 ? loading_transcript(a, b) : "");
    EXPECT_EQ(r.out, expected);
    if (!before.empty() && c.status != 0) {
        EXPECT_TRUE(contents(dir / a) == before) << "the stored entry changed";
    }
}

const std::string not_stored_tail =
    "; the entries under these names stay as they are, and every start with these parameters makes its own movies "
    "until they are removed\n";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PrepareEnds,
    ::testing::Values(
        prepare_case{"made_and_stored", {}, {"0"}, 0,
                     "vexdrift: the stimuli are ready: stima-0-6-0-1.00-0-0 and stimb-0-6-0-1.00-0-0, made and stored\n",
                     true},
        prepare_case{"loaded_and_checked", {"0"}, {"0"}, 0,
                     "vexdrift: the stimuli are ready: stima-0-6-0-1.00-0-0 and stimb-0-6-0-1.00-0-0, loaded and "
                     "checked\n",
                     false},
        prepare_case{"entries_made_with_speed_1", {"0"}, {"0", "6", "0", "1.004"}, 1,
                     "vexdrift: the stimuli are not stored: stima-0-6-0-1.00-0-0: made with SPEED 1, not SPEED "
                     "1.00399995" + not_stored_tail,
                     false},
        prepare_case{"entries_made_with_speed_1004", {"0", "6", "0", "1.004"}, {"0"}, 1,
                     "vexdrift: the stimuli are not stored: stima-0-6-0-1.00-0-0: made with SPEED 1.00399995, not "
                     "SPEED 1" + not_stored_tail,
                     false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
