// The stimulus cache under damage: named datasets that cannot be what was
// stored are refused before anything is shown and left as they were; a
// damaged entry found from the parameters is moved aside and made again; a
// start that cannot store its movies shows them all the same and leaves no
// entry that a later start would show.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/cache_store.h"
#include "child.h"
#include "start_up.h"
#include "stimulus/stimulus.h"

namespace fs = std::filesystem;

namespace {

const std::string cache_a = "stima-0-6-0-1.00-0-0", cache_b = "stimb-0-6-0-1.00-0-0";

// Every entry at and under path: its kind and mode, and a regular file's bytes.
std::map<std::string, std::string> snapshot(const std::string& path) {
    std::map<std::string, std::string> entries;
    auto record = [&](const fs::path& p) {
        fs::file_status status = fs::symlink_status(p);
        std::string& entry = entries[p.lexically_relative(path).string()];
        entry = std::to_string(static_cast<int>(status.type())) + " " +
                std::to_string(static_cast<int>(status.permissions()));
        if (status.type() == fs::file_type::regular && (status.permissions() & fs::perms::owner_read) != fs::perms::none)
            entry += " " + read_file(p.string());
    };
    record(path);
    if (fs::is_directory(fs::symlink_status(path)))
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(path)) record(e.path());
    return entries;
}

std::string descriptor_of(const std::string& frames_line, const std::string& dimensions_line) {
    return frames_line + "\n(_channels 1)\n" + dimensions_line + "\n(_data_type unsigned_1 )";
}

std::string frame(size_t bytes) { return std::string(bytes, '\x2a'); }

// The starts of this test program are stopped as processes, never as a
// machine: waiting for each file to reach the disk would only make them
// slow. The program itself, which some tests run, still does.
[[maybe_unused]] const bool no_waiting_for_the_disk = (cache_sync = [](int) { return 0; }, true);

// Status of a child that could not give up root's privileges.
constexpr int cannot_drop_root = 77;

// Root reads a file whatever its mode: a child that must be stopped by the
// mode runs as nobody instead.
void drop_root() {
    if (geteuid() != 0) return;
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(cannot_drop_root);
}

void limit_file_size(rlim_t bytes) {
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
}

