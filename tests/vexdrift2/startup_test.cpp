// Whole start-ups of vexdrift2, each in a child process from the settings
// and the generator of a fresh process, up to the hand-over to the
// presentation.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "start_up.h"
#include "vexdrift2.h"

namespace {

// Runs the start-up in a child. The child exits with 98 if it cannot enter dir. reset_settings and
// srand(1) give every child the same settings and generator state, which the hash comparison
// across starts relies on. The program name is prepended as argv[0], so {"3"} gives argc 2. argv
// points into the strings of args, which stay unchanged while start_vexdrift2 runs. after runs
// once start_vexdrift2 returns, to print results that follow the console output.
child_result start_vexdrift2_in(const std::string& dir, std::vector<std::string> args,
                                const std::function<void()>& after = [] {}) {
    return run_child([&] {
        if (chdir(dir.c_str()) != 0) _exit(98);
        reset_settings();
        srand(1);
        args.insert(args.begin(), "vexdrift2");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        start_vexdrift2(static_cast<int>(argv.size()), argv.data());
        after();
    });
}

// The console output of vexdrift2's synthesis: vexdrift's without the
// storing, and in the contrast experiment the dots of the inversion.
std::string synthesis_transcript(bool contrast_experiment) {
    // Builds the expected console output in order, with dots after the second and third headers.
    // The contrast experiment adds its "Doing EXPERIMENT 3" line with dots and a second trailing
    // dots line.
    std::string text = "Generating stimulus [1]\nGenerating stimulus [2]\n" + dots + "Generating stimulus [3]\n" +
                       dots + "\n";
    if (contrast_experiment) text += "Doing EXPERIMENT 3\n" + dots;
    text += dots + "\n";
    if (contrast_experiment) text += dots + "\n";
    return text;
}

// Entry order from directory_iterator is unspecified, so callers only test the list for emptiness.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// 64-bit FNV-1a: each byte is XORed in, then the hash is multiplied by the prime, with unsigned
// wrap-around. The loops use the global zdim, ydim and xdim, so this is valid only after start-up
// has set them.
std::uint64_t fnv1a(sequence<unsigned char> movie) {
    std::uint64_t hash = 14695981039346656037ull;
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) hash = (hash ^ movie[z][y][x]) * 1099511628211ull;
    return hash;
}

// The leading '|' lets the test split the console output from the hashes; %016llx keeps every hash
// 16 hex digits wide.
void print_hashes() {
    printf("|%016llx %016llx %016llx", static_cast<unsigned long long>(fnv1a(stimulusa)),
           static_cast<unsigned long long>(fnv1a(stimulusb)), static_cast<unsigned long long>(fnv1a(stimulusb2)));
}

// Columns and rows 122 to 127, a 6-by-6 block, where every frame table must hold black.
bool in_fixation_square(int i, int j) { return i >= 122 && i <= 127 && j >= 122 && j <= 127; }

// Checks, in the child, the third movie and the three frame tables against
// movie B and the aperture, and prints one count per fault.
void check_third_movie() {
    // Every counter should end at 0 except inside, which counts aperture pixels over all frames.
    long inverted_wrong = 0, outside_not_black = 0, inside = 0, packing_wrong = 0, fixation_not_black = 0,
         order_wrong = 0;
    // Words per frame; the order checks use it to require that consecutive frames sit back to back
    // in memory.
    size_t words = static_cast<size_t>(xdim) * ydim;
    for (int z = 0; z < zdim; z++) {
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) {
                unsigned char b = stimulusb[z][y][x], b2 = stimulusb2[z][y][x];
                // Inside the aperture the third movie must be the byte inverse of B (40 gives
                // 215); outside it must be 0.
                if (disc[y][x] > 0.0f) {
                    inside++;
                    inverted_wrong += b2 != 255 - b;
                } else {
                    outside_not_black += b2 != 0;
                }
                // Row-major index of (x, y) within a frame's words.
                size_t w = static_cast<size_t>(y) * xdim + x;
                const display_word packed[3] = {lstimulusa[z][w], lstimulusb[z][w], lstimulusb2[z][w]};
                const unsigned char levels[3] = {stimulusa[z][y][x], b, b2};
                // Outside the fixation square each word must be the level times 65793 (0x010101),
                // which copies the byte into three bytes: level 200 packs to 0xC8C8C8.
                for (int m = 0; m < 3; m++) {
                    if (in_fixation_square(x, y)) fixation_not_black += packed[m] != 0;
                    else packing_wrong += packed[m] != levels[m] * 65793u;
                }
            }
        // Movie A's frames on their own, then those of B and the inverted
        // movie taking turns, frame by frame.
        order_wrong += lstimulusb2[z] != lstimulusb[z] + words;
        // Frame 0 of A and of B have no predecessor to follow. From frame 1 on, A's frames are
        // consecutive and B frame z follows inverted frame z-1, so memory holds B0 C0 B1 C1 and so
        // on.
        if (z > 0) {
            order_wrong += lstimulusa[z] != lstimulusa[z - 1] + words;
            order_wrong += lstimulusb[z] != lstimulusb2[z - 1] + words;
        }
    }
    // Printed after '|' so that after_bar can compare the counts as one string.
    printf("|inverted wrong %ld, outside not black %ld, inside %ld, packing wrong %ld, fixation not black %ld, "
           "order wrong %ld",
           inverted_wrong, outside_not_black, inside, packing_wrong, fixation_not_black, order_wrong);
}

