// Whole runs of the presentation on the headless backend, each in a child
// process (a run ends the process). The child reports every frame shown as
// a line "S <ticks slept> <label>", read off the front buffer: frame k of
// movie A is grey 1 + k, frame k of movie B grey 101 + k, so the label is
// A<k>, B<k>, or W for the waiting screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "config.h"
#include "gl.h"
#include "headless.h"
#include "run/options/options.h"
#include "run/present/display_check.h"
#include "run/present/present.h"

namespace {

constexpr int frames = 32;
constexpr std::uint32_t grey_word = 65793;

// Frame tables of a movie whose frame k is grey level first + k all over.
frame_table uniform_movie(int columns, int rows, int first) {
    frame_table table = new display_word*[frames];
    for (int k = 0; k < frames; k++) {
        table[k] = new display_word[static_cast<size_t>(columns) * rows];
        for (int p = 0; p < columns * rows; p++) table[k][p] = static_cast<display_word>(first + k) * grey_word;
    }
    return table;
}

void report_shown() {
    std::uint32_t corner = headless_pixel(80, 2);
    int grey = static_cast<int>(corner & 0xff);
    char label[16];
    if (corner == 0 && headless_pixel(330, 252) == 0xffffff) snprintf(label, sizeof label, "W");
    else if (corner != grey * grey_word) snprintf(label, sizeof label, "?%08x", corner);
    else if (grey >= 1 && grey < 1 + frames) snprintf(label, sizeof label, "A%d", grey - 1);
    else if (grey >= 101 && grey < 101 + frames) snprintf(label, sizeof label, "B%d", grey - 101);
    else if (grey >= 201 && grey < 201 + frames) snprintf(label, sizeof label, "C%d", grey - 201);
    else snprintf(label, sizeof label, "?%08x", corner);
    printf("S %lld %s\n", headless_elapsed() / 10000, label);
}

struct scripted_event {
    double at;
    unsigned short device;
    short value;
};

struct run_case {
    run_case(const char* n, std::vector<scripted_event> e = {}, long us = 0, double at = -1, double by = 0)
        : name(n), events(std::move(e)), clock_us(us), jump_at(at), jump_by(by) {}
    const char* name;
    std::vector<scripted_event> events;
    long clock_us;           // microseconds of the clock at the start
    double jump_at, jump_by;  // a clock jump, when jump_at >= 0
    std::string input = "17\n";
    bool third_movie = false;  // vexdrift2's inverted movie B, grey 201 + k
};

struct shown {
    long ticks;
    std::string label;
};

struct run_result {
    child_result child;
    std::vector<shown> shows;
    std::string console;  // everything but the shown lines
};

run_result run(const run_case& c) {
    run_result r;
    r.child = run_child(
        [&] {
            xdim = 4;
            ydim = 4;
            zdim = frames;
            lstimulusa = uniform_movie(xdim, ydim, 1);
            lstimulusb = uniform_movie(xdim, ydim, 101);
            if (c.third_movie) lstimulusb2 = uniform_movie(xdim, ydim, 201);
            headless_set_clock(1000, c.clock_us);
            for (const scripted_event& e : c.events) headless_script_event(e.at, e.device, e.value);
            if (c.jump_at >= 0) headless_script_clock_jump(c.jump_at, c.jump_by);
            headless_on_swap(report_shown);
            run_presentation();
        },
        c.input);
    std::istringstream lines(r.child.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("S ", 0) == 0) {
            std::istringstream fields(line.substr(2));
            shown s;
            fields >> s.ticks >> s.label;
            r.shows.push_back(s);
        } else {
            r.console += line + "\n";
        }
    }
    return r;
}

// The labels shown from tick `from` on, `n` of them, joined by blanks.
std::string labels_from(const run_result& r, long from, int n) {
    std::string text;
    for (const shown& s : r.shows)
        if (s.ticks >= from && n-- > 0) text += s.label + " ";
    return text;
}

// The tick of the first show with that label at or after `from` ticks; -1
// when there is none.
long first_show(const run_result& r, const std::string& label, long from = 0) {
    for (const shown& s : r.shows)
        if (s.ticks >= from && s.label == label) return s.ticks;
    return -1;
}

