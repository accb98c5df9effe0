// Replacing stimulus cache entries while others act on the same directory:
// a start stopped at any step of a replacement, starts at the same time,
// entries made with other parameters, a link swapped in while a start
// writes, entries from before parameter records, and leftovers of stopped
// starts. After each, the next start shows what a fresh start shows.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache/cache_store.h"
#include "child.h"
#include "start_up.h"

namespace fs = std::filesystem;

namespace {

const std::string cache_a = "stima-0-6-0-1.00-0-0", cache_b = "stimb-0-6-0-1.00-0-0";

std::set<std::string> entries_of(const std::string& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Every file of an entry with its bytes.
std::map<std::string, std::string> files_of(const std::string& entry) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(entry))
        files[e.path().filename().string()] = fs::is_symlink(e.symlink_status()) ? "link" : read_file(e.path());
    return files;
}

void capture_stderr(const std::string& path) {
    if (freopen(path.c_str(), "w", stderr) == nullptr) _exit(96);
    setvbuf(stderr, nullptr, _IONBF, 0);  // the child ends without flushing
}

// A fresh start's display frames and entries for the arguments, made once.
struct reference_start {
    scratch_dir dir;
    std::string frames;
    explicit reference_start(const std::vector<std::string>& args) {
        child_result r = start_up(dir.path(), args, [] { dump_display_frames("frames"); });
        EXPECT_TRUE(r.returned) << r.out;
        frames = read_file(dir / "frames");
        fs::remove(dir / "frames");
    }
};

const reference_start& default_reference() {
    static reference_start reference({"0"});
    return reference;
}

// A start that must show what a fresh start shows and leave exactly the two
// entries a fresh start leaves, saying nothing on standard error.
void expect_fresh_result(const std::string& dir, const std::string& what) {
    scratch_dir logs;
    const std::string err = logs / "err";
    child_result r = start_up(dir, {"0"}, [] { dump_display_frames("frames"); }, [&] { capture_stderr(err); });
    ASSERT_TRUE(r.returned) << what << ": " << r.out;
    EXPECT_EQ(read_file(err), "") << what;
    EXPECT_TRUE(read_file(dir + "/frames") == default_reference().frames) << what;
    fs::remove(dir + "/frames");
    EXPECT_EQ(entries_of(dir), (std::set<std::string>{cache_a, cache_b})) << what;
    for (const std::string& entry : {cache_a, cache_b})
        EXPECT_TRUE(files_of(dir + "/" + entry) == files_of(default_reference().dir / entry)) << what << " " << entry;
}

// Where the test hook stops a start: the step, which entry, and how.
store_step stop_step;
const char* stop_entry;
void stop_there(store_step step, const char* name) {
    if (step == stop_step && name == std::string(stop_entry)) raise(SIGKILL);
}

#ifdef VEXDRIFT_PROGRAM
// Starts the program itself in dir without a display, so that it stops with
// status 1 right after the cache step; its output goes to out and err.
pid_t spawn_program(const std::string& dir, const std::vector<std::string>& args, const std::string& out,
                    const std::string& err) {
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(98);
        dup2(o, 1);
        dup2(e, 2);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<std::string> all = {VEXDRIFT_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(97);
    }
    return pid;
}

// What the program said on standard error about the cache: every line but
// those about the missing display, and the waits for another start, which
// are said once they last a second (a slow machine, the sanitizers).
std::string cache_lines(const std::string& err) {
    std::string kept, text = read_file(err);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (line.find("Couldn't open the window") == std::string::npos && line.find("XDG_RUNTIME_DIR") == std::string::npos &&
            line.rfind("Waiting for process ", 0) != 0)
            kept += line + "\n";
    }
    return kept;
}

