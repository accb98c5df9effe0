#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "pictures.h"
#include "stimulus/stimulus.h"

namespace {

// Noise-like float values in 0 .. 255 from a fixed generator of our own.
test_picture<float> noise_picture(int xdim, int ydim, std::uint32_t seed = 12345) {
    test_picture<float> p(xdim, ydim);
    for (auto& row : p.rows)
        for (float& v : row) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 255.0f;
        }
    return p;
}

// The rotation formula written out pixel by pixel, with every rounding
// where the synthesis has it.
unsigned char rotated_pixel(picture<float> in, int x, int y, float theta, int xdim, int ydim, precision arithmetic) {
    int xc = xdim / 2, yc = ydim / 2;
    float dx = static_cast<float>(x - xc), dy = static_cast<float>(y - yc);
    float sum = static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    float rad = static_cast<float>(std::sqrt(static_cast<double>(sum)));
    float ang = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) + theta);
    float xpf = static_cast<float>(std::cos(static_cast<double>(ang)) * rad + xc);
    float ypf = static_cast<float>(std::sin(static_cast<double>(ang)) * rad + yc);
    int xpi = static_cast<int>(std::floor(static_cast<double>(xpf)));
    int ypi = static_cast<int>(std::floor(static_cast<double>(ypf)));
    if (xpi < 0 || ypi < 0 || xpi >= xdim - 1 || ypi >= ydim - 1) return 0;
    float fx = static_cast<float>(static_cast<double>(xpf) - xpi);
    float fy = static_cast<float>(static_cast<double>(ypf) - ypi);
    float a = in[ypi][xpi], b = in[ypi][xpi + 1], c = in[ypi + 1][xpi], d = in[ypi + 1][xpi + 1];
    float ans;
    if (arithmetic == precision::single) {
        ans = (1 - fx) * (1 - fy) * a + fx * (1 - fy) * b + (1 - fx) * fy * c + fx * fy * d;
    } else {
        double wx = fx, wy = fy;
        ans = static_cast<float>((1.0 - wx) * (1.0 - wy) * a + wx * (1.0 - wy) * b + (1.0 - wx) * wy * c +
                                 wx * wy * d);
    }
    if (ans > 255.0) ans = 255.0f;
    return static_cast<unsigned char>(static_cast<int>(ans));
}

void expect_plain_rotation(test_picture<float>& in, float theta, precision arithmetic) {
    int xdim = in.xdim, ydim = in.ydim;
    test_picture<unsigned char> out(xdim, ydim, 77);
    rotate_picture(in.get(), out.get(), theta, xdim, ydim, arithmetic);
    int wrong = 0;
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++)
            if (out.at(x, y) != rotated_pixel(in.get(), x, y, theta, xdim, ydim, arithmetic) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " theta " << theta << " size " << xdim << "x" << ydim;
}

}  // namespace

TEST(Rotation, SharedTrigonometryGivesThePlainFormulaBitForBit) {
    test_picture<float> noise = noise_picture(250, 250);
    test_picture<float> other = noise_picture(250, 250, 99);
    // The angles of a default run, in the order the synthesis asks for them:
    // surface 1 and surface 2 turning apart, a static surface, the two
    // surfaces of the contrast movie sharing one angle.
    for (int z : {0, 1, 2, 17, 31}) {
        float theta = static_cast<float>(1.0 * (3.14159 * z) / (4.0 * 32));
        expect_plain_rotation(noise, theta, precision::mixed);
        expect_plain_rotation(other, -theta, precision::mixed);
        expect_plain_rotation(noise, 0.0f, precision::mixed);
        expect_plain_rotation(other, -theta, precision::mixed);
        expect_plain_rotation(noise, theta, precision::mixed);
        expect_plain_rotation(other, theta, precision::single);
    }
    // Large angles and other sizes, odd ones included, switching between them.
    test_picture<float> odd = noise_picture(7, 5);
    test_picture<float> tall = noise_picture(9, 16);
    for (float theta : {3.0f, -7.5f, 100.0f}) {
        expect_plain_rotation(odd, theta, precision::mixed);
        expect_plain_rotation(tall, theta, precision::single);
        expect_plain_rotation(noise, theta, precision::mixed);
    }
}

