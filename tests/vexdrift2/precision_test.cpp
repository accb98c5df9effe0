// The steps vexdrift2 forms in single precision where vexdrift uses double,
// each shown at an input where the two give different results.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "pictures.h"
#include "start_up.h"
#include "vexdrift2.h"

namespace {

float mask_pixel(int experiment, int count, int x, int y, precision arithmetic) {
    expt_no = experiment;
    NRINGS = NPINWHEELS = count;
    test_picture<float> mask(250, 250);
    generate_mask(mask.get(), 250, 250, arithmetic);
    return mask.at(x, y);
}

}  // namespace

TEST(SinglePrecision, MaskPixelsNearABandEdgeFallTheOtherWay) {
    const struct {
        const char* what;
        int experiment, count, x, y;
        float mixed, single;
    } cases[] = {
        // 111 rings, 59.91 pixels from the centre: krad x qr is 270.1769657
        // in double, just below 86 pi, but rounds to 270.1769714 in single,
        // just above it, so the sine changes sign.
        {"rings", 0, 111, 110, 67, 0.0f, 1.0f},
        {"rings, mirrored", 3, 111, 140, 67, 0.0f, 1.0f},
        // Two pinwheels, the centre column above the centre: kang x ang is
        // -1.00000083, so q is 998.99999917 in double (truncated to 998,
        // even) but 999.0 in single (odd).
        {"pinwheels", 1, 2, 125, 0, 1.0f, 0.0f},
        {"pinwheels, near the centre", 1, 2, 125, 124, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mask_pixel(c.experiment, c.count, c.x, c.y, precision::mixed), c.mixed);
        EXPECT_EQ(mask_pixel(c.experiment, c.count, c.x, c.y, precision::single), c.single);
    }
    expt_no = 0;
    NRINGS = NPINWHEELS = 6;
}

TEST(SinglePrecision, RotationWeightsOfAFlatPictureCanSumBelowIt) {
    // A flat 200 turned by the angle of frame 1: the double-precision weights
    // give back 200 wherever the source is usable; the single-precision sum
    // falls a hair below 200 at seven pixels, which truncate to 199.
    const float theta = static_cast<float>(3.14159 / (4.0 * 32));
    test_picture<float> flat(9, 9, 200.0f);
    // 200 is '#', 199 '-', 0 (no usable source) ' '.
    const char* const mixed_map[9] = {"    #### ", "######## ", "######## ", "######## ", "#########",
                                      " ########", " ########", " ########", " ####    "};
    const char* const single_map[9] = {"    #### ", "-######- ", "####-### ", "######## ", "##-###-##",
                                       " ########", " ########", " #####-##", " -###    "};
    for (precision arithmetic : {precision::mixed, precision::single}) {
        test_picture<unsigned char> out(9, 9, 77);
        rotate_picture(flat.get(), out.get(), theta, 9, 9, arithmetic);
        const char* const* map = arithmetic == precision::single ? single_map : mixed_map;
        for (int y = 0; y < 9; y++) {
            std::string row;
            for (int x = 0; x < 9; x++) {
                unsigned char v = out.at(x, y);
                row += v == 200 ? '#' : v == 199 ? '-' : v == 0 ? ' ' : '?';
            }
            EXPECT_EQ(row, map[y]) << "row " << y;
        }
    }
}

TEST(SinglePrecision, CompositingProductsRoundBeforeTheCut) {
    xdim = 2;
    ydim = 1;
    zdim = 1;
    // Pixel 0: mask 0.7 between two surfaces of 3: 0.3 x 3 + 0.7 x 3 is 3 in
    // double, but 0.7 x 3 rounded to single first gives 2.99999994, cut to 2.
    // Pixel 1: the first surface alone, 10, faded by 0.7: 6.99999988 in
    // double, cut to 6; the single product rounds to 7.
    test_sequence<unsigned char> first(2, 1, 1), second(2, 1, 1), movie(2, 1, 1);
    first.at(0, 0, 0) = 3;
    second.at(0, 0, 0) = 3;
    first.at(1, 0, 0) = 10;
    test_picture<float> mask(2, 1), aperture(2, 1);
    mask.at(0, 0) = 0.7f;
    mask.at(1, 0) = 1.0f;
    aperture.at(0, 0) = 1.0f;
    aperture.at(1, 0) = 0.7f;
    disc = aperture.get();
    const struct {
        precision arithmetic;
        unsigned char blended, faded;
    } cases[] = {{precision::mixed, 3, 6}, {precision::single, 2, 7}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        assemble_i(first.get(), second.get(), mask.get(), movie.get(), c.arithmetic);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(movie.at(0, 0, 0), c.blended);
        EXPECT_EQ(movie.at(1, 0, 0), c.faded);
    }
    disc = nullptr;
}

// vexdrift2's start-up makes its movies in single precision: the same
// recipe and noise as vexdrift's, off by one grey level at 3031 of the four
// million pixels of the two ring movies.
TEST(SinglePrecision, Vexdrift2MoviesDifferFromVexdriftsByTheRoundingAlone) {
    child_result r = run_child([] {
        reset_settings();
        srand(1);
        char program[] = "vexdrift2", experiment[] = "0";
        char* argv[] = {program, experiment};
        start_vexdrift2(2, argv);
        sequence<unsigned char> single_a = stimulusa, single_b = stimulusb;
        srand(1);
        synthesis_precision = precision::mixed;
        synthesise_movies();
        long differ = 0, most = 0;
        for (sequence<unsigned char> m : {stimulusa, stimulusb}) {
            sequence<unsigned char> s = m == stimulusa ? single_a : single_b;
            for (int z = 0; z < zdim; z++)
                for (int y = 0; y < ydim; y++)
                    for (int x = 0; x < xdim; x++) {
                        long d = std::labs(static_cast<long>(s[z][y][x]) - m[z][y][x]);
                        differ += d != 0;
                        most = std::max(most, d);
                    }
        }
        printf("|%ld differ, by at most %ld", differ, most);
    });
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.out.substr(r.out.find('|')), "|3031 differ, by at most 1");
}
