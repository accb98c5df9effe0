// The drawing rules and the event queue shared by both backends, seen
// through the headless backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "gl.h"
#include "headless.h"
#include "raster.h"
#include "run/present/present.h"

namespace {

// Full white as headless_pixel reports it: 255 on each channel, with red in the low byte as the
// grey-colour test shows.
constexpr std::uint32_t white = 0xffffff;

// Resets the headless backend and opens the 660 x 505 window. ortho2 spans 653.46534 world units
// across and 500 up, so one unit is 1.01 pixels both ways. Clearing, swapping and clearing again
// leaves both buffers black, so each test starts from an empty front and back.
void open_window() {
    headless_reset();
    prefsize(660, 505);
    winopen("test");
    ortho2(-326.73267f, 326.73267f, -250.0f, 250.0f);
    RGBcolor(0, 0, 0);
    clear();
    swapbuffers();
    clear();
}

// Window pixels that are not black, as a bounding box.
struct extent {
    // The minimum corners start far above any window coordinate and the maximum corners at -1, so
    // the first lit pixel sets all four. With nothing lit, only count, 0, is meaningful.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0;
    bool operator==(const extent& o) const {
        return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1 && count == o.count;
    }
};
// Lets gtest print an extent when EXPECT_EQ fails.
std::ostream& operator<<(std::ostream& out, const extent& e) {
    return out << "x " << e.x0 << ".." << e.x1 << ", y " << e.y0 << ".." << e.y1 << ", " << e.count << " pixels";
}
// Scans every pixel of the 660 x 505 window through headless_pixel, which shows only what has been
// swapped to the front. Any non-zero word counts as lit.
extent lit_pixels() {
    extent e;
    for (int y = 0; y < 505; y++)
        for (int x = 0; x < 660; x++)
            if (headless_pixel(x, y) != 0) {
                e.x0 = std::min(e.x0, x);
                e.y0 = std::min(e.y0, y);
                e.x1 = std::max(e.x1, x);
                e.y1 = std::max(e.y1, y);
                e.count++;
            }
    return e;
}

TEST(Raster, FixationPolygonFillsThePixelsWhoseCentresItCovers) {
    open_window();
    draw_fxpt(255);
    EXPECT_EQ(lit_pixels().count, 0) << "drawing must stay in the back buffer until the swap";
    swapbuffers();
    // World +-6.25 lands at window x 323.69 .. 336.31 and y 246.19 .. 258.81.
    // A filled square, not an outline.
    EXPECT_EQ(lit_pixels(), (extent{324, 246, 335, 258, 12 * 13}));
    // The centre of the square, drawn at level 255, is white on every channel.
    EXPECT_EQ(headless_pixel(330, 252), white);
}

TEST(Raster, GreyColoursPackRedGreenBlueFromTheLowByte) {
    open_window();
    RGBcolor(1, 2, 3);
    clear();
    swapbuffers();
    // Red 1 lands in the low byte and blue 3 in the third. Both opposite corners are checked, so
    // the clear must cover the whole window.
    EXPECT_EQ(headless_pixel(0, 0), 0x030201u);
    EXPECT_EQ(headless_pixel(659, 504), 0x030201u);
}

TEST(Raster, ZoomedRectangleReplicatesEachPixelWithRowZeroAtTheBottom) {
    open_window();
    // Three columns, two rows, every word different.
    const std::uint32_t frame[6] = {0x010101, 0x020202, 0x030303, 0x040404, 0x050505, 0x060606};
    rectzoom(2.0f, 2.0f);
    lrectwrite(10, 20, 12, 21, frame);
    swapbuffers();
    for (int y = 18; y < 26; y++)
        for (int x = 8; x < 18; x++) {
            bool inside = x >= 10 && x < 16 && y >= 20 && y < 24;
            // Inside the 6 x 4 zoomed area, window pixel (13, 22) is picture row (22 - 20) / 2 = 1
            // and column (13 - 10) / 2 = 1, which is frame[4]. The two-pixel margin scanned around
            // the area must stay black.
            std::uint32_t expected = inside ? frame[(y - 20) / 2 * 3 + (x - 10) / 2] : 0;
            EXPECT_EQ(headless_pixel(x, y), expected) << "window pixel " << x << "," << y;
        }
}

TEST(Raster, RectangleWritesAreClippedToTheWindow) {
    open_window();
    std::vector<std::uint32_t> frame(20 * 20, white);
    rectzoom(2.0f, 2.0f);
    lrectwrite(650, 495, 669, 514, frame.data());
    lrectwrite(-60, -60, -41, -41, frame.data());  // zoomed, ends at -21
    swapbuffers();
    // Doubled, the 20 x 20 picture would reach 689, 534. Only columns 650 to 659 and rows 495 to
    // 504 lie in the window, 100 pixels, and the second write adds none.
    EXPECT_EQ(lit_pixels(), (extent{650, 495, 659, 504, 10 * 10}));
}

TEST(Raster, ClearingAgainWipesWhatEitherBufferHeld) {
    open_window();
    std::vector<std::uint32_t> frame(30 * 30, white);
    rectzoom(2.0f, 2.0f);
    // Something different in each buffer, then clear both in turn.
    lrectwrite(0, 0, 29, 29, frame.data());
    swapbuffers();
    RGBcolor(0, 0, 0);
    clear();
    draw_fxpt(255);
    lrectwrite(500, 400, 529, 429, frame.data());
    swapbuffers();
    // Each clear touches only the back buffer. Round 0 clears and shows the buffer with the
    // lower-left rectangle; round 1 does the same for the buffer with the fixation polygon and the
    // second rectangle, so both must end black.
    for (int round = 0; round < 2; round++) {
        RGBcolor(0, 0, 0);
        clear();
        swapbuffers();
        EXPECT_EQ(lit_pixels().count, 0) << "round " << round;
    }
}

// The linear filter blends each channel on its own: a small window whose
// red, green and blue all differ (full and empty channels at the corners),
// scaled up, down and mirrored, against the four-pixel blend worked out
// here, both as rows for the screen and as single pixels.
TEST(Raster, LinearScaleBlendsEachChannelOfTheFourNearestPixels) {
    constexpr int w = 9, h = 7;
    // Three corners get full or empty channels. Every other pixel mixes i and j differently for
    // each channel, each masked to a byte, with red in the low byte.
    auto word = [](int i, int j) -> std::uint32_t {
        if (i == w - 1 && j == h - 1) return 0xffffff;
        if (i == 0 && j == h - 1) return 0xff00ff;
        if (i == w - 1 && j == 0) return 0x00ff00;
        std::uint32_t r = (i * 61 + j * 17) & 0xff, g = (i * 23 + j * 101 + 40) & 0xff, b = (255 - i * 37 - j * 53) & 0xff;
        return r | g << 8 | b << 16;
    };
    // Shown pixel `shown` of `size` comes from picture pixel `from` and the
    // next, weighted in 256ths.
    auto source = [](int shown, double factor, int size, int& from, int& weight) {
        // Maps the shown pixel's centre into picture coordinates. For factor 2.5 and shown pixel
        // 3, u = 3.5 / 2.5 - 0.5 = 0.9, so from is 0 with weight lround(0.9 * 256) = 230 on pixel
        // 1. Shown pixel 0 gives u = -0.3, clamped to pixel 0 with weight 0.
        double u = (shown + 0.5) / factor - 0.5;
        from = std::clamp(static_cast<int>(std::floor(u)), 0, size - 1);
        // Before the first centre and at the last pixel there is no next pixel to blend, so the
        // edge pixel is repeated.
        weight = u < 0 || from == size - 1 ? 0 : static_cast<int>(std::lround((u - std::floor(u)) * 256));
    };
    const struct {
        double factor;
        bool flip_x, flip_y;
    } cases[] = {{1, false, false}, {1.7, false, false}, {2.5, true, false}, {1.5, true, true}, {0.75, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << " mirror " << c.flip_x << c.flip_y);
        headless_reset();
        prefsize(w, h);
        winopen("test");
        std::vector<std::uint32_t> frame(w * h);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) frame[j * w + i] = word(i, j);
        rectzoom(1.0f, 1.0f);
        lrectwrite(0, 0, w - 1, h - 1, frame.data());
        swapbuffers();
        mirror(c.flip_x, c.flip_y);
        picture_scale(c.factor, 1);
        shown_picture s = raster_shown();
        // The shown size is rounded: factor 1.7 turns 9 x 7 into 15 x 12, and factor 0.75 turns it
        // into 7 x 5.
        ASSERT_EQ(s.width, std::lround(w * c.factor));
        ASSERT_EQ(s.height, std::lround(h * c.factor));
        std::vector<std::uint32_t> row(s.width);
        for (int y = 0; y < s.height; y++) {
            raster_shown_row(y, row.data());
            for (int x = 0; x < s.width; x++) {
                int i, wx, j, wy;
                // The mirror is taken on shown pixels, after the scale: a flipped x is looked up
                // as if unmirrored.
                source(c.flip_x ? s.width - 1 - x : x, c.factor, w, i, wx);
                source(c.flip_y ? s.height - 1 - y : y, c.factor, h, j, wy);
                // Clamped so the last column or row reads itself; its weight is 0 there anyway.
                int i1 = std::min(i + 1, w - 1), j1 = std::min(j + 1, h - 1);
                std::uint32_t expected = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    auto at = [&](int a, int b) { return static_cast<int>(word(a, b) >> shift & 0xff); };
                    // Weights are in 256ths per axis, so v is in 65536ths of a level, at most 255
                    // * 65536, well inside int.
                    int v = at(i, j) * (256 - wx) * (256 - wy) + at(i1, j) * wx * (256 - wy) + at(i, j1) * (256 - wx) * wy +
                            at(i1, j1) * wx * wy;
                    // Adding half of 65536 rounds to the nearest level. Levels 100 and 200 at wx
                    // 128 and wy 0 give v = 9830400, and (9830400 + 32768) / 65536 = 150.
                    expected |= static_cast<std::uint32_t>((v + 32768) / 65536) << shift;
                }
                ASSERT_EQ(row[x], expected) << "row made for the screen, pixel " << x << "," << y;
                // The row that raster_shown_row builds and the pixel the window holds must both
                // match the blend.
                ASSERT_EQ(headless_pixel(x, y), expected) << "pixel " << x << "," << y;
            }
        }
        // Mirror and scale go back to plain before the next case.
        mirror(0, 0);
        picture_scale(1, 0);
    }
}