// Every show after the waiting screen is a movie frame; within a block the
// frames go 1 step at a time and turn only at 0 and 31; every block but the
// first starts at frame 0. Returns the ticks at which blocks began, with
// their movie letter.
std::vector<std::pair<long, char>> check_frame_order(const run_result& r) {
    std::vector<std::pair<long, char>> blocks;
    EXPECT_FALSE(r.shows.empty());
    if (r.shows.empty()) return blocks;
    EXPECT_EQ(r.shows[0].label, "W");
    char movie = 0;
    int frame = 0, step = 1;
    for (size_t i = 1; i < r.shows.size(); i++) {
        const shown& s = r.shows[i];
        if (s.label.empty() || (s.label[0] != 'A' && s.label[0] != 'B')) {
            ADD_FAILURE() << "not a movie frame at tick " << s.ticks << ": " << s.label;
            return blocks;
        }
        int k = std::atoi(s.label.c_str() + 1);
        if (s.label[0] != movie || (k == 0 && frame != 1)) {
            // A new block: from frame 0, except the first block of the run.
            EXPECT_EQ(k, blocks.empty() ? 1 : 0) << "block start at tick " << s.ticks;
            blocks.push_back({s.ticks, s.label[0]});
            movie = s.label[0];
            frame = k;
            step = 1;
            continue;
        }
        if (frame + step < 0 || frame + step >= frames) step = -step;
        EXPECT_EQ(k, frame + step) << "after frame " << frame << " at tick " << s.ticks;
        frame = k;
    }
    return blocks;
}

constexpr long second = 100;  // ticks

TEST(Presentation, AnUndisturbedRunPlaysFivePassesOfThirtySecondBlocks) {
    run_result r = run({"plain"});
    EXPECT_TRUE(r.child.exited);
    EXPECT_EQ(r.child.status, 0);
    EXPECT_EQ(r.console, "Type a number\n");
    ASSERT_GE(r.shows.size(), 64u);
    // The first 63 steps: the whole ping-pong period and one step more.
    std::string first;
    for (size_t i = 1; i <= 63; i++) first += r.shows[i].label + " ";
    std::string expected;
    for (int k = 1; k <= 31; k++) expected += "A" + std::to_string(k) + " ";
    for (int k = 30; k >= 0; k--) expected += "A" + std::to_string(k) + " ";
    expected += "A1 ";
    EXPECT_EQ(first, expected);

    auto blocks = check_frame_order(r);
    std::vector<std::pair<long, char>> expected_blocks;
    for (int pass = 0; pass < 5; pass++) {
        expected_blocks.push_back({pass * 60 * second + (pass ? 0 : 1), 'A'});
        expected_blocks.push_back({(pass * 60 + 30) * second, 'B'});
    }
    EXPECT_EQ(blocks, expected_blocks);
    // The step at 300 s ends the run without drawing.
    EXPECT_EQ(r.shows.back().ticks, 300 * second - 1);
    EXPECT_EQ(r.shows.size(), static_cast<size_t>(300 * second));
}

// Cases that differ from the undisturbed run only by when blocks begin and
// when the run ends.
struct schedule_case {
    run_case run;
    std::vector<std::pair<double, char>> blocks;  // seconds slept when each block begins
    double last_show;                             // seconds slept at the last frame shown
};

std::vector<std::pair<double, char>> every_minute_from(double a, double b, int passes) {
    std::vector<std::pair<double, char>> blocks;
    for (int p = 0; p < passes; p++) {
        blocks.push_back({a + 60 * p, 'A'});
        blocks.push_back({b + 60 * p, 'B'});
    }
    return blocks;
}