// Waits up to ten seconds for `count` lines in the file; its text then.
std::string await_lines(const std::string& path, int count) {
    std::string text;
    for (int k = 0; k < 1000; k++) {
        text = fs::exists(path) ? read_file(path) : "";
        if (std::count(text.begin(), text.end(), '\n') >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

// Whether pid ends within ten seconds; its wait status in *status.
bool ends_soon(pid_t pid, int* status) {
    for (int k = 0; k < 1000; k++) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
#endif

}  // namespace

// The kill table: a start stopped at each step of replacing either entry,
// in an empty directory and while it replaces an old entry (movie A
// removed, movie B still there), leaves what the next start either loads
// complete or makes again, byte for byte as a fresh start.
TEST(CacheReplace, AStartStoppedAtAnyStepLeavesNothingTheNextRefuses) {
    const store_step steps[] = {store_step::made_temporary, store_step::wrote_descriptor, store_step::wrote_frame,
                                store_step::wrote_record,   store_step::synced,           store_step::swapped,
                                store_step::removed_old};
    for (bool replacing : {false, true})
        for (const std::string& entry : {cache_a, cache_b})
            for (store_step step : steps) {
                std::string what = std::string(replacing ? "replacing, " : "empty, ") + entry + ", step " +
                                   std::to_string(static_cast<int>(step));
                scratch_dir dir;
                if (replacing) fs::copy(default_reference().dir / cache_b, dir / cache_b);
                child_result stopped = start_up(dir.path(), {"0"}, [] {}, [&] {
                    stop_step = step;
                    stop_entry = entry.c_str();
                    cache_store_hook = stop_there;
                });
                EXPECT_EQ(stopped.signal, SIGKILL) << what;
                expect_fresh_result(dir.path(), what);
            }
}

#ifdef VEXDRIFT_PROGRAM
// The program itself killed at random moments of its first start (after
// movie A was removed by hand, as in a replacement); the next start always
// shows the fresh start's movies and stores complete entries.
TEST(CacheReplace, TheProgramKilledAtRandomMomentsLeavesNothingTheNextRefuses) {
    std::mt19937 draw(12);
    for (int round = 0; round < 12; round++) {
        scratch_dir dir, logs;
        fs::copy(default_reference().dir / cache_b, dir / cache_b);
        pid_t pid = spawn_program(dir.path(), {"0"}, logs / "out", logs / "err");
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 900000)(draw)));
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        expect_fresh_result(dir.path(), "round " + std::to_string(round));
    }
}

// Starts at the same time with the same parameters take turns: exactly one
// makes the movies, the others load what it stored; with different
// parameters each makes its own. Nothing is said, nothing is left over.
TEST(CacheReplace, ConcurrentStartsNeitherDisturbNorRepeatEachOther) {
    struct concurrency_case {
        std::vector<std::vector<std::string>> starts;
        int rounds;
    };
    const std::vector<std::string> zero = {"0"};
    const concurrency_case cases[] = {
        {{zero, zero}, 6},
        {{zero, zero, zero, zero}, 4},
        {{zero, {"1"}, {"0", "6", "0", "2"}, {"0"}}, 2},
    };
    std::map<std::string, std::unique_ptr<reference_start>> references;
    for (const concurrency_case& c : cases)
        for (const auto& args : c.starts) {
            std::string key;
            for (const std::string& a : args) key += a + " ";
            if (!references.count(key)) references[key] = std::make_unique<reference_start>(args);
        }
    for (const concurrency_case& c : cases)
        for (int round = 0; round < c.rounds; round++) {
            scratch_dir dir, logs;
            std::vector<pid_t> pids;
            for (size_t i = 0; i < c.starts.size(); i++)
                pids.push_back(spawn_program(dir.path(), c.starts[i], logs / ("out" + std::to_string(i)),
                                             logs / ("err" + std::to_string(i))));
            std::map<std::string, int> synthesised;
            for (size_t i = 0; i < pids.size(); i++) {
                int status;
                waitpid(pids[i], &status, 0);
                std::string key;
                for (const std::string& a : c.starts[i]) key += a + " ";
                std::string out = read_file(logs / ("out" + std::to_string(i)));
                bool made = out.find("Generating stimulus [1]") != std::string::npos;
                EXPECT_TRUE(made || out.find("Reading ") != std::string::npos) << out;
                synthesised[key] += made;
                EXPECT_EQ(cache_lines(logs / ("err" + std::to_string(i))), "") << key;
            }
            std::set<std::string> expected;
            for (const auto& [key, count] : synthesised) {
                EXPECT_EQ(count, 1) << key << " in round " << round;
                for (const std::string& entry : entries_of(references[key]->dir.path())) {
                    expected.insert(entry);
                    EXPECT_TRUE(files_of(dir / entry) == files_of(references[key]->dir / entry)) << entry;
                }
            }
            EXPECT_EQ(entries_of(dir.path()), expected);
        }
}
#endif