TEST(EventQueue, HoldsOnlyQueuedDevicesInOrderAndQtestLeavesThem) {
    headless_reset();
    prefsize(660, 505);
    winopen("test");
    qdevice(ESCKEY);
    qdevice(F1KEY);
    headless_script_event(0, 20, 1);  // never queued
    headless_script_event(0, F1KEY, 1);
    headless_script_event(0, ESCKEY, 0);
    // qtest reports a waiting event without taking it, so a second call still sees one.
    ASSERT_TRUE(qtest());
    ASSERT_TRUE(qtest());
    short value = -1;
    // F1 comes first even though it is scripted after device 20, which qdevice never queued.
    EXPECT_EQ(qread(&value), F1KEY);
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(qtest());
    EXPECT_EQ(qread(&value), ESCKEY);
    EXPECT_EQ(value, 0);
    // With both events read, a tick passes and the queue stays empty.
    sginap(1);
    EXPECT_FALSE(qtest());
}

TEST(VirtualClock, TicksAreTenMillisecondsAndJumpsMoveOnlyTheClock) {
    headless_reset();
    // The clock starts 5 ms before second 501, and a jump of -100 s is scripted at 0.02 s elapsed.
    headless_set_clock(500, 995000);
    headless_script_clock_jump(0.02, -100);
    timeval tp{};
    read_clock(&tp);
    EXPECT_EQ(tp.tv_sec, 500);
    EXPECT_EQ(tp.tv_usec, 995000);
    sginap(1);
    read_clock(&tp);
    // One tick is 10 ms: 995000 + 10000 microseconds carries over into 501 s and 5000
    // microseconds.
    EXPECT_EQ(tp.tv_sec, 501);
    EXPECT_EQ(tp.tv_usec, 5000);
    sginap(1);
    read_clock(&tp);
    // The second tick reaches 0.02 s, so the jump applies: 501.015 - 100 = 401.015 s.
    EXPECT_EQ(tp.tv_sec, 401);
    EXPECT_EQ(tp.tv_usec, 15000);
    // Elapsed time counts only the two ticks, 20000, and is untouched by the jump.
    EXPECT_EQ(headless_elapsed(), 20000);
}

}  // namespace
