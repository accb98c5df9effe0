/*
 * Tests the program's start-up: reading the command line into the process-wide settings and the
 * two dataset names, refusing invocations and datasets that cannot be shown, and the round trip in
 * which a first start synthesises and stores both movies and a second start loads them. Each case
 * runs in a child process, so settings changed there and exits taken there leave the test process
 * as it was. The tests under VEXDRIFT_PROGRAM run the built executable itself.
 */
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/cache.h"
#include "child.h"
#include "run/start/start.h"
#include "settings.h"
#include "start_up.h"

// The settings string shows how the arguments are parsed. The rings/pinwheels argument fills both
// NRINGS and NPINWHEELS, and contrast becomes 255 on the parameter path. Text is read up to its
// first non-digit, so "3x" gives 3, "word" gives 0, " 2" gives 2 and "2.5x" gives 2.5. A seventh
// argument is ignored. Negative offsets put a second dash into the name, as in "0--5".
TEST(CommandLine, ArgumentsGiveTheSettingsAndNames) {
    const struct {
        std::vector<std::string> args;
        std::string a, b, settings;  // settings: expt rings pinwheels static speed offset1 offset2 contrast
    } cases[] = {
        {{"0"}, "stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0", "0 6 6 0 1 0 0 255"},
        {{"1", "8", "1", "0.5", "10", "20"}, "stima-1-8-1-0.50-10-20", "stimb-1-8-1-0.50-10-20", "1 8 8 1 0.5 10 20 255"},
        {{"2", "4"}, "stima-2-4-0-1.00-0-0", "stimb-2-4-0-1.00-0-0", "2 4 4 0 1 0 0 255"},
        {{"3", "6", "0", "1", "0", "-5"}, "stima-3-6-0-1.00-0--5", "stimb-3-6-0-1.00-0--5", "3 6 6 0 1 0 -5 255"},
        {{"0", "6", "0", "10"}, "stima-0-6-0-10.00-0-0", "stimb-0-6-0-10.00-0-0", "0 6 6 0 10 0 0 255"},
        {{"0", "6", "0", "0.5"}, "stima-0-6-0-0.50-0-0", "stimb-0-6-0-0.50-0-0", "0 6 6 0 0.5 0 0 255"},
        {{"0", "6", "0", "1", "-3", "-4"}, "stima-0-6-0-1.00--3--4", "stimb-0-6-0-1.00--3--4", "0 6 6 0 1 -3 -4 255"},
        {{"1", "8", "1", "0.5", "10", "20", "99"}, "stima-1-8-1-0.50-10-20", "stimb-1-8-1-0.50-10-20",
         "1 8 8 1 0.5 10 20 255"},
        {{"3x"}, "stima-3-6-0-1.00-0-0", "stimb-3-6-0-1.00-0-0", "3 6 6 0 1 0 0 255"},
        {{"0", "word", " 2", "2.5x"}, "stima-0-0-2-2.50-0-0", "stimb-0-0-2-2.50-0-0", "0 0 0 2 2.5 0 0 255"},
        {{"7", "3"}, "stima-7-3-0-1.00-0-0", "stimb-7-3-0-1.00-0-0", "7 3 3 0 1 0 0 255"},
        // Not a digit first: two dataset names, and the settings stay as they were.
        {{"-1", "+2"}, "-1", "+2", "0 6 6 0 0 0 0 0"},
        {{"./stima-0-6-0-1.00-0-0", "./b"}, "./stima-0-6-0-1.00-0-0", "./b", "0 6 6 0 0 0 0 0"},
        {{" 0", "x", "ignored"}, " 0", "x", "0 6 6 0 0 0 0 0"},
    };
    for (const auto& c : cases) {
        // The settings are globals, so each case starts from reset_settings() in its own child
        // rather than from the previous case's values.
        child_result r = run_child([&] {
            reset_settings();
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), "vexdrift");
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            movie_source source = read_command_line(static_cast<int>(argv.size()), argv.data());
            // One line holds the names, the eight settings and whether the names path was chosen,
            // so a single comparison checks them all.
            printf("%s|%s|%d %d %d %d %g %d %d %d|%d", stra, strb, expt_no, NRINGS, NPINWHEELS, STATIC2,
                   static_cast<double>(SPEED), offset1, offset2, contrast, source == movie_source::names);
        });
        // The path depends only on the first character. "-1", "./..." and " 0" all take the names
        // path; SPEED and contrast then keep the reset values 0 and 0.
        bool named = !isdigit(static_cast<unsigned char>(c.args[0][0]));
        EXPECT_TRUE(r.returned);
        EXPECT_EQ(r.out, c.a + "|" + c.b + "|" + c.settings + "|" + (named ? "1" : "0")) << c.args[0];
    }
}