// Sends the child's standard error to path, outside the directory under test.
void capture_stderr(const std::string& path) {
    if (freopen(path.c_str(), "w", stderr) == nullptr) _exit(96);
    setvbuf(stderr, nullptr, _IONBF, 0);  // the child ends without flushing
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(Cache, DamagedEntriesAreRefusedByNameAndMadeAgainFromTheParameters) {
    struct damage_case {
        const char* what;
        bool damage_b;  // which entry is damaged; the other is a good dataset
        std::function<void(const std::string&)> damage;
        std::string message;  // the last line printed; @ stands for the damaged entry
        bool by_mode = false;  // stopped by the file mode alone: run as another user than root
    };
    const damage_case cases[] = {
        {"no descriptor", true, [](const std::string& e) { fs::remove(e + "/descriptor"); },
         "Cannot open descriptor input file @/descriptor\n"},
        {"empty descriptor", false, [](const std::string& e) { write_file(e + "/descriptor", ""); },
         "Dataset @ cannot be shown: 0x0 0 frames\n"},
        {"junk descriptor", true,
         [](const std::string& e) { write_file(e + "/descriptor", "\x7f\x01junk (_dimensions x y\n(_data_files two)"); },
         "Dataset @ cannot be shown: 0x0 0 frames\n"},
        // Without a dimensions line an entry must not borrow the other's.
        {"no dimensions line", true,
         [](const std::string& e) { write_file(e + "/descriptor", "(_data_files 2)\n(_data_type unsigned_1 )"); },
         "Dataset @ cannot be shown: 0x0 2 frames\n"},
        {"zero columns", false,
         [](const std::string& e) { write_file(e + "/descriptor", descriptor_of("(_data_files 2)", "(_dimensions 3 0)")); },
         "Dataset @ cannot be shown: 0x3 2 frames\n"},
        {"negative frames", true,
         [](const std::string& e) { write_file(e + "/descriptor", descriptor_of("(_data_files -2)", "(_dimensions 3 4)")); },
         "Dataset @ cannot be shown: 4x3 -2 frames\n"},
        {"a billion rows", false,
         [](const std::string& e) {
             write_file(e + "/descriptor", descriptor_of("(_data_files 2)", "(_dimensions 1000000000 4)"));
         },
         "Dataset @ cannot be shown: 4x1000000000 2 frames\n"},
        {"a billion frames", true,
         [](const std::string& e) {
             write_file(e + "/descriptor", descriptor_of("(_data_files 1000000000)", "(_dimensions 3 4)"));
         },
         "Dataset @ cannot be shown: 4x3 1000000000 frames\n"},
        {"one frame", false,
         [](const std::string& e) { write_file(e + "/descriptor", descriptor_of("(_data_sets 1)", "(_dimensions 3 4)")); },
         "Dataset @ cannot be shown: 4x3 0 frames\n"},
        {"missing data file", true, [](const std::string& e) { fs::remove(e + "/data1"); },
         "Error: Couldn't access @/data1. \n"},
        {"truncated data file", false, [](const std::string& e) { write_file(e + "/data0", "12345"); },
         "Data file @/data0 holds 5 bytes, not the 12 of one 4x3 frame\n"},
        {"empty data file", true, [](const std::string& e) { write_file(e + "/data1", ""); },
         "Data file @/data1 holds 0 bytes, not the 12 of one 4x3 frame\n"},
        {"longer data file", true, [](const std::string& e) { write_file(e + "/data1", frame(13)); },
         "Data file @/data1 holds 13 bytes, not the 12 of one 4x3 frame\n"},
        {"extra data file", false, [](const std::string& e) { write_file(e + "/data2", frame(12)); },
         "Dataset @ holds @/data2, which is not one of its 2 frames\n"},
        {"far extra data file", true, [](const std::string& e) { write_file(e + "/data99999999999999999999", ""); },
         "Dataset @ holds @/data99999999999999999999, which is not one of its 2 frames\n"},
        {"data file with a leading zero", false, [](const std::string& e) { write_file(e + "/data01", frame(12)); },
         "Dataset @ holds @/data01, which is not one of its 2 frames\n"},
        {"plain file for the directory", false,
         [](const std::string& e) {
             fs::remove_all(e);
             write_file(e, "not a dataset");
         },
         "@ is not a dataset directory\n"},
        {"directory for the descriptor", true,
         [](const std::string& e) {
             fs::remove(e + "/descriptor");
             fs::create_directory(e + "/descriptor");
         },
         "@/descriptor is not a regular file\n"},
        {"directory for a data file", false,
         [](const std::string& e) {
             fs::remove(e + "/data1");
             fs::create_directory(e + "/data1");
         },
         "@/data1 is not a regular file\n"},
        // Opening a pipe would wait for a writer that never comes.
        {"pipe for the descriptor", true,
         [](const std::string& e) {
             fs::remove(e + "/descriptor");
             mkfifo((e + "/descriptor").c_str(), 0644);
         },
         "@/descriptor is not a regular file\n"},
        {"pipe for a data file", false,
         [](const std::string& e) {
             fs::remove(e + "/data0");
             mkfifo((e + "/data0").c_str(), 0644);
         },
         "@/data0 is not a regular file\n"},
        {"unreadable data file", true, [](const std::string& e) { chmod((e + "/data1").c_str(), 0); },
         "Cannot open input file @/data1\n", true},
    };
    // What a fresh start with the parameters makes, to compare the entry
    // made again with.
    scratch_dir reference;
    ASSERT_TRUE(start_up(reference.path(), {"0"}, [] { dump_display_frames("frames"); }).returned);

    for (const damage_case& c : cases) {
        scratch_dir dir, logs;
        fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        make_dataset(dir / cache_a, 4, 3, 2, 10);
        make_dataset(dir / cache_b, 4, 3, 2, 20);
        const std::string& damaged = c.damage_b ? cache_b : cache_a;
        const std::string& good = c.damage_b ? cache_a : cache_b;
        c.damage(dir / damaged);
        auto good_before = snapshot(dir / good), damaged_before = snapshot(dir / damaged);

        // Named on the command line: refused with status 1, nothing changed,
        // and standard error says what to do about it.
        const std::string err = logs / "err";
        child_result r = start_up(dir.path(), {cache_a, cache_b}, [] { printf("|shown"); }, [&] {
            capture_stderr(err);
            if (c.by_mode) drop_root();
        });
        if (c.by_mode && r.exited && r.status == cannot_drop_root) {
            printf("Skipped \"%s\": root cannot become another user here\n", c.what);
            continue;
        }
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
        std::string message = c.message;
        for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, damaged);
        EXPECT_TRUE(ends_with(r.out, message)) << c.what << ": " << r.out;
        EXPECT_NE(read_file(err).find("Dataset " + damaged + " cannot be shown; replace it"), std::string::npos)
            << c.what << ": " << read_file(err);
        EXPECT_TRUE(snapshot(dir / good) == good_before) << c.what;
        EXPECT_TRUE(snapshot(dir / damaged) == damaged_before) << c.what;
        EXPECT_EQ(snapshot(dir.path()).size(), good_before.size() + damaged_before.size() + 1) << c.what;

        // Found from the parameters: the damaged entry is kept under a name
        // that says so, one line says where, and both movies are made again
        // as a fresh start makes them. A mode that stops only another user
        // than root does not stop this start, which runs as root.
        if (c.by_mode) continue;
        child_result p = start_up(dir.path(), {"0"}, [] { dump_display_frames("frames"); },
                                  [&] { capture_stderr(err); });
        ASSERT_TRUE(p.returned) << c.what << ": " << p.out;
        EXPECT_TRUE(ends_with(p.out, synthesis_transcript(cache_a, cache_b, false))) << c.what << ": " << p.out;
        std::vector<std::string> said = lines_of(read_file(err));
        ASSERT_EQ(said.size(), 1u) << c.what << ": " << read_file(err);
        EXPECT_EQ(said[0].rfind(damaged + " cannot be shown (", 0), 0u) << said[0];
        EXPECT_TRUE(ends_with(said[0], "): moved it to " + damaged + ".damaged and making it again")) << said[0];
        EXPECT_TRUE(snapshot(dir / (damaged + ".damaged")) == damaged_before) << c.what;
        EXPECT_TRUE(read_file(dir / "frames") == read_file(reference / "frames")) << c.what;
        EXPECT_EQ(snapshot(dir / cache_a), snapshot(reference / cache_a)) << c.what;
        EXPECT_EQ(snapshot(dir / cache_b), snapshot(reference / cache_b)) << c.what;
    }
}

