// The drawing rules and the event queue shared by both backends, seen
// through the headless backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "gl.h"
#include "headless.h"
#include "run/present/present.h"

namespace {

constexpr std::uint32_t white = 0xffffff;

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
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0;
    bool operator==(const extent& o) const {
        return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1 && count == o.count;
    }
};
std::ostream& operator<<(std::ostream& out, const extent& e) {
    return out << "x " << e.x0 << ".." << e.x1 << ", y " << e.y0 << ".." << e.y1 << ", " << e.count << " pixels";
}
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
    EXPECT_EQ(headless_pixel(330, 252), white);
}

TEST(Raster, GreyColoursPackRedGreenBlueFromTheLowByte) {
    open_window();
    RGBcolor(1, 2, 3);
    clear();
    swapbuffers();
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
    for (int round = 0; round < 2; round++) {
        RGBcolor(0, 0, 0);
        clear();
        swapbuffers();
        EXPECT_EQ(lit_pixels().count, 0) << "round " << round;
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
    ASSERT_TRUE(qtest());
    ASSERT_TRUE(qtest());
    short value = -1;
    EXPECT_EQ(qread(&value), F1KEY);
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(qtest());
    EXPECT_EQ(qread(&value), ESCKEY);
    EXPECT_EQ(value, 0);
    sginap(1);
    EXPECT_FALSE(qtest());
}

TEST(VirtualClock, TicksAreTenMillisecondsAndJumpsMoveOnlyTheClock) {
    headless_reset();
    headless_set_clock(500, 995000);
    headless_script_clock_jump(0.02, -100);
    timeval tp{};
    read_clock(&tp);
    EXPECT_EQ(tp.tv_sec, 500);
    EXPECT_EQ(tp.tv_usec, 995000);
    sginap(1);
    read_clock(&tp);
    EXPECT_EQ(tp.tv_sec, 501);
    EXPECT_EQ(tp.tv_usec, 5000);
    sginap(1);
    read_clock(&tp);
    EXPECT_EQ(tp.tv_sec, 401);
    EXPECT_EQ(tp.tv_usec, 15000);
    EXPECT_EQ(headless_elapsed(), 20000);
}

}  // namespace