std::vector<std::pair<double, char>> concat(std::vector<std::pair<double, char>> a,
                                            const std::vector<std::pair<double, char>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Presentation, BlockScheduleFollowsTheWholeSecondsOfTheClock) {
    const std::vector<schedule_case> cases = {
        // Whole seconds only: started 0.9 s into a second, A lasts 29.1 s.
        {{"late in the second", {}, 900000}, concat({{0.01, 'A'}}, concat({{29.1, 'B'}}, every_minute_from(59.1, 89.1, 4))),
         299.09},
        // Mouse buttons, and a device never queued, change nothing.
        {{"mouse",
          {{3, LEFTMOUSE, 1}, {3.2, LEFTMOUSE, 0}, {31, RIGHTMOUSE, 1}, {31.5, RIGHTMOUSE, 0}, {70, 20, 1}}},
         concat({{0.01, 'A'}}, concat({{30, 'B'}}, every_minute_from(60, 90, 4))),
         299.99},
        // F2 at 20 s, F1 10 s later: A for 30 s more, then B.
        {{"pause during A", {{20, F2KEY, 1}, {20.05, F2KEY, 0}, {30, F1KEY, 1}, {30.05, F1KEY, 0}}},
         concat({{0.01, 'A'}}, concat({{60, 'B'}}, every_minute_from(90, 120, 4))),
         329.99},
        // F1 during B restarts the block clock: B until 60 s after it.
        {{"restart during B", {{45, F1KEY, 1}}},
         concat({{0.01, 'A'}}, concat({{30, 'B'}}, every_minute_from(105, 135, 4))),
         344.99},
        // A key release acts like a press: F1 released at 15 s restarts again.
        {{"F1 release", {{10, F1KEY, 1}, {15, F1KEY, 0}}},
         concat({{0.01, 'A'}}, concat({{45, 'B'}}, every_minute_from(75, 105, 4))),
         314.99},
        // So does a release of F2, and of F1 after it.
        {{"F2 and F1 releases", {{10, F2KEY, 0}, {20, F1KEY, 0}}},
         concat({{0.01, 'A'}}, concat({{50, 'B'}}, every_minute_from(80, 110, 4))),
         319.99},
        // A clock jump of a whole pass during A: B is skipped, a pass counted.
        {{"clock jump", {}, 0, 5, 60},
         concat({{0.01, 'A'}}, concat({{5, 'A'}, {35, 'B'}}, every_minute_from(65, 95, 3))),
         244.99},
        // Keys typed before the start: F2 pauses after the first frame, F1
        // (at 50 s) resumes with a fresh block clock.
        {{"early pause", {{0, F2KEY, 1}, {50, F1KEY, 1}}},
         concat({{0.01, 'A'}}, concat({{80, 'B'}}, every_minute_from(110, 140, 4))),
         349.99},
    };
    for (const schedule_case& c : cases) {
        SCOPED_TRACE(c.run.name);
        run_result r = run(c.run);
        EXPECT_TRUE(r.child.exited);
        EXPECT_EQ(r.child.status, 0);
        auto blocks = check_frame_order(r);
        std::vector<std::pair<long, char>> expected;
        for (auto [at, movie] : c.blocks) expected.push_back({std::lround(at * second), movie});
        EXPECT_EQ(blocks, expected);
        ASSERT_FALSE(r.shows.empty());
        EXPECT_EQ(r.shows.back().ticks, std::lround(c.last_show * second));
    }
}

TEST(Presentation, PauseStopsDrawingAndResumeContinuesTheFrameOrder) {
    // The keys act alike when pressed (1) and when released (0).
    for (short value : {1, 0}) {
        SCOPED_TRACE(value ? "presses" : "releases");
        run_result r = run({"pause", {{20, F2KEY, value}, {30, F1KEY, value}}});
        long paused_at = 20 * second;
        bool seen_pause = false;
        for (size_t i = 1; i < r.shows.size(); i++)
            if (r.shows[i - 1].ticks == paused_at) {
                seen_pause = true;
                EXPECT_EQ(r.shows[i].ticks, 30 * second + 1) << "nothing is drawn while paused";
            }
        EXPECT_TRUE(seen_pause);
        check_frame_order(r);  // the frame after the pause follows the one before it
    }
}

TEST(Presentation, AThirdMovieShowsTheBackwardSweepsOfMovieBOnly) {
    run_case c{"third movie", {{30.4, F2KEY, 1}, {30.5, F1KEY, 1}, {100, ESCKEY, 1}}};
    c.third_movie = true;
    run_result r = run(c);
    EXPECT_EQ(r.child.status, 0);
    auto sweep = [](char movie, int from, int to) {
        std::string text;
        for (int k = from; k != to; k += from < to ? 1 : -1) text += movie + std::to_string(k) + " ";
        return text + movie + std::to_string(to) + " ";
    };
    // Movie A: both ways from A.
    EXPECT_EQ(labels_from(r, 1, 63), sweep('A', 1, 31) + sweep('A', 30, 0) + "A1 ");
    // Movie B: forward from B, backward from the third movie, from frame 0.
    EXPECT_EQ(labels_from(r, 30 * second, 64), sweep('B', 0, 31) + sweep('C', 30, 0) + "B1 ");
    // Paused at 30.4 s in the backward sweep (frame 22), it goes on
    // backward from the third movie.
    EXPECT_EQ(labels_from(r, 3039, 3), "C23 C22 C21 ");
    EXPECT_EQ(labels_from(r, 3041, 1), "C21 ");
    // And A after B (F1 restarted the block clock at 30.5 s) is A again,
    // both ways.
    EXPECT_EQ(labels_from(r, 90 * second, 64), sweep('A', 0, 31) + sweep('A', 30, 0) + "A1 ");
}