TEST(Rotation, ZeroAngleKeepsTheInteriorAndLosesMostOfTheLastColumn) {
    test_picture<float> flat(250, 250, 100.5f);
    test_picture<unsigned char> out(250, 250);
    rotate_picture(flat.get(), out.get(), 0.0f, 250, 250);
    for (int y = 1; y < 249; y++)
        for (int x = 1; x < 249; x++) ASSERT_EQ(out.at(x, y), 100) << x << "," << y;
    int lost_column = 0, lost_row = 0;
    for (int i = 0; i < 250; i++) {
        EXPECT_TRUE(out.at(249, i) == 0 || out.at(249, i) == 100);
        lost_column += out.at(249, i) == 0;
        lost_row += out.at(i, 249) == 0;
    }
    EXPECT_GT(lost_column, 125);
    EXPECT_GT(lost_row, 125);

    // With noise, interior values move by at most one from the truncated source.
    test_picture<float> noise = noise_picture(250, 250);
    rotate_picture(noise.get(), out.get(), 0.0f, 250, 250);
    for (int y = 1; y < 249; y++)
        for (int x = 1; x < 249; x++)
            ASSERT_LE(std::abs(out.at(x, y) - static_cast<int>(noise.at(x, y))), 1) << x << "," << y;
}

TEST(Rotation, ContentTurnsTowardsDecreasingAngle) {
    // A bright spot at column 200 of the centre row is seen, after a quarter
    // turn, where the source lies a quarter turn further on: the destination
    // pixel at angle -pi/2 (75 rows above the centre).
    test_picture<float> in(250, 250, 0.0f);
    for (int y = 123; y <= 127; y++)
        for (int x = 198; x <= 202; x++) in.at(x, y) = 200.0f;
    test_picture<unsigned char> out(250, 250);
    rotate_picture(in.get(), out.get(), static_cast<float>(3.141592653589793 / 2), 250, 250);
    EXPECT_GT(out.at(125, 50), 150);
    EXPECT_EQ(out.at(125, 200), 0);
    EXPECT_EQ(out.at(200, 125), 0);
}

TEST(Rotation, BytesAreClampedAtBothEnds) {
    const struct { float value; unsigned char expected; } cases[] = {
        {300.0f, 255}, {255.0f, 255}, {254.9f, 254}, {-5.0f, 0}, {-0.5f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        test_picture<float> in(9, 9, c.value);
        test_picture<unsigned char> out(9, 9, 77);
        rotate_picture(in.get(), out.get(), 0.1f, 9, 9);
        EXPECT_EQ(out.at(4, 4), c.expected) << c.value;
        translate_picture(in.get(), out.get(), 1.0f, 0.0f, 9, 9);
        EXPECT_EQ(out.at(4, 4), c.expected) << c.value;
    }
    test_picture<float> endless(3, 3, std::numeric_limits<float>::infinity());
    test_picture<unsigned char> copied(3, 3);
    translate_picture(endless.get(), copied.get(), 0.0f, 0.0f, 3, 3);
    EXPECT_EQ(copied.at(1, 1), 255);

    // An angle that is not a number leaves no source position at all.
    test_picture<float> in(9, 9, 50.0f);
    test_picture<unsigned char> out(9, 9, 77);
    rotate_picture(in.get(), out.get(), std::numeric_limits<float>::quiet_NaN(), 9, 9);
    for (auto& row : out.rows)
        for (unsigned char v : row) EXPECT_EQ(v, 0);
}

TEST(Translation, WrapsAroundForEveryShift) {
    const int xdim = 7, ydim = 5;
    test_picture<float> in(xdim, ydim);
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) in.at(x, y) = static_cast<float>(10 * y + x) + 0.75f;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // (xshift, yshift, the whole shifts they stand for)
    const struct { float xshift, yshift; int sx, sy; } cases[] = {
        {0.0f, 0.0f, 0, 0},      {0.625f, -0.625f, 0, 0}, {2.7f, 0.0f, 2, 0},   {-2.7f, 0.0f, -2, 0},
        {7.0f, 5.0f, 0, 0},      {-7.0f, -5.0f, 0, 0},    {0.0f, 3.0f, 0, 3},   {-23.0f, -12.0f, -2, -2},
        {16.0f, 0.0f, 2, 0},     {nan, nan, 0, 0},        {inf, -inf, 0, 0},    {-2.0e9f, 0.0f, -2000000000 % 7, 0},
    };
    for (const auto& c : cases) {
        test_picture<unsigned char> out(xdim, ydim, 77);
        translate_picture(in.get(), out.get(), c.xshift, c.yshift, xdim, ydim);
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) {
                int sx = ((x + c.sx) % xdim + xdim) % xdim, sy = ((y + c.sy) % ydim + ydim) % ydim;
                // The destination at column x shows the source at column x + shift, truncated.
                EXPECT_EQ(out.at(x, y), 10 * sy + sx) << c.xshift << "," << c.yshift << " at " << x << "," << y;
            }
    }
    // Shifts far beyond the int range stay defined.
    test_picture<unsigned char> out(xdim, ydim);
    translate_picture(in.get(), out.get(), 1.0e30f, -1.0e30f, xdim, ydim);
}
