/*
 * Checks that flip_it writes 255 minus the input byte wherever the mask is above zero, leaves the
 * output untouched where it is zero or negative, prints "..\n" and returns 0.
 */
#include <gtest/gtest.h>

#include "pictures.h"
#include "vexdrift2.h"

TEST(FlipIt, InvertsWhereTheMaskIsAboveZeroAndLeavesTheRest) {
    // flip_it takes no sizes, so the global dimensions are set to match the 4x2, two-frame
    // sequences first.
    xdim = 4;
    ydim = 2;
    zdim = 2;
    // The output starts at 77, so any pixel left unwritten shows as 77.
    test_sequence<unsigned char> in(4, 2, 2), out(4, 2, 2, 77);
    test_picture<float> mask(4, 2, 1.0f);
    // The blurred rim counts as inside however faint; 0 and below do not.
    mask.at(1, 0) = 1e-30f;
    mask.at(2, 0) = 0.0f;
    mask.at(3, 0) = -0.5f;
    const unsigned char levels[4] = {0, 255, 128, 17};
    // Frame 1 holds the complement of frame 0; for example, 17 becomes 238.
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 4; x++) in.at(x, y, z) = z ? 255 - levels[x] : levels[x];

    testing::internal::CaptureStdout();
    EXPECT_EQ(flip_it(in.get(), out.get(), mask.get()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "..\n");

    for (int z = 0; z < 2; z++) {
        // Column 0 holds 0 in frame 0, which inverts to 255; frame 1 holds 255, which inverts to
        // 0.
        EXPECT_EQ(out.at(0, 0, z), z ? 0 : 255);
        EXPECT_EQ(out.at(1, 0, z), z ? 255 : 0);
        EXPECT_EQ(out.at(2, 0, z), 77) << "not written where the mask is 0";
        EXPECT_EQ(out.at(3, 0, z), 77) << "nor where it is negative";
        for (int x = 0; x < 4; x++) EXPECT_EQ(out.at(x, 1, z), 255 - in.at(x, 1, z)) << x << " frame " << z;
    }
}