TEST(Presentation, EscapeEndsTheRunOnPressOrReleaseAndEarlyKeysWaitForTheStart) {
    const struct {
        run_case run;
        std::vector<std::string> shows;
        long last_tick;
    } cases[] = {
        {{"escape typed before the start", {{0, ESCKEY, 1}}}, {"W", "A1"}, 1},
        {{"keys handled one per pass", {{0, F1KEY, 1}, {0, RIGHTMOUSE, 1}, {0, ESCKEY, 1}}}, {"W", "A1", "A2", "A3"}, 3},
        {{"escape release", {{7.001, ESCKEY, 0}}}, {}, 701},
        {{"escape while paused", {{5, F2KEY, 1}, {9, ESCKEY, 1}}}, {}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run.name);
        run_result r = run(c.run);
        EXPECT_TRUE(r.child.exited);
        EXPECT_EQ(r.child.status, 0);
        ASSERT_FALSE(r.shows.empty());
        EXPECT_EQ(r.shows.back().ticks, c.last_tick);
        if (!c.shows.empty()) {
            std::vector<std::string> labels;
            for (const shown& s : r.shows) labels.push_back(s.label);
            EXPECT_EQ(labels, c.shows);
        }
    }
}

TEST(Presentation, AnyConsoleInputButBlanksStartsTheRun) {
    for (const char* input : {"42\n", "\n\n  \n7\n", "", "not a number\n", "-3"}) {
        SCOPED_TRACE(std::string("input \"") + input + "\"");
        run_case c{"console", {{0.5, ESCKEY, 1}}};
        c.input = input;
        run_result r = run(c);
        EXPECT_EQ(r.child.status, 0);
        EXPECT_EQ(r.console, "Type a number\n");
        EXPECT_EQ(first_show(r, "A1"), 1);
    }
}

}  // namespace

namespace {

TEST(Presentation, CallsThePlatformInOrderFromSetUpToTheFirstFrame) {
    child_result r = run_child(
        [] {
            xdim = 4;
            ydim = 4;
            zdim = frames;
            lstimulusa = uniform_movie(xdim, ydim, 1);
            lstimulusb = uniform_movie(xdim, ydim, 101);
            headless_script_event(0, ESCKEY, 1);
            headless_on_swap(report_shown);
            headless_trace(100);
            run_presentation();
        },
        "5\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "prefposition 144 802 472 976\n"
              "prefsize 660 505\n"
              "foreground\n"
              "winopen quorvel\n"
              "RGBmode\n"
              "doublebuffer\n"
              "gconfig\n"
              "subpixel 1\n"
              "linesmooth 1\n"
              "ortho2 -326.73267 326.73267 -250 250\n"
              "qdevice 103\n"
              "qdevice 101\n"
              "qdevice 7\n"
              "qdevice 146\n"
              "qdevice 147\n"
              "RGBcolor 0 0 0\n"
              "clear\n"
              "RGBcolor 255 255 255\n"
              "bgnpolygon\n"
              "v2d -6.25 -6.25\n"
              "v2d 6.25 -6.25\n"
              "v2d 6.25 6.25\n"
              "v2d -6.25 6.25\n"
              "v2d -6.25 -6.25\n"
              "endpolygon\n"
              "swapbuffers\n"
              "S 0 W\n"
              "Type a number\n"
              "read_clock\n"
              "RGBcolor 0 0 0\n"
              "clear\n"
              "sginap 1\n"
              "read_clock\n"
              "rectzoom 2 2\n"
              "lrectwrite 80 2 83 5\n"
              "swapbuffers\n"
              "S 1 A1\n"
              "qtest\n"
              "qread 7\n");
}

// A 250 x 250 frame whose every pixel differs from its mirror images, with
// the fixation square (rows and columns 122 to 127) black.
std::uint32_t patterned(int i, int j) {
    if (i >= 122 && i <= 127 && j >= 122 && j <= 127) return 0;
    return static_cast<std::uint32_t>(1 + (i + 3 * j) % 251) * grey_word;
}

int swaps_seen = 0;

// Checks every window pixel of the first two frames shown: the waiting
// screen, then frame 1 of movie A, magnified 2 x 2 with row 0 at the bottom
// and its lower-left pixel at (80, 2). Prints one line per frame.
void check_window() {
    int wrong = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < 505; y++)
        for (int x = 0; x < 660; x++) {
            std::uint32_t expected = 0;
            if (swaps_seen == 0) {
                if (x >= 324 && x <= 335 && y >= 246 && y <= 258) expected = 0xffffff;
            } else if (x >= 80 && x < 580 && y >= 2 && y < 502) {
                expected = patterned((x - 80) / 2, (y - 2) / 2);
            }
            if (headless_pixel(x, y) != expected && wrong++ == 0) {
                first_x = x;
                first_y = y;
            }
        }
    printf("frame %d: %d wrong, first at %d,%d\n", swaps_seen, wrong, first_x, first_y);
    if (swaps_seen++ == 1) {
        // The fixation square of the frame: window x 324..335, y 246..257.
        int black = 0;
        for (int y = 245; y <= 258; y++)
            for (int x = 323; x <= 336; x++) black += headless_pixel(x, y) == 0;
        printf("black around the centre: %d\n", black);
    }
}

