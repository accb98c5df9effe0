#include <cmath>

#include <gtest/gtest.h>

#include "pictures.h"
#include "stimulus/stimulus.h"

namespace {

// Draws the mask (or the aperture) of an experiment on a 250 x 250 picture.
test_picture<float> mask_of(int experiment, int count, bool aperture = false, int side = 250) {
    expt_no = experiment;
    NRINGS = count;
    NPINWHEELS = count;
    test_picture<float> p(side, side, -1.0f);
    if (aperture) generate_disc(p.get(), side, side);
    else generate_mask(p.get(), side, side);
    return p;
}

}  // namespace

TEST(Masks, RingBandsAlongTheCentreRow) {
    test_picture<float> m = mask_of(0, 6);
    // (first offset from the centre column, value) for each band.
    const struct { int from, to; float value; } bands[] = {
        {0, 0, 0.0f},    {1, 10, 1.0f},   {11, 22, 0.0f},  {23, 35, 1.0f},  {36, 49, 0.0f},
        {50, 66, 1.0f},  {67, 86, 0.0f},  {87, 115, 1.0f}, {116, 124, 0.0f},
    };
    for (const auto& band : bands)
        for (int dx = band.from; dx <= band.to; dx++) EXPECT_EQ(m.at(125 + dx, 125), band.value) << "dx " << dx;
    // Experiment 3 uses the same rings.
    test_picture<float> contrast_rings = mask_of(3, 6);
    EXPECT_EQ(contrast_rings.rows, m.rows);
}

TEST(Masks, CheckerboardCellsStartAtThePublishedColumns) {
    test_picture<float> m = mask_of(2, 6);
    const int starts[] = {0, 21, 42, 63, 84, 105, 125, 146, 167, 188, 209, 230, 250};
    for (int cell = 0; cell + 1 < 13; cell++)
        for (int x = starts[cell]; x < starts[cell + 1]; x++) {
            float expected = cell % 2 == 0 ? 1.0f : 0.0f;
            EXPECT_EQ(m.at(x, 0), expected) << "column " << x;
            EXPECT_EQ(m.at(0, x), expected) << "row " << x;
            EXPECT_EQ(m.at(x, 21), 1.0f - expected) << "column " << x << " of the second row of cells";
        }
    // The cells are counted from the corner: a smaller picture keeps them.
    test_picture<float> small = mask_of(2, 6, false, 50);
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 50; x++) EXPECT_EQ(small.at(x, y), m.at(x, y));
}

TEST(Masks, PinwheelSectors) {
    test_picture<float> m = mask_of(1, 6);
    EXPECT_EQ(m.at(125, 125), 1.0f);  // centre: angle 0, q = 1000
    EXPECT_EQ(m.at(200, 125), 1.0f);  // centre row right of the centre: q = 1000
    EXPECT_EQ(m.at(200, 124), 0.0f);  // the row before: q = 999
    EXPECT_EQ(m.at(125, 200), 0.0f);  // centre column below: q = 1003
    EXPECT_EQ(m.at(125, 50), 1.0f);   // centre column above: q = 996
    EXPECT_EQ(m.at(50, 125), 1.0f);   // centre row left of the centre, angle pi: q = 1006
    EXPECT_EQ(m.at(50, 126), 0.0f);   // the row after it: q = 1005
    // Twelve sectors of 30 degrees, alternately 1 and 0 from angle 0 on:
    // look at the middle of each, 100 pixels out.
    for (int sector = 0; sector < 12; sector++) {
        double a = (sector + 0.5) * 3.141592653589793 / 6;
        int x = 125 + static_cast<int>(std::lround(100 * std::cos(a)));
        int y = 125 + static_cast<int>(std::lround(100 * std::sin(a)));
        EXPECT_EQ(m.at(x, y), sector % 2 == 0 ? 1.0f : 0.0f) << "sector " << sector;
    }
}

TEST(Masks, CountsOfZeroAndOtherExperiments) {
    auto all = [](test_picture<float>& p, float value) {
        for (auto& row : p.rows)
            for (float v : row)
                if (v != value) return false;
        return true;
    };
    test_picture<float> rings = mask_of(0, 0);
    EXPECT_TRUE(all(rings, 0.0f));
    test_picture<float> board = mask_of(2, 0);
    EXPECT_TRUE(all(board, 1.0f));
    test_picture<float> wheels = mask_of(1, 0);
    EXPECT_TRUE(all(wheels, 1.0f));
    test_picture<float> other = mask_of(7, 6);
    EXPECT_TRUE(all(other, 1.0f));
    test_picture<float> open = mask_of(2, 6, true);
    EXPECT_TRUE(all(open, 1.0f));
}

TEST(Masks, NegativeCountsFollowTheSameFormulas) {
    // A negative ring count flips the sign of the phase; a negative
    // checkerboard count numbers the cells downwards, still alternating.
    test_picture<float> rings = mask_of(0, -6);
    EXPECT_EQ(rings.at(130, 125), 0.0f);
    EXPECT_EQ(rings.at(140, 125), 1.0f);
    test_picture<float> board = mask_of(2, -6);
    test_picture<float> positive = mask_of(2, 6);
    for (int x = 0; x < 250; x++) EXPECT_EQ(board.at(x, 0), positive.at(x, 0)) << x;
    // Counts far beyond the int range of the cell index stay defined.
    test_picture<float> huge = mask_of(2, 2000000000);
    EXPECT_EQ(huge.at(0, 0), 1.0f);
}

TEST(Masks, DiscIsStrict) {
    test_picture<float> d = mask_of(0, 6, true);
    EXPECT_EQ(d.at(0, 125), 0.0f);  // exactly 125 from the centre
    EXPECT_EQ(d.at(125, 0), 0.0f);
    for (int x = 1; x < 250; x++) EXPECT_EQ(d.at(x, 125), 1.0f) << x;
    EXPECT_EQ(d.at(0, 0), 0.0f);
    EXPECT_EQ(d.at(125 + 88, 125 + 88), 1.0f);  // 124.45 from the centre
    EXPECT_EQ(d.at(125 + 89, 125 + 88), 0.0f);  // 125.16
}

TEST(Masks, SinglePrecisionAgreesWhereTheResultIsTheSame) {
    // The aperture and the default rings come out the same in both
    // arithmetics on 250 x 250.
    for (int experiment : {0, 1}) {
        for (bool aperture : {false, true}) {
            expt_no = experiment;
            NRINGS = NPINWHEELS = 6;
            test_picture<float> mixed(250, 250), single(250, 250);
            if (aperture) {
                generate_disc(mixed.get(), 250, 250, precision::mixed);
                generate_disc(single.get(), 250, 250, precision::single);
            } else if (experiment == 0) {
                generate_mask(mixed.get(), 250, 250, precision::mixed);
                generate_mask(single.get(), 250, 250, precision::single);
            } else {
                continue;
            }
            EXPECT_EQ(mixed.rows, single.rows) << experiment << aperture;
        }
    }
}
