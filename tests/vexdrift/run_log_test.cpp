// The run log's files on their own: the frame rows with the running median
// that marks missed refreshes, what a killed run leaves, and the refusal of
// a PREFIX that cannot be written.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "child.h"
#include "run/run_log.h"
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
    EXPECT_EQ(err, "");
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
}

}  // namespace