// A start that cannot store its movies (a full disk, a directory it may not
// write) says once on standard error which entry and why, leaves nothing it
// wrote, and shows the movies it made; the next start that can store makes
// them again. Run as the real program where it matters that the process
// itself goes on.
TEST(Cache, AStartThatCannotStoreShowsItsMoviesAndTheNextMakesThemAgain) {
    scratch_dir reference;
    ASSERT_TRUE(start_up(reference.path(), {"0"}, [] { dump_display_frames("frames"); }).returned);
    const std::string frames = read_file(reference / "frames");

    struct store_case {
        const char* what;
        std::function<void()> limit;  // in the child, before the start
        std::string reason;           // the end of the one line on standard error
    };
    const store_case cases[] = {
        // Every data file is larger than a file may grow: A's first frame fails.
        {"full disk", [] { limit_file_size(30000); },
         "-XXXXXX/data0: File too large); showing the movies made now, a later start makes them again"},
        // Root writes whatever the mode says: the start runs as nobody.
        {"read-only directory", drop_root,
         "(.: Permission denied); showing the movies made now, a later start makes them again"},
    };
    for (const store_case& c : cases) {
        // Movie B is in the cache, movie A is not.
        scratch_dir dir, logs;
        fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        fs::copy(reference / cache_b, dir / cache_b);
        auto before = snapshot(dir.path());
        const std::string err = logs / "err";

        child_result r = start_up(dir.path(), {"0"}, [] {
            // On standard output: a start as nobody cannot write a file here.
            for (frame_table table : {lstimulusa, lstimulusb})
                for (int k = 0; k < zdim; k++)
                    fwrite(table[k], sizeof(display_word), static_cast<size_t>(xdim) * ydim, stdout);
            printf("|%d %d", cache_store_failed, stimuli_origin == movie_origin::synthesised);
        }, [&] {
            capture_stderr(err);
            c.limit();
        });
        if (r.exited && r.status == cannot_drop_root) {
            printf("Skipped \"%s\": root cannot become another user here\n", c.what);
            continue;
        }
        ASSERT_TRUE(r.returned) << c.what << ": " << r.out.substr(0, 2000);
        EXPECT_TRUE(ends_with(r.out, frames + "|1 1")) << c.what;
        std::string said = read_file(err);
        // The temporary entry's random part differs from start to start.
        size_t random = said.find("-0-0-");
        if (random != std::string::npos && said.size() > random + 11) said.replace(random + 5, 6, "XXXXXX");
        ASSERT_EQ(lines_of(said).size(), 1u) << c.what << ": " << said;
        EXPECT_EQ(said.rfind("Couldn't store " + cache_a + " (", 0), 0u) << said;
        EXPECT_TRUE(ends_with(said, c.reason + "\n")) << c.what << ": " << said;
        EXPECT_TRUE(snapshot(dir.path()) == before) << c.what;

        // With room again the missing movie is made anew, with B.
        child_result again = start_up(dir.path(), {"0"}, [] { dump_display_frames("frames"); });
        ASSERT_TRUE(again.returned) << again.out;
        EXPECT_EQ(again.out, usage + synthesis_transcript(cache_a, cache_b, false));
        EXPECT_TRUE(read_file(dir / "frames") == frames);
        EXPECT_EQ(snapshot(dir / cache_a), snapshot(reference / cache_a));
        EXPECT_EQ(snapshot(dir / cache_b), snapshot(reference / cache_b));
    }

#ifdef VEXDRIFT_PROGRAM
    // The program itself, with a full disk: it goes on to the window (here
    // without a display, so status 1 there), with one line on standard error.
    scratch_dir dir;
    std::string err;
    child_result full = run_child([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(98);
        limit_file_size(30000);
        unsetenv("DISPLAY");
        char* argv[] = {const_cast<char*>(VEXDRIFT_PROGRAM), const_cast<char*>("0"), nullptr};
        dup2(1, 2);
        execv(argv[0], argv);
        _exit(97);
    });
    EXPECT_TRUE(full.exited);
    EXPECT_NE(full.out.find("Couldn't store " + cache_a + " ("), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("Couldn't open the window"), std::string::npos) << full.out;
    EXPECT_TRUE(fs::is_empty(dir.path()));
#endif
}