// A start waits for one with the same parameters and then loads what that
// one stored; one with other parameters does not wait.
TEST(CacheReplace, OnlyStartsWithTheSameParametersWaitForEachOther) {
    scratch_dir dir;
    int lock = open((dir / ("." + cache_a + ".lock")).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    // Another experiment finishes while the lock is held.
    child_result other = start_up(dir.path(), {"1"}, [] {}, [] { alarm(30); });
    EXPECT_TRUE(other.returned) << other.out;

    pid_t waiting = fork();
    if (waiting == 0) {
        close(lock);  // a copy here would keep the lock held
        child_result same = start_up(dir.path(), {"0"}, [] { dump_display_frames("frames"); });
        _exit(same.returned ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status;
    EXPECT_EQ(waitpid(waiting, &status, WNOHANG), 0) << "a start with the same parameters did not wait";
    EXPECT_FALSE(fs::exists(dir / cache_a));
    close(lock);
    ASSERT_EQ(waitpid(waiting, &status, 0), waiting);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(read_file(dir / "frames") == default_reference().frames);
}

#ifdef VEXDRIFT_PROGRAM
// A start kept waiting by another that holds the lock says so after a
// second, naming the holder and whether it is stopped (a start suspended
// with Ctrl-Z in another terminal), and again when that changes; Ctrl-C
// ends the wait. --prepare waits the same way.
struct wait_case {
    const char* label;
    std::vector<std::string> args;
    bool stopped;  // the holder is stopped, then continued
};

void PrintTo(const wait_case& c, std::ostream* os) { *os << c.label; }

class StartWaitingForTheLock : public ::testing::TestWithParam<wait_case> {};

TEST_P(StartWaitingForTheLock, SaysWhoHoldsItAndEndsOnCtrlC) {
    const wait_case& c = GetParam();
    scratch_dir dir, logs;
    const std::string lock_name = "." + cache_a + ".lock";
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open((dir / lock_name).c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(98);
        alarm(60);
        if (c.stopped) raise(SIGSTOP);
        for (;;) pause();
    }
    // The holder has its lock (and is stopped) before the start begins.
    for (int k = 0; k < 1000; k++) {
        std::string locks = read_file("/proc/locks");
        if (locks.find(" " + std::to_string(holder) + " ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.stopped) {
        int status = 0;
        ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
        ASSERT_TRUE(WIFSTOPPED(status));
    }

    pid_t start = spawn_program(dir.path(), c.args, logs / "out", logs / "err");
    std::string said = await_lines(logs / "err", 1);
    const std::string who = "Waiting for process " + std::to_string(holder) + " (vexdrift_tests), which holds the lock " +
                            lock_name;
    const std::string stopped = who + " and is stopped: continue it (fg, or kill -CONT " + std::to_string(holder) +
                                ") or end it; Ctrl-C ends this start\n";
    const std::string running = who + " while it makes or checks the same stimuli; Ctrl-C ends this start\n";
    EXPECT_EQ(said, c.stopped ? stopped : running);
    if (c.stopped) {
        kill(holder, SIGCONT);
        EXPECT_EQ(await_lines(logs / "err", 2), stopped + running) << "a change of the holder's state is said too";
    }
    int status = 0;
    EXPECT_EQ(waitpid(start, &status, WNOHANG), 0) << "the start did not wait";
    EXPECT_EQ(read_file(logs / "out"), usage) << "nothing made while another holds the lock";

    kill(start, SIGINT);
    ASSERT_TRUE(ends_soon(start, &status)) << "Ctrl-C did not end the wait";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    kill(holder, SIGKILL);
    waitpid(holder, &status, 0);
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{lock_name}));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, StartWaitingForTheLock,
    ::testing::Values(wait_case{"stopped_holder", {"0"}, true}, wait_case{"busy_holder", {"0"}, false},
                      wait_case{"stopped_holder_prepare", {"--prepare", "0"}, true},
                      wait_case{"busy_holder_prepare", {"--prepare", "0"}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Something at the lock file's name that is no file (a link would leave
// every start without the lock) is removed, and said, by the one start
// that finds it first; starts at the same time then take turns on the one
// lock file as usual: one makes the stimuli, the other loads them. What a
// link pointed to is left as it was.
struct planted_lock_case {
    const char* label;
    enum { link_to_victim, dangling_link, pipe } what;
    const char* said;
};

void PrintTo(const planted_lock_case& c, std::ostream* os) { *os << c.label; }

class PlantedAtTheLockName : public ::testing::TestWithParam<planted_lock_case> {};

TEST_P(PlantedAtTheLockName, IsReplacedAndTheLockHolds) {
    const planted_lock_case& c = GetParam();
    const std::string lock_name = "." + cache_a + ".lock";
    for (int round = 0; round < 3; round++) {
        scratch_dir dir, logs;
        write_file(dir / "victim", "victim\n");
        std::string at = dir / lock_name;
        int made = c.what == planted_lock_case::link_to_victim  ? symlink("victim", at.c_str())
                   : c.what == planted_lock_case::dangling_link ? symlink("made_through_the_link", at.c_str())
                                                                : mkfifo(at.c_str(), 0644);
        ASSERT_EQ(made, 0);
        pid_t pids[2];
        for (int i = 0; i < 2; i++)
            pids[i] = spawn_program(dir.path(), {"0"}, logs / ("out" + std::to_string(i)), logs / ("err" + std::to_string(i)));
        int synthesised = 0;
        std::string said;
        for (int i = 0; i < 2; i++) {
            int status = 0;
            ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
            synthesised += read_file(logs / ("out" + std::to_string(i))).find("Generating stimulus [1]") != std::string::npos;
            said += cache_lines(logs / ("err" + std::to_string(i)));
        }
        EXPECT_EQ(synthesised, 1) << "round " << round;
        EXPECT_EQ(said, std::string("Removed ") + c.said + " at " + lock_name +
                            ", the name of a lock file, and put the lock file there\n")
            << "round " << round;
        EXPECT_EQ(read_file(dir / "victim"), "victim\n");
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{cache_a, cache_b, "victim"})) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedAtTheLockName,
    ::testing::Values(planted_lock_case{"link", planted_lock_case::link_to_victim, "a link"},
                      planted_lock_case{"dangling_link", planted_lock_case::dangling_link, "a link"},
                      planted_lock_case{"pipe", planted_lock_case::pipe, "a pipe"}),
    [](const auto& info) { return std::string(info.param.label); });
#endif

// An entry whose recorded parameters differ is neither shown nor replaced:
// the start shows its own movies and says why on standard error. The two
// speeds share one name, 1.00.
TEST(CacheReplace, EntriesOfOtherParametersAreNeitherShownNorReplaced) {
    struct speeds {
        const char* stored;
        const char* started;
        const char* said;
    };
    const speeds cases[] = {
        {"1", "1.004", "made with SPEED 1, not SPEED 1.00399995"},
        {"1.004", "1", "made with SPEED 1.00399995, not SPEED 1"},
    };
    for (const speeds& c : cases) {
        reference_start started({"0", "6", "0", c.started});
        scratch_dir dir, logs;
        ASSERT_TRUE(start_up(dir.path(), {"0", "6", "0", c.stored}).returned);
        std::map<std::string, std::string> a_before = files_of(dir / cache_a), b_before = files_of(dir / cache_b);

        const std::string err = logs / "err";
        child_result r = start_up(dir.path(), {"0", "6", "0", c.started}, [] {
            dump_display_frames("frames");
            printf("|%d %d", stimuli_origin == movie_origin::synthesised, cache_store_failed);
        }, [&] { capture_stderr(err); });
        ASSERT_TRUE(r.returned) << r.out;
        EXPECT_TRUE(r.out.find("Generating stimulus [4]\n|1 0") != std::string::npos) << r.out;
        EXPECT_TRUE(read_file(dir / "frames") == started.frames) << c.started;
        EXPECT_TRUE(files_of(dir / cache_a) == a_before);
        EXPECT_TRUE(files_of(dir / cache_b) == b_before);
        EXPECT_EQ(read_file(err), cache_a + ": " + c.said +
                                      "; showing movies made now and leaving the stored ones as they are\n");
    }
}

// An entry stored before parameter records were kept loads as it did.
TEST(CacheReplace, EntriesWithoutARecordLoadAsBefore) {
    scratch_dir dir;
    for (const std::string& entry : {cache_a, cache_b}) {
        fs::copy(default_reference().dir / entry, dir / entry);
        ASSERT_TRUE(fs::remove(dir / entry + "/parameters"));
    }
    std::map<std::string, std::string> a_before = files_of(dir / cache_a);
    child_result r = start_up(dir.path(), {"0"}, [] {
        dump_display_frames("frames");
        printf("|%d", stimuli_origin == movie_origin::loaded);
    });
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.out, usage + loading_transcript(cache_a, cache_b) + "|1");
    EXPECT_TRUE(read_file(dir / "frames") == default_reference().frames);
    EXPECT_TRUE(files_of(dir / cache_a) == a_before);
}

// Where a name of the entry being written is swapped for a link to another
// directory, nothing is written there and the link does not become the entry.
std::string link_target;
void swap_in_link(store_step step, const char* name) {
    if (step != store_step::wrote_descriptor || name != std::string("stima-0-6-0-1.00-0-0")) return;
    for (const fs::directory_entry& e : fs::directory_iterator("."))
        if (e.path().filename().string().rfind(".vexdrift-tmp-", 0) == 0) {
            fs::rename(e.path(), "elsewhere");
            fs::create_directory_symlink(link_target, e.path());
        }
}

TEST(CacheReplace, ALinkSwappedInWhileWritingRedirectsNothing) {
    scratch_dir dir, target, logs;
    const std::string err = logs / "err";
    child_result r = start_up(dir.path(), {"0"}, [] {
        dump_display_frames("frames");
        printf("|%d", cache_store_failed);
    }, [&] {
        capture_stderr(err);
        link_target = target.path();
        cache_store_hook = swap_in_link;
    });
    ASSERT_TRUE(r.returned) << r.out;
    EXPECT_TRUE(read_file(dir / "frames") == default_reference().frames);
    EXPECT_TRUE(fs::is_empty(target.path()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / cache_a)));
    EXPECT_TRUE(r.out.size() >= 2 && r.out.substr(r.out.size() - 2) == "|1");
    EXPECT_NE(read_file(err).find(": replaced by someone else while it was written); showing the movies made now"),
              std::string::npos)
        << read_file(err);
    fs::remove_all(dir / "elsewhere");
    fs::remove(dir / "frames");
    expect_fresh_result(dir.path(), "after the link");
}

// Leftovers of stopped starts are removed (only the program's own names,
// and only when no start holds them); a user's look-alikes stay.
TEST(CacheReplace, LeftoversOfStoppedStartsAreRemoved) {
    scratch_dir dir;
    for (const std::string& entry : {cache_a, cache_b}) fs::copy(default_reference().dir / entry, dir / entry);
    auto leftover = [&](const std::string& name, const std::string& file) {
        fs::create_directory(dir / name);
        write_file(dir / name + "/" + file, "left");
    };
    leftover(".vexdrift-tmp-" + cache_a + "-abc123", "data0");
    leftover(".vexdrift-tmp-stima-1-6-0-1.00-0-0-Xyz789", "descriptor");
    leftover(cache_a + ".partial", "data7");
    // Still being written by a running start: its lock is held.
    leftover(".vexdrift-tmp-" + cache_b + "-held00", "data0");
    int held = open((dir / (".vexdrift-tmp-" + cache_b + "-held00")).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // A user's own.
    leftover(".vexdrift-tmp-notes", "data0");
    leftover(cache_b + ".partial", "notes.txt");

    child_result r = start_up(dir.path(), {"0"});
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.out, usage + loading_transcript(cache_a, cache_b));
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{cache_a, cache_b, ".vexdrift-tmp-" + cache_b + "-held00",
                                                             ".vexdrift-tmp-notes", cache_b + ".partial"}));
    close(held);
}

// A parameter record that cannot be read as one (a pipe, which must not
// hold up the start, or binary junk) makes its entry damaged: moved aside,
// one line says where, and both movies are made again.
TEST(CacheReplace, AnUnreadableRecordMovesItsEntryAside) {
    struct record_case {
        const char* what;
        std::function<void(const std::string&)> damage;
        std::string reason;
    };
    const record_case cases[] = {
        {"pipe", [](const std::string& record) { mkfifo(record.c_str(), 0644); }, "not a regular file"},
        {"NUL bytes", [](const std::string& record) { write_file(record, std::string(64, '\0')); },
         "holds a NUL byte, not text"},
    };
    for (const record_case& c : cases) {
        scratch_dir dir, logs;
        for (const std::string& entry : {cache_a, cache_b}) fs::copy(default_reference().dir / entry, dir / entry);
        fs::remove(dir / cache_b + "/parameters");
        c.damage(dir / cache_b + "/parameters");
        const std::string err = logs / "err";
        child_result r = start_up(dir.path(), {"0"}, [] {}, [&] {
            alarm(60);
            capture_stderr(err);
        });
        ASSERT_TRUE(r.returned) << c.what << ": " << r.out;
        EXPECT_EQ(read_file(err), cache_b + " cannot be shown (" + cache_b + "/parameters: " + c.reason +
                                      "): moved it to " + cache_b + ".damaged and making it again\n");
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / (cache_b + ".damaged/parameters")))) << c.what;
        fs::remove_all(dir / (cache_b + ".damaged"));
        expect_fresh_result(dir.path(), c.what);
    }
}
