// Runs of the presentation on the headless backend with the third movie in
// place, each in a child process (a run ends the process). The child
// reports every frame shown as a line "S <ticks slept> <label>".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "gl.h"
#include "headless.h"
#include "run/present/present.h"
#include "start_up.h"
#include "vexdrift2.h"

namespace {

constexpr int frames = 32;
constexpr long second = 100;  // ticks
constexpr display_word grey_word = 65793;

// Frame k of movie A is grey 1 + k all over, of movie B 101 + k, of the
// inverted movie 201 + k: the labels A<k>, B<k> and C<k>.
frame_table uniform_movie(int first) {
    frame_table table = new display_word*[frames];
    for (int k = 0; k < frames; k++) {
        table[k] = new display_word[16];
        for (int p = 0; p < 16; p++) table[k][p] = static_cast<display_word>(first + k) * grey_word;
    }
    return table;
}

void report_uniform() {
    display_word corner = headless_pixel(80, 2);
    int grey = static_cast<int>(corner & 0xff);
    std::string label = "?";
    if (corner == 0 && headless_pixel(330, 252) == 0xffffff) label = "W";
    else if (corner == grey * grey_word && grey >= 1 && grey < 1 + 3 * 100 && (grey - 1) % 100 < frames)
        label = std::string(1, "ABC"[(grey - 1) / 100]) + std::to_string((grey - 1) % 100);
    printf("S %lld %s\n", headless_elapsed() / 10000, label.c_str());
}

struct shown {
    long ticks;
    char movie;
    int frame;
};

std::vector<shown> shows_of(const std::string& out) {
    std::vector<shown> shows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("S ", 0) != 0) continue;
        std::istringstream fields(line.substr(2));
        shown s;
        std::string label;
        fields >> s.ticks >> label;
        s.movie = label[0];
        s.frame = label.size() > 1 ? std::atoi(label.c_str() + 1) : -1;
        shows.push_back(s);
    }
    return shows;
}

// Movie A shows in both directions; movie B's forward sweeps come from B and
// its backward sweeps from the inverted movie C, frame for frame. Counts the
// frames of each movie shown going backward.
std::string check_sweeps(const std::vector<shown>& shows) {
    int backward_a = 0, backward_c = 0;
    bool in_b = false;
    for (size_t i = 1; i < shows.size(); i++) {
        const shown& s = shows[i];
        const shown& before = shows[i - 1];
        if (s.movie == '?' || s.movie == 'W') {
            ADD_FAILURE() << "not a movie frame at tick " << s.ticks;
            continue;
        }
        bool block_start = s.frame == 0 && before.frame != 1;
        bool backward = !block_start && s.frame < before.frame;
        if (block_start) in_b = s.movie == 'B';
        if (in_b) {
            EXPECT_EQ(s.movie, backward ? 'C' : 'B') << "frame " << s.frame << " at tick " << s.ticks;
            backward_c += s.movie == 'C';
        } else {
            EXPECT_EQ(s.movie, 'A') << "frame " << s.frame << " at tick " << s.ticks;
            backward_a += backward;
        }
    }
    return std::to_string(backward_a) + " A and " + std::to_string(backward_c) + " C backward";
}

child_result run_uniform(const std::vector<std::pair<double, unsigned short>>& keys) {
    return run_child(
        [&] {
            xdim = 4;
            ydim = 4;
            zdim = frames;
            lstimulusa = uniform_movie(1);
            lstimulusb = uniform_movie(101);
            lstimulusb2 = uniform_movie(201);
            for (auto [at, device] : keys) headless_script_event(at, device, 1);
            headless_on_swap(report_uniform);
            run_presentation();
        },
        "1\n");
}

std::string labels(const std::vector<shown>& shows, long from, long to) {
    std::string text;
    for (const shown& s : shows)
        if (s.ticks >= from && s.ticks <= to) text += s.movie + std::to_string(s.frame) + " ";
    return text;
}

}  // namespace