TEST(Presentation, ShowsTheFrameMagnifiedAroundTheFixationMarkOfTheWaitingScreen) {
    child_result r = run_child(
        [] {
            xdim = 250;
            ydim = 250;
            zdim = 2;
            lstimulusa = new display_word*[2];
            lstimulusb = lstimulusa;
            for (int k = 0; k < 2; k++) {
                lstimulusa[k] = new display_word[250 * 250];
                for (int j = 0; j < 250; j++)
                    for (int i = 0; i < 250; i++) lstimulusa[k][j * 250 + i] = k ? patterned(i, j) : 0;
            }
            headless_script_event(0, ESCKEY, 1);
            headless_on_swap(check_window);
            run_presentation();
        },
        "1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "frame 0: 0 wrong, first at -1,-1\n"
              "Type a number\n"
              "frame 1: 0 wrong, first at -1,-1\n"
              "black around the centre: 144\n");
}

}  // namespace

namespace {

// The photodiode patch as the headless window shows it: which screen
// corner holds a white square of the patch's side, read at its inner
// pixel and just past it, on every swap.
struct patch_case {
    const char* name;
    int corner;
    const char* mirror;
    bool left, top;  // where the square must be on the screen itself
};

constexpr int patch_side = 12;

bool lit_at(bool left, bool top) {
    int w = 0, h = 0;
    headless_shown_size(&w, &h);
    int x = left ? patch_side - 1 : w - patch_side, y = top ? h - patch_side : patch_side - 1;
    int past_x = left ? patch_side : w - patch_side - 1;
    return headless_pixel(x, y) == 0xffffff && headless_pixel(past_x, y) != 0xffffff;
}

void report_patch() {
    std::string where;
    for (bool top : {true, false})
        for (bool left : {true, false})
            if (lit_at(left, top)) where += std::string(top ? "t" : "b") + (left ? "l" : "r");
    int grey = static_cast<int>(headless_pixel(200, 200) & 0xff);
    printf("P %lld %c %s\n", headless_elapsed() / 10000, grey >= 101 ? 'B' : grey >= 1 ? 'A' : 'W',
           where.empty() ? "-" : where.c_str());
}

}  // namespace

