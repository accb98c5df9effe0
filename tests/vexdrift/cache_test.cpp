// The stimulus cache under damage: entries that cannot be what was stored
// are refused before anything is shown, nothing on disk is changed by a
// refusal, and a start that could not finish writing never leaves an entry
// that a later start would show.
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

#include "child.h"
#include "start_up.h"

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

}  // namespace

TEST(Cache, DamagedEntriesAreRefusedAndLeftAsTheyWere) {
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
    for (const damage_case& c : cases) {
        scratch_dir dir;
        fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        make_dataset(dir / cache_a, 4, 3, 2, 10);
        make_dataset(dir / cache_b, 4, 3, 2, 20);
        const std::string& damaged = c.damage_b ? cache_b : cache_a;
        const std::string& good = c.damage_b ? cache_a : cache_b;
        c.damage(dir / damaged);
        auto good_before = snapshot(dir / good), damaged_before = snapshot(dir / damaged);

        child_result r = start_up(dir.path(), {"0"}, [] { printf("|shown"); }, c.by_mode ? drop_root : [] {});
        if (c.by_mode && r.exited && r.status == cannot_drop_root) {
            printf("Skipped \"%s\": root cannot become another user here\n", c.what);
            continue;
        }
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
        std::string message = c.message;
        for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, damaged);
        ASSERT_GE(r.out.size(), message.size()) << c.what << ": " << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << c.what;
        EXPECT_TRUE(snapshot(dir / good) == good_before) << c.what;
        EXPECT_TRUE(snapshot(dir / damaged) == damaged_before) << c.what;
        EXPECT_EQ(snapshot(dir.path()).size(), good_before.size() + damaged_before.size() + 1) << c.what;
    }
}

TEST(Cache, AStartThatFillsTheDiskLeavesNothingToShowAndTheNextMakesItAgain) {
    scratch_dir reference;
    ASSERT_TRUE(start_up(reference.path(), {"0"}, [] { dump_display_frames("frames"); }).returned);
    const std::string frames = read_file(reference / "frames");

    // Movie B is in the cache, movie A is not; every data file is larger
    // than a file may grow, so writing A's first frame fails.
    scratch_dir dir;
    fs::copy(reference / cache_b, dir / cache_b);
    auto b_before = snapshot(dir / cache_b);
#ifdef VEXDRIFT_PROGRAM
    child_result full = run_child([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(98);
        limit_file_size(30000);
        char* argv[] = {const_cast<char*>(VEXDRIFT_PROGRAM), const_cast<char*>("0"), nullptr};
        execv(argv[0], argv);
        _exit(97);
    });
#else
    child_result full = start_up(dir.path(), {"0"}, [] {}, [] { limit_file_size(30000); });
#endif
    EXPECT_TRUE(full.exited);
    EXPECT_EQ(full.status, 1);
    const std::string failure = "Couldn't finish writing " + cache_a + ".partial/data0: File too large\n";
    ASSERT_GE(full.out.size(), failure.size()) << full.out;
    EXPECT_EQ(full.out.substr(full.out.size() - failure.size()), failure);
    EXPECT_FALSE(fs::exists(dir / cache_a));
    EXPECT_TRUE(snapshot(dir / cache_b) == b_before);

    // With room again the missing movie is made anew, with B, and shown as
    // a fresh start shows it; the partial entry is gone.
    child_result again = start_up(dir.path(), {"0"}, [] { dump_display_frames("frames"); });
    ASSERT_TRUE(again.returned) << again.out;
    EXPECT_EQ(again.out, usage + synthesis_transcript(cache_a, cache_b, false));
    EXPECT_TRUE(read_file(dir / "frames") == frames);
    EXPECT_FALSE(fs::exists(dir / (cache_a + ".partial")));
    EXPECT_EQ(snapshot(dir / cache_a), snapshot(reference / cache_a));
    EXPECT_EQ(snapshot(dir / cache_b), snapshot(reference / cache_b));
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
    });
    EXPECT_TRUE(full.exited);
    EXPECT_EQ(full.status, 1) << full.out;
    EXPECT_NE(full.out.find("Couldn't finish writing " + cache_b + ".partial/data0: File too large\n"), std::string::npos);
    EXPECT_EQ(snapshot(dir / cache_a), snapshot(reference / cache_a));
    EXPECT_FALSE(fs::exists(dir / cache_b));

    // The next start finds B missing and makes both again.
    child_result again = start_up(dir.path(), {"0"});
    ASSERT_TRUE(again.returned) << again.out;
    EXPECT_EQ(again.out, usage + synthesis_transcript(cache_a, cache_b, false));
    EXPECT_EQ(snapshot(dir / cache_a), snapshot(reference / cache_a));
    EXPECT_EQ(snapshot(dir / cache_b), snapshot(reference / cache_b));
}