// An output without '|' makes substr throw std::out_of_range, which fails the test.
std::string after_bar(const std::string& out) { return out.substr(out.find('|')); }

}  // namespace

// Three argument lists, each started twice in the same empty directory. Both starts must print the
// same transcript, leave the directory empty and produce identical movie hashes. Only a first
// argument of "3" selects the contrast transcript.
TEST(Vexdrift2StartUp, EveryStartSynthesisesAfreshAndLeavesNothingOnDisk) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"3"}, {"0", "4"}, {"2", "6", "1"}}) {
        SCOPED_TRACE(args[0]);
        scratch_dir dir;
        bool contrast_experiment = args[0] == "3";
        std::string hashes;
        for (int start = 0; start < 2; start++) {
            child_result r = start_vexdrift2_in(dir.path(), args, print_hashes);
            ASSERT_TRUE(r.returned);
            // The part before '|' is the whole console output, which must be the usage text
            // followed by the synthesis transcript.
            EXPECT_EQ(r.out.substr(0, r.out.find('|')), usage + synthesis_transcript(contrast_experiment));
            EXPECT_TRUE(entries(dir.path()).empty()) << "start " << start;
            // The first start's hashes are the reference for the second start.
            if (start == 0) hashes = after_bar(r.out);
            else EXPECT_EQ(after_bar(r.out), hashes) << "the same movies on every start";
        }
    }
}

TEST(Vexdrift2StartUp, ContrastExperimentInvertsMovieBInsideTheAperture) {
    scratch_dir dir;
    child_result r = start_vexdrift2_in(dir.path(), {"3", "6", "0", "1", "40", "30"}, check_third_movie);
    ASSERT_TRUE(r.returned);
    // 49,983 pixels of the blurred aperture lie above 0 (the disc and the
    // faint ring the blur adds around it), in each of 32 frames.
    EXPECT_EQ(after_bar(r.out),
              "|inverted wrong 0, outside not black 0, inside 1599456, packing wrong 0, fixation not black 0, "
              "order wrong 0");
}

// For each experiment other than 3, every word of every frame of the third table must be 0.
TEST(Vexdrift2StartUp, OtherExperimentsLeaveTheThirdMovieBlack) {
    for (const char* experiment : {"0", "1", "2", "7"}) {
        SCOPED_TRACE(experiment);
        scratch_dir dir;
        child_result r = start_vexdrift2_in(dir.path(), {experiment}, [] {
            long lit = 0;
            for (int z = 0; z < zdim; z++)
                for (size_t w = 0; w < static_cast<size_t>(xdim) * ydim; w++) lit += lstimulusb2[z][w] != 0;
            printf("|%ld lit", lit);
        });
        ASSERT_TRUE(r.returned);
        EXPECT_EQ(after_bar(r.out), "|0 lit");
    }
}

// With no arguments the program prints only the usage text and exits 0. Each dataset-like argument
// list exits 1 with a refusal naming its first argument. In every case nothing is written.
TEST(Vexdrift2StartUp, RefusesDatasetNamesAndEndsQuietlyWithoutArguments) {
    const std::string refusal = "vexdrift2 reads no datasets: start it with an experiment number, not ";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string after_usage;
    } cases[] = {
        {{}, 0, ""},
        {{"stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"}, 1, refusal + "stima-0-6-0-1.00-0-0\n"},
        {{"-1", "+2"}, 1, refusal + "-1\n"},
        {{"./only-one"}, 1, refusal + "./only-one\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        scratch_dir dir;
        child_result r = start_vexdrift2_in(dir.path(), c.args);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, usage + c.after_usage);
        EXPECT_TRUE(entries(dir.path()).empty());
    }
}