TEST(Presentation, LightsThePatchInItsCornerForThreeFramesFromEachBlockAndAtTheEnd) {
    const patch_case cases[] = {
        {"tl", patch_top_left, "", true, true},
        {"tr", patch_top_right, "", false, true},
        {"bl", patch_bottom_left, "", true, false},
        {"br", patch_bottom_right, "", false, false},
        // Seen through a mirror: the square sits in the other corner of the
        // screen itself, where the participant's view puts the named one.
        {"tl mirrored h", patch_top_left, "h", false, true},
        {"br mirrored hv", patch_bottom_right, "hv", true, true},
    };
    for (const patch_case& c : cases) {
        SCOPED_TRACE(c.name);
        child_result r = run_child(
            [&] {
                // The real movies' size, so that the aperture lies where it does.
                xdim = 250;
                ydim = 250;
                zdim = frames;
                lstimulusa = uniform_movie(xdim, ydim, 1);
                lstimulusb = uniform_movie(xdim, ydim, 101);
                options.patch_corner = c.corner;
                options.patch_pixels = patch_side;
                options.patch_frames = 3;
                options.mirror = c.mirror;
                apply_display_options(options);
                headless_script_event(65, ESCKEY, 1);
                headless_on_swap(report_patch);
                run_presentation();
            },
            "1\n");
        ASSERT_EQ(r.status, 0) << r.out;
        std::string expected_corner = std::string(c.top ? "t" : "b") + (c.left ? "l" : "r");
        // Each swap: lit (in the right corner) or dark, and the movie on show.
        std::istringstream lines(r.out);
        std::string line;
        std::vector<std::pair<char, bool>> swaps;
        while (std::getline(lines, line)) {
            if (line.rfind("P ", 0) != 0) continue;
            std::istringstream fields(line.substr(2));
            long ticks;
            char movie;
            std::string where;
            fields >> ticks >> movie >> where;
            ASSERT_TRUE(where == "-" || where == expected_corner) << line;
            swaps.push_back({movie, where != "-"});
        }
        // The waiting screen dark; then A, B, A blocks each lit on their
        // first three frames only; the end three black frames lit.
        ASSERT_GT(swaps.size(), 10u);
        EXPECT_FALSE(swaps[0].second);
        int lit_runs = 0;
        char movie = 'W';
        size_t since_block = 0;
        for (size_t i = 1; i < swaps.size(); i++) {
            if (swaps[i].first != movie) {
                movie = swaps[i].first;
                since_block = 0;
                if (movie != 'W') lit_runs++;
            }
            EXPECT_EQ(swaps[i].second, since_block < 3) << "swap " << i << " of movie " << movie << ", " << since_block
                                                         << " after its start";
            since_block++;
        }
        EXPECT_EQ(lit_runs, 3);
        EXPECT_EQ(movie, 'W') << "the run's end shows black frames with the patch lit";
    }
}

namespace {

// The picture scaled at the copy to the screen, checked pixel for pixel on
// the first movie frame against the window's picture scaled here by the
// rule, computed independently of the backend's own tables.
struct scale_case {
    const char* name;
    double factor;
    bool linear;
    bool flip_x, flip_y;
};

// The 660 x 505 window as drawn, y from the bottom: frame `patterned`
// magnified 2 x 2 at (80, 2), black around it.
int drawn_grey(int x, int y) {
    if (x < 80 || x >= 580 || y < 2 || y >= 502) return 0;
    return static_cast<int>(patterned((x - 80) / 2, (y - 2) / 2) & 0xff);
}

// The shown pixel's source and the next one's weight in 256ths.
void source_of(int shown, double factor, bool linear, int size, int& from, int& weight) {
    weight = 0;
    if (!linear) {
        from = std::min(size - 1, static_cast<int>(std::floor((shown + 0.5) / factor + 1e-6)));
        return;
    }
    double u = (shown + 0.5) / factor - 0.5;
    from = static_cast<int>(std::floor(u));
    if (from < 0) from = 0;
    else if (from >= size - 1) from = size - 1;
    else weight = static_cast<int>(std::lround((u - std::floor(u)) * 256));
}

scale_case scale_now;
int scale_swaps = 0;

void check_scaled() {
    if (scale_swaps++ != 1) return;
    const scale_case& c = scale_now;
    int w = 0, h = 0;
    headless_shown_size(&w, &h);
    printf("shown %d x %d\n", w, h);
    int wrong = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int sx = c.flip_x ? w - 1 - x : x, sy = c.flip_y ? h - 1 - y : y;
            int i, wx, j, wy;
            source_of(sx, c.factor, c.linear, 660, i, wx);
            source_of(sy, c.factor, c.linear, 505, j, wy);
            int i1 = std::min(i + 1, 659), j1 = std::min(j + 1, 504);
            int v = drawn_grey(i, j) * (256 - wx) * (256 - wy) + drawn_grey(i1, j) * wx * (256 - wy) +
                    drawn_grey(i, j1) * (256 - wx) * wy + drawn_grey(i1, j1) * wx * wy;
            std::uint32_t expected = static_cast<std::uint32_t>((v + 32768) / 65536) * grey_word;
            wrong += headless_pixel(x, y) != expected;
        }
    printf("wrong %d\n", wrong);
}