TEST(Cache, MovieBFailingAfterMovieALeavesOnlyMovieA) {
    scratch_dir reference;
    ASSERT_TRUE(start_up(reference.path(), {"0"}).returned);

    // The disk fills while movie B is written, after movie A is complete.
    scratch_dir dir;
    child_result full = run_child([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(98);
        reset_settings();
        srand(1);
        char name[] = "vexdrift", parameters[] = "0";
        char* argv[] = {name, parameters};
        read_command_line(2, argv);
        // The synthesis's own steps, with the limit set between the movies.
        synthesise_movies();
        printf("Generating stimulus [4]\n");
        store_cache_entry(stra, stimulusa);
        limit_file_size(30000);
        store_cache_entry(strb, stimulusb);
        printf("|%d", cache_store_failed);
    });
    ASSERT_TRUE(full.returned) << full.out;
    EXPECT_TRUE(ends_with(full.out, "Writing " + cache_b + ": 250x250 32 frames  1 bytes/pixel\n.\n|1")) << full.out;
    EXPECT_EQ(snapshot(dir / cache_a), snapshot(reference / cache_a));
    EXPECT_EQ(snapshot(dir.path()).size(), snapshot(reference / cache_a).size() + 1);

    // The next start finds B missing and makes both again.
    child_result again = start_up(dir.path(), {"0"});
    ASSERT_TRUE(again.returned) << again.out;
    EXPECT_EQ(again.out, usage + synthesis_transcript(cache_a, cache_b, false));
    EXPECT_EQ(snapshot(dir / cache_a), snapshot(reference / cache_a));
    EXPECT_EQ(snapshot(dir / cache_b), snapshot(reference / cache_b));
}