#ifdef VEXDRIFT_PROGRAM
// Every outcome prints the usage text first. With no arguments the program exits 0 after the
// usage. A name of 300 characters is refused whether it is movie A or movie B, and the message
// quotes only its first 40 characters.
TEST(CommandLine, ProgramRefusesWhatItCannotShow) {
    scratch_dir dir;
    const std::string long_name(300, 'n');
    const struct { std::vector<std::string> args; int status; std::string message; } cases[] = {
        {{}, 0, ""},
        {{"-1"}, 1, "A second dataset name (movie B) is needed after -1\n"},
        {{"nameA", "nameB"}, 1, "Dataset nameA does not exist\n"},
        {{long_name, "b"}, 1, "Dataset name longer than 255 characters: " + long_name.substr(0, 40) + "...\n"},
        {{"a", long_name}, 1, "Dataset name longer than 255 characters: " + long_name.substr(0, 40) + "...\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), VEXDRIFT_PROGRAM);
        // Runs inside the scratch directory, so the emptiness check after the loop sees anything
        // the program stored.
        child_result r = run_program(argv, dir.path());
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out, usage + c.message);
    }
    // Nothing was synthesised or stored.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
#endif

TEST(StartUp, SynthesisTranscriptThenLoadingGivesTheSameFrames) {
    scratch_dir dir;
    const struct { std::vector<std::string> args; std::string a, b; bool contrast; } cases[] = {
        {{"0"}, "stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0", false},
        {{"3", "6", "1", "1", "40", "30"}, "stima-3-6-1-1.00-40-30", "stimb-3-6-1-1.00-40-30", true},
    };
    for (const auto& c : cases) {
        // The directory starts empty, so this start synthesises and stores both movies.
        child_result made = start_up(dir.path(), c.args, [] { dump_display_frames("made.frames"); });
        ASSERT_TRUE(made.returned);
        EXPECT_EQ(made.out, usage + synthesis_transcript(c.a, c.b, c.contrast));
        EXPECT_EQ(read_file(dir / c.a + "/descriptor"),
                  "(_data_files 32)\n(_channels 1)\n(_dimensions 250 250)\n(_data_type unsigned_1 )");

        // The same arguments in the same directory now find the stored datasets and load them,
        // with no synthesis.
        child_result loaded = start_up(dir.path(), c.args, [] { dump_display_frames("loaded.frames"); });
        ASSERT_TRUE(loaded.returned);
        EXPECT_EQ(loaded.out, usage + loading_transcript(c.a, c.b));
        std::string made_frames = read_file(dir / "made.frames");
        // The expected size is 2 tables × 32 frames × 250 × 250 words × 4 bytes, or 16,000,000
        // bytes.
        EXPECT_EQ(made_frames.size(), 2u * 32 * 250 * 250 * 4);
        // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print both 16 MB
        // strings on a failure.
        EXPECT_TRUE(made_frames == read_file(dir / "loaded.frames"));
    }
    // The second name path start loads the same datasets by name.
    child_result named = start_up(dir.path(), {"stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"},
                                  [] { dump_display_frames("named.frames"); });
    ASSERT_TRUE(named.returned);
    EXPECT_EQ(named.out, usage + loading_transcript("stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"));
}

// Only movie A exists, as a 4x3 dataset of 2 frames. The parameter path does not load it alone: it
// synthesises both movies, and A's data31 comes back at 250 × 250 = 62500 bytes.
TEST(StartUp, MovieAOnlyIsMadeAgainTogetherWithB) {
    scratch_dir dir;
    make_dataset(dir / "stima-2-6-0-1.00-0-0", 4, 3, 2);
    child_result r = start_up(dir.path(), {"2"});
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.out, usage + synthesis_transcript("stima-2-6-0-1.00-0-0", "stimb-2-6-0-1.00-0-0", false));
    EXPECT_EQ(read_file(dir / "stima-2-6-0-1.00-0-0/data31").size(), 62500u);
    EXPECT_EQ(read_file(dir / "stimb-2-6-0-1.00-0-0/data0").size(), 62500u);
}