// A headless run of one 250 x 250 frame with the display options set as
// given, on a 1600 x 1200 screen 40 cm wide seen from 57 cm; standard error
// joins standard output.
child_result scaled_run(const scale_case& c, void (*setup)()) {
    return run_child(
        [&] {
            dup2(1, 2);
            xdim = 250;
            ydim = 250;
            zdim = 2;
            lstimulusa = new display_word*[2];
            lstimulusb = lstimulusa;
            for (int k = 0; k < 2; k++) {
                lstimulusa[k] = new display_word[250 * 250];
                for (int j = 0; j < 250; j++)
                    for (int i = 0; i < 250; i++) lstimulusa[k][j * 250 + i] = patterned(i, j);
            }
            headless_set_screen(1600, 1200);
            options.screen_width_cm = 40;
            options.screen_height_cm = 30;
            options.distance_cm = 57;
            // The degrees that make the aperture (500 window pixels) that
            // many times larger on 0.025 cm pixels.
            options.aperture_deg = 2 * std::atan(c.factor * 500 * 0.025 / (2 * 57)) * 180 / 3.14159265358979323846;
            options.scale_linear = c.linear;
            options.mirror = std::string(c.flip_x ? "h" : "") + (c.flip_y ? "v" : "");
            if (setup) setup();
            apply_display_options(options);
            scale_now = c;
            headless_script_event(0, ESCKEY, 1);
            headless_on_swap(check_scaled);
            run_presentation();
        },
        "1\n");
}

}  // namespace

TEST(Presentation, ScalesTheWholePictureAtTheCopyToTheScreen) {
    const scale_case cases[] = {
        {"whole factor 2", 2, false, false, false},
        {"factor 1.5", 1.5, false, false, false},
        {"factor 1.5 mirrored h", 1.5, false, true, false},
        {"factor 2 mirrored hv", 2, false, true, true},
        {"factor 1.25 linear", 1.25, true, false, false},
        {"factor 1.7 linear mirrored v", 1.7, true, false, true},
    };
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.name);
        child_result r = scaled_run(c, nullptr);
        ASSERT_EQ(r.status, 0) << r.out;
        char size[64];
        snprintf(size, sizeof size, "shown %ld x %ld\n", std::lround(660 * c.factor), std::lround(505 * c.factor));
        EXPECT_NE(r.out.find(size), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("wrong 0\n"), std::string::npos) << r.out;
        // A factor that is not whole says so, unless the filter blends.
        bool uneven = c.factor != std::round(c.factor) && !c.linear;
        EXPECT_EQ(r.out.find("its pixels will be of unequal size; 2 times makes the aperture") != std::string::npos, uneven)
            << r.out;
    }
}

TEST(Presentation, RefusesAPictureTooLargeOrAPatchOverTheAperture) {
    const struct {
        const char* name;
        double factor;  // 1: not scaled
        int corner, pixels;
        const char* refusal;  // empty: shown
    } cases[] = {
        {"factor 3 on 1600 x 1200", 3, -1, 40, "is 1980 x 1515 pixels, larger than the screen's 1600 x 1200"},
        {"a patch of 110 pixels beside the aperture", 1, patch_bottom_left, 110, ""},
        {"a patch of 120 pixels reaches it", 1, patch_bottom_left, 120, "vexdrift: --photodiode-patch bl:120: the square"},
        {"scaled twice, 200 pixels at top left fit", 2, patch_top_left, 200, ""},
        {"scaled twice, 300 do not", 2, patch_top_left, 300, "vexdrift: --photodiode-patch tl:300: the square"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        static int corner, pixels;
        static bool scaled;
        corner = c.corner;
        pixels = c.pixels;
        scaled = c.factor != 1;
        child_result r = scaled_run({c.name, c.factor, false, false, false}, [] {
            if (!scaled) options.aperture_deg = 0;
            options.patch_corner = corner;
            options.patch_pixels = pixels;
        });
        if (*c.refusal) {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Type a number"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("Type a number"), std::string::npos) << r.out;
        }
    }
}
