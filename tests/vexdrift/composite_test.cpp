#include <gtest/gtest.h>

#include "child.h"
#include "pictures.h"
#include "stimulus/stimulus.h"

namespace {

// Two surfaces of known bytes, a mask and the run configuration's aperture,
// on a 4 x 3 picture of 2 frames.
struct compositing : ::testing::Test {
    static constexpr int w = 4, h = 3, frames = 2;
    test_sequence<unsigned char> first{w, h, frames}, second{w, h, frames}, movie{w, h, frames, 77};
    test_picture<float> aperture{w, h, 1.0f};

    void SetUp() override {
        xdim = w;
        ydim = h;
        zdim = frames;
        disc = aperture.get();
        for (int z = 0; z < frames; z++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    first.at(x, y, z) = static_cast<unsigned char>(200 + 10 * z + x);
                    second.at(x, y, z) = static_cast<unsigned char>(3 * y + x + z);
                }
    }
    void assemble(float mask_value) {
        test_picture<float> mask(w, h, mask_value);
        assemble_i(first.get(), second.get(), mask.get(), movie.get());
    }
};

}  // namespace

TEST_F(compositing, MaskOfOnesShowsTheFirstSurfaceAndZerosTheSecond) {
    testing::internal::CaptureStdout();
    assemble(1.0f);
    EXPECT_EQ(movie.frames[0].rows, first.frames[0].rows);
    EXPECT_EQ(movie.frames[1].rows, first.frames[1].rows);
    assemble(0.0f);
    EXPECT_EQ(movie.frames[0].rows, second.frames[0].rows);
    EXPECT_EQ(movie.frames[1].rows, second.frames[1].rows);
    // One flushed dot per frame and a newline per movie.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "..\n..\n");
}

TEST_F(compositing, ApertureFadesAfterTheBlendIsCut) {
    // Blend 0.5 x 203 + 0.5 x 3 = 103, exactly; faded by 0.5: 51.5 -> 51.
    aperture.at(3, 0) = 0.5f;
    aperture.at(0, 0) = 0.0f;
    // The blend 0.5 x 201 + 0.5 x 2 = 101.5 is cut to 101 before the fade by
    // 0.99 (99.99 -> 99); a single cut would give 100.48 -> 100.
    aperture.at(1, 0) = 0.99f;
    testing::internal::CaptureStdout();
    assemble(0.5f);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(movie.at(3, 0, 0), 51);
    EXPECT_EQ(movie.at(0, 0, 0), 0);
    EXPECT_EQ(movie.at(1, 0, 0), 99);
    EXPECT_EQ(movie.at(2, 1, 0), (202 + 5) / 2);  // aperture 1 passes the cut blend
}

TEST(Offset, ClampsToByteRange) {
    test_picture<float> p(3, 1);
    const float start[3] = {0.0f, 100.25f, 255.0f};
    const struct { int offset; float expected[3]; } cases[] = {
        {0, {0.0f, 100.25f, 255.0f}},    {255, {255.0f, 255.0f, 255.0f}}, {1000, {255.0f, 255.0f, 255.0f}},
        {-255, {0.0f, 0.0f, 0.0f}},      {-100, {0.0f, 0.25f, 155.0f}},   {10, {10.0f, 110.25f, 255.0f}},
        {-2147483647 - 1, {0.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
        for (precision arithmetic : {precision::mixed, precision::single}) {
            for (int x = 0; x < 3; x++) p.at(x, 0) = start[x];
            add_offset(p.get(), c.offset, 3, 1, arithmetic);
            for (int x = 0; x < 3; x++) EXPECT_EQ(p.at(x, 0), c.expected[x]) << c.offset << " at " << x;
        }
}