// Every case must exit with status 1. Only the end of the output is compared, because the usage
// text and any "Reading" lines come before the message.
TEST(StartUp, DatasetsThatCannotBeShownAreRefused) {
    const struct {
        std::string what;
        std::function<void(const scratch_dir&)> prepare;
        std::string message;  // the last line printed
    } cases[] = {
        {"plain file", [](const scratch_dir& d) { write_file(d / "a", "x"); make_dataset(d / "b", 4, 3, 2); },
         "a is not a dataset directory\n"},
        {"no columns", [](const scratch_dir& d) { make_dataset(d / "a", 0, 3, 2); make_dataset(d / "b", 0, 3, 2); },
         "Dataset a cannot be shown: 0x3 2 frames\n"},
        {"one frame",
         [](const scratch_dir& d) {
             make_dataset(d / "a", 4, 3, 2);
             // A descriptor that gives _data_sets rather than _data_files is read as 0 frames, and
             // so it is refused.
             make_dataset(d / "b", 4, 3, 1, 9, "(_data_sets 1)\n(_dimensions 3 4)\n(_data_type unsigned_1 )");
         },
         "Dataset b cannot be shown: 4x3 0 frames\n"},
        {"absurd size",
         [](const scratch_dir& d) {
             make_dataset(d / "a", 4, 3, 2, 9, "(_data_files 2)\n(_dimensions 1000000000 1000000000)\n");
             make_dataset(d / "b", 4, 3, 2);
         },
         "Dataset a cannot be shown: 1000000000x1000000000 2 frames\n"},
        {"absurd in every dimension",
         [](const scratch_dir& d) {
             make_dataset(d / "a", 4, 3, 2);
             // Every dimension is near the top of the int range, so the size check must hold when
             // their product is far too large for an int.
             make_dataset(d / "b", 4, 3, 2, 9, "(_data_files 2000000000)\n(_dimensions 2000000000 2000000000)\n");
         },
         "Dataset b cannot be shown: 2000000000x2000000000 2000000000 frames\n"},
        {"negative rows",
         [](const scratch_dir& d) {
             make_dataset(d / "a", 4, 3, 2);
             // The descriptor lists rows before columns, so "-3 4" becomes xdim 4 and ydim -3,
             // printed as "4x-3".
             make_dataset(d / "b", 4, 3, 2, 9, "(_data_files 2)\n(_dimensions -3 4)\n");
         },
         "Dataset b cannot be shown: 4x-3 2 frames\n"},
        {"sizes differ", [](const scratch_dir& d) { make_dataset(d / "a", 4, 3, 2); make_dataset(d / "b", 5, 3, 2); },
         "Datasets a (4x3 2 frames) and b (5x3 2 frames) differ in size\n"},
        {"short frame",
         [](const scratch_dir& d) {
             make_dataset(d / "a", 4, 3, 2);
             make_dataset(d / "b", 4, 3, 2);
             // Frame 1 is 5 bytes instead of 4 × 3 = 12. The case checks only the exit status, not
             // any message.
             write_file(d / "b/data1", "12345");
         },
         ""},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        c.prepare(dir);
        child_result r = start_up(dir.path(), {"a", "b"});
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
        if (!c.message.empty()) {
            ASSERT_GE(r.out.size(), c.message.size()) << c.what;
            EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << c.what;
        }
    }

    // The same checks guard the cache entries of the parameter path, where
    // an entry that fails them is moved aside and both are made again.
    scratch_dir dir;
    // These names match what arguments "0" produce, so the entries act as a cache rather than
    // being named on the command line.
    make_dataset(dir / "stima-0-6-0-1.00-0-0", 4, 3, 2);
    make_dataset(dir / "stimb-0-6-0-1.00-0-0", 4, 3, 1, 9, "(_data_sets 1)\n(_dimensions 3 4)\n");
    child_result r = start_up(dir.path(), {"0"});
    // The run returns normally: the entry that failed the checks is not fatal on this path.
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.out, usage + "Reading stima-0-6-0-1.00-0-0: 4x3 2 frames  1 bytes/pixel\n"
                             "Reading stimb-0-6-0-1.00-0-0: 4x3 0 frames  1 bytes/pixel\n" +
                         synthesis_transcript("stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0", false));
    // The broken B entry is kept under a ".damaged" suffix rather than deleted, and fresh datasets
    // take its name.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "stimb-0-6-0-1.00-0-0.damaged"));
}

TEST(StartUp, SmallDatasetsLoadAndPack) {
    scratch_dir dir;
    make_dataset(dir / "a", 8, 7, 2, 7);
    make_dataset(dir / "b", 8, 7, 2, 200);
    // The frames are 8 columns wide, so a pixel's index is row × 8 + column.
    child_result r = start_up(dir.path(), {"a", "b"}, [] {
        // Row 0 column 0 and row 6 column 3 lie outside the fixation square
        // (rows 0 to 5, columns 1 to 6), row 3 column 4 inside it.
        printf("|%d %d %d %u %u %u", xdim, ydim, zdim, lstimulusa[1][0], lstimulusb[0][6 * 8 + 3],
               lstimulusb[1][3 * 8 + 4]);
    });
    ASSERT_TRUE(r.returned);
    // 460551 is 7 × 65793, the level 7 repeated in three bytes, and 13158600 is 200 × 65793. The
    // pixel inside the fixation square reads 0.
    EXPECT_EQ(r.out, usage + loading_transcript("a", "b", 8, 7, 2) + "|8 7 2 460551 13158600 0");
}