TEST(Vexdrift2Presentation, MovieBGoesForwardFromBAndBackFromItsInversion) {
    child_result r = run_uniform({{95, ESCKEY}});
    EXPECT_EQ(r.status, 0);
    std::vector<shown> shows = shows_of(r.out);
    // A until 30 s and from 60 s, B from 30 s and from 90 s, a frame a tick:
    // 96 whole backward sweeps of 31 frames in A's 59.99 s, 56 in B's 35 s.
    EXPECT_EQ(check_sweeps(shows), "2976 A and 1736 C backward");
    // Around the turns of the first sweeps of B.
    EXPECT_EQ(labels(shows, 30 * second + 29, 30 * second + 34), "B29 B30 B31 C30 C29 C28 ");
    EXPECT_EQ(labels(shows, 30 * second + 60, 30 * second + 64), "C2 C1 C0 B1 B2 ");
    // A new pass begins with movie A, forward.
    EXPECT_EQ(labels(shows, 60 * second - 1, 60 * second + 1), "B23 A0 A1 ");
}

TEST(Vexdrift2Presentation, PauseDuringABackwardSweepResumesIt) {
    // B begins at 30 s with B0, turns at B31 (30.31 s); at 30.40 s C22 shows.
    child_result r = run_uniform({{30.40, F2KEY}, {35, F1KEY}, {36, ESCKEY}});
    EXPECT_EQ(r.status, 0);
    std::vector<shown> shows = shows_of(r.out);
    check_sweeps(shows);
    EXPECT_EQ(labels(shows, 30 * second + 38, 35 * second + 3), "C24 C23 C22 C21 C20 C19 ");
    // Nothing is drawn while paused.
    EXPECT_EQ(labels(shows, 30 * second + 41, 35 * second), "");
}

// The real start-up of vexdrift2 3 followed by the presentation, the block
// clock jumped to movie B early on: every frame on screen is compared in full
// with the display frames of each movie.
TEST(Vexdrift2Presentation, ContrastRunShowsTheInvertedFramesOnTheWayBack) {
    scratch_dir dir;
    child_result r = run_child(
        [&] {
            reset_settings();
            srand(1);
            char program[] = "vexdrift2", experiment[] = "3";
            char* argv[] = {program, experiment};
            start_vexdrift2(2, argv);
            headless_script_clock_jump(0.5, 30);
            headless_script_event(1.5, ESCKEY, 1);
            headless_on_swap([] {
                if (!running) return;  // the waiting screen
                const char* names = "ABC";
                frame_table tables[3] = {lstimulusa, lstimulusb, lstimulusb2};
                std::string label = "?";
                for (int m = 0; m < 3; m++) {
                    const display_word* frame = tables[m][frame_number];
                    bool same = true;
                    for (int j = 0; j < ydim && same; j++)
                        for (int i = 0; i < xdim && same; i++)
                            same = headless_pixel(80 + 2 * i, 2 + 2 * j) == frame[j * xdim + i] &&
                                   headless_pixel(81 + 2 * i, 3 + 2 * j) == frame[j * xdim + i];
                    if (same) label = names[m] + std::to_string(frame_number);
                }
                printf("S %lld %s\n", headless_elapsed() / 10000, label.c_str());
            });
            run_presentation();
        },
        "1\n");
    EXPECT_EQ(r.status, 0);
    std::vector<shown> shows = shows_of(r.out);
    ASSERT_EQ(shows.size(), 150u);
    shows.insert(shows.begin(), shown{0, 'W', -1});
    // A1 .. A31 and A30 .. A13 until the jump; then B0 .. B31, C30 .. C0,
    // B1 .. B31 and C30 .. C24.
    EXPECT_EQ(check_sweeps(shows), "18 A and 38 C backward");
    EXPECT_EQ(labels(shows, 80, 84), "B30 B31 C30 C29 C28 ");
}
