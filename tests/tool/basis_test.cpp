/*
 * Tests the steerable basis routines against independent recomputations. Each spatiotemporal
 * response must bitwise equal apply_separable_3d_filter with kernels chosen by its derivative
 * counts, and each 2D response must equal apply_separable_2d_filter with the matching nine-tap
 * pair. Steering is checked against a double-precision weighting formula, against per-point
 * steering, at the axes, and by its behaviour on a translating pattern and on gratings. The
 * routines print progress to standard output, so tests capture it and either compare or discard
 * it. Unsupported basis types must end a child process with status 0 after printing their message.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "process_end.h"
#include "tool.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// The kernels as published for the two bases; the library keeps its own
// tables, and these catch a mistyped or swapped one.
constexpr float gd[4][5] = {
    {0.03342604f, 0.241125f, 0.450898f, 0.241125f, 0.03342604f},
    {-0.09452048f, -0.306497f, 0.0f, 0.306497f, 0.09452048f},
    {0.206192f, 0.06440215f, -0.541189f, 0.06440215f, 0.206192f},
    {-0.290333f, 0.70326f, 0.0f, -0.70326f, 0.290333f},
};
constexpr float g2f1[] = {0.0094f, 0.1148f, 0.3964f, -0.0601f, -0.9213f, -0.0601f, 0.3964f, 0.1148f, 0.0094f};
constexpr float g2f2[] = {0.0008f, 0.0176f, 0.166f, 0.6383f, 1.0f, 0.6383f, 0.166f, 0.0176f, 0.0008f};
constexpr float g2f3[] = {-0.0028f, -0.048f, -0.302f, -0.5806f, 0.0f, 0.5806f, 0.302f, 0.048f, 0.0028f};
constexpr float h2f1[] = {-0.0098f, -0.0618f, 0.0998f, 0.7551f, 0.0f, -0.7551f, -0.0998f, 0.0618f, 0.0098f};
constexpr float h2f3[] = {-0.002f, -0.0354f, -0.2225f, -0.4277f, 0.0f, 0.4277f, 0.2225f, 0.0354f, 0.002f};
constexpr float h2f4[] = {0.0048f, 0.0566f, 0.1695f, -0.1889f, -0.7349f, -0.1889f, 0.1695f, 0.0566f, 0.0048f};

// Responses of each spatiotemporal basis, named by their derivatives.
const std::vector<std::string> derivatives[4] = {
    {},
    {"t", "y", "x"},
    {"tt", "yt", "yy", "xt", "xy", "xx"},
    {"ttt", "ytt", "yyt", "yyy", "xtt", "xyt", "xyy", "xxt", "xxy", "xxx"},
};

// Counts how often one axis letter appears in a derivative name; "xxy" gives 2 for 'x', 1 for 'y'
// and 0 for 't', and these counts index the gd rows and the factorial table.
int count_of(const std::string& name, char axis) {
    int n = 0;
    for (char c : name) n += c == axis;
    return n;
}

// Bitwise float equality, used where results must come from the same operations in the same order.
bool same_bits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

// A float sequence that frees itself.
struct owned_sequence {
    // The dimensions are kept so the destructor frees with the same sizes used to allocate.
    int xdim, ydim, zdim;
    sequence<float> s;
    // Allocates the sequence and fills every voxel with fill, zero by default.
    owned_sequence(int x, int y, int z, float fill = 0.0f)
        : xdim(x), ydim(y), zdim(z), s(allocate_sequence(x, y, z, 4)) {
        fill_sequence(s, fill, x, y, z);
    }
    ~owned_sequence() { free_sequence(s, xdim, ydim, zdim); }
    // Copying is deleted so that two owners never free the same sequence.
    owned_sequence(const owned_sequence&) = delete;
    owned_sequence& operator=(const owned_sequence&) = delete;
};

struct owned_basis {
    // n is the number of response volumes, which is needed again to free them.
    int xdim, ydim, zdim, n;
    sequence_4d b;
    owned_basis(int x, int y, int z, int count)
        : xdim(x), ydim(y), zdim(z), n(count), b(allocate_sequence_4d(x, y, z, count)) {}
    ~owned_basis() { free_sequence_4d(b, xdim, ydim, zdim, n); }
    owned_basis(const owned_basis&) = delete;
    owned_basis& operator=(const owned_basis&) = delete;
};

// Fills a sequence with values in [-1, 1) from a seeded generator, so each seed gives the same
// data on every run.
void fill_random(sequence<float> s, int xdim, int ydim, int zdim, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) s[z][y][x] = value(gen);
}

// ---------------------------------------------------------------------------
// Spatiotemporal basis

TEST(SpatiotemporalBasis, EachResponseIsItsDerivativeAlongXYAndTime) {
    // For each basis type, the printed progress and every response are checked. The response named
    // "xt", for example, must equal filtering with gd[1] along x, gd[0] along y and gd[1] along
    // time.
    const int xdim = 9, ydim = 8, zdim = 6;
    owned_sequence in(xdim, ydim, zdim), tmp(xdim, ydim, zdim), tmp2(xdim, ydim, zdim), want(xdim, ydim, zdim);
    fill_random(in.s, xdim, ydim, zdim, 1);
    for (int type = 1; type <= 3; type++) {
        SCOPED_TRACE("basis_type " + std::to_string(type));
        int n = static_cast<int>(derivatives[type].size());
        owned_basis basis(xdim, ydim, zdim, n);
        // generate_3d_basis announces the dimensions and prints one progress line per response;
        // capturing the output lets the test compare that text exactly.
        testing::internal::CaptureStdout();
        generate_3d_basis(in.s, basis.b, tmp.s, tmp2.s, xdim, ydim, zdim, type);
        std::string printed = testing::internal::GetCapturedStdout();
        std::string marks;
        for (int i = 0; i < n; i++) marks += "|-|+|=|\n";
        EXPECT_EQ(printed, "Generating basis:9x8x6\n" + marks);
        for (int i = 0; i < n; i++) {
            const std::string& d = derivatives[type][static_cast<size_t>(i)];
            testing::internal::CaptureStdout();
            apply_separable_3d_filter(in.s, want.s, tmp.s, tmp2.s, xdim, ydim, zdim, gd[count_of(d, 'x')],
                                      gd[count_of(d, 'y')], gd[count_of(d, 't')], 5, 5, 5, 1, 1, 1);
            // The reference filter's own progress output is captured only to keep it out of the
            // test log.
            testing::internal::GetCapturedStdout();
            for (int z = 0; z < zdim; z++)
                for (int y = 0; y < ydim; y++)
                    for (int x = 0; x < xdim; x++)
                        ASSERT_TRUE(same_bits(basis.b[i][z][y][x], want.s[z][y][x])) << d << " at " << x << "," << y
                                                                                       << "," << z;
        }
    }
}

// The steered response of order n is the n-th derivative along
// u = (cos theta sin phi, sin theta sin phi, cos phi) over n factorial:
// response x^a y^b t^c weighs ux^a uy^b ut^c / (a! b! c!).
TEST(SpatiotemporalBasis, SteeringWeighsEachResponseByTheDirection) {
    // Each trial draws response values and random angles, then compares against the formula
    // evaluated in double. The tolerance scales with the sum of absolute terms, so large
    // cancelling terms do not fail on float rounding; the reference uses only the first three or
    // six values for types 1 and 2.
    std::mt19937 gen(9);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f), angle(-3.0f, 3.0f);
    // Derivative counts never exceed 3, so factorials up to 3! suffice.
    const double factorial[] = {1, 1, 2, 6};
    for (int type = 1; type <= 3; type++)
        for (int trial = 0; trial < 50; trial++) {
            float b[10];
            for (float& v : b) v = value(gen);
            float theta = angle(gen), phi = angle(gen);
            double t = theta, f = phi;
            double u[3] = {std::cos(t) * std::sin(f), std::sin(t) * std::sin(f), std::cos(f)};
            double want = 0.0, scale = 0.0;
            for (size_t i = 0; i < derivatives[type].size(); i++) {
                const std::string& d = derivatives[type][i];
                int a = count_of(d, 'x'), bb = count_of(d, 'y'), c = count_of(d, 't');
                // For type 2, the response "xy" weighs ux*uy/(1!*1!), while "xx" weighs ux^2/2!.
                double term = b[i] * std::pow(u[0], a) * std::pow(u[1], bb) * std::pow(u[2], c) /
                              (factorial[a] * factorial[bb] * factorial[c]);
                want += term;
                scale += std::fabs(term);
            }
            EXPECT_NEAR(steer_3d_basis_point(b, theta, phi, type), want, 1e-6 * (scale + 1))
                << "type " << type << " theta " << theta << " phi " << phi;
        }
}

// theta = 0 and phi = 0 give u = (0, 0, 1) with exact zeros, so only the pure-time response
// survives, divided by n!. At phi = pi/2 the time component is the float's rounded cosine, small
// but nonzero, hence the tolerances there.
TEST(SpatiotemporalBasis, SteeringAlongTheAxesPicksTheAxisDerivative) {
    const float b[10] = {1.5f, -2.25f, 3.0f, 0.75f, -1.0f, 2.5f, 0.5f, -0.25f, 1.25f, -3.5f};
    const float right = static_cast<float>(pi / 2);
    // Along time, exactly.
    EXPECT_TRUE(same_bits(steer_3d_basis_point(b, 0.0f, 0.0f, 1), b[0]));
    // Index 0 is "t", "tt" or "ttt" in every type, weighted 1, 1/2 and 1/6.
    EXPECT_TRUE(same_bits(steer_3d_basis_point(b, 0.0f, 0.0f, 2), 0.5f * b[0]));
    EXPECT_TRUE(same_bits(steer_3d_basis_point(b, 0.0f, 0.0f, 3), static_cast<float>(b[0] / 6.0)));
    // Along x and along y, up to the rounded cosine of the right angle.
    EXPECT_NEAR(steer_3d_basis_point(b, 0.0f, right, 1), b[2], 1e-6);
    // Along x the pure responses are at index 2, 5 and 9; along y, with theta also pi/2, they are
    // at index 1, 2 and 3.
    EXPECT_NEAR(steer_3d_basis_point(b, 0.0f, right, 2), 0.5 * b[5], 1e-6);
    EXPECT_NEAR(steer_3d_basis_point(b, 0.0f, right, 3), b[9] / 6.0, 1e-6);
    EXPECT_NEAR(steer_3d_basis_point(b, right, right, 1), b[1], 1e-6);
    EXPECT_NEAR(steer_3d_basis_point(b, right, right, 2), 0.5 * b[2], 1e-6);
    EXPECT_NEAR(steer_3d_basis_point(b, right, right, 3), b[3] / 6.0, 1e-6);
}

// steer_3d_basis must produce, at every voxel, the same bits as steer_3d_basis_point applied to
// that voxel's responses gathered in order.
TEST(SpatiotemporalBasis, SteeringASequenceAgreesWithSteeringEachPoint) {
    const int xdim = 5, ydim = 4, zdim = 3;
    for (int type = 1; type <= 3; type++) {
        int n = static_cast<int>(derivatives[type].size());
        owned_basis basis(xdim, ydim, zdim, n);
        // A distinct seed per response means a swapped or misread response changes the result.
        for (int i = 0; i < n; i++) fill_random(basis.b[i], xdim, ydim, zdim, 100u + static_cast<unsigned>(i));
        owned_sequence out(xdim, ydim, zdim);
        const float theta = 0.7f, phi = 2.1f;
        testing::internal::CaptureStdout();
        steer_3d_basis(basis.b, out.s, theta, phi, xdim, ydim, zdim, type);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Steering: 5x4x3\n");
        for (int z = 0; z < zdim; z++)
            for (int y = 0; y < ydim; y++)
                for (int x = 0; x < xdim; x++) {
                    float values[10];
                    for (int i = 0; i < n; i++) values[i] = basis.b[i][z][y][x];
                    ASSERT_TRUE(same_bits(out.s[z][y][x], steer_3d_basis_point(values, theta, phi, type)))
                        << "type " << type << " at " << x << "," << y << "," << z;
                }
    }
}

// A pattern translating at velocity v is constant along (vx, vy, 1) in
// space-time: the first derivative steered there vanishes, while across the
// motion it does not.
TEST(SpatiotemporalBasis, DerivativeAlongTheMotionOfATranslatingPatternVanishes) {
    // With theta = atan2(vy, vx) and tan phi = |v|, u works out to (vx, vy, 1) / sqrt(1 + |v|^2),
    // the motion direction in space-time. The across direction has phi = pi/2, so it has no time
    // component and lies perpendicular to v in the image plane.
    const int xdim = 40, ydim = 40, zdim = 14;
    const double vx = 0.6, vy = -0.3;  // pixels per frame
    owned_sequence in(xdim, ydim, zdim), tmp(xdim, ydim, zdim), tmp2(xdim, ydim, zdim), along(xdim, ydim, zdim),
        across(xdim, ydim, zdim);
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) {
                // Each frame shifts one fixed pattern by (vx, vy), so in(x, y, z) depends only on
                // x - vx z and y - vy z.
                double px = x - vx * z, py = y - vy * z;
                in.s[z][y][x] = static_cast<float>(std::sin(0.35 * px + 0.2 * py) + 0.5 * std::cos(0.15 * px - 0.3 * py));
            }
    owned_basis basis(xdim, ydim, zdim, 3);
    testing::internal::CaptureStdout();
    // Type 1 produces the three first-derivative responses t, y and x that the steering combines.
    generate_3d_basis(in.s, basis.b, tmp.s, tmp2.s, xdim, ydim, zdim, 1);
    float theta = static_cast<float>(std::atan2(vy, vx));
    float phi = static_cast<float>(std::atan2(std::hypot(vx, vy), 1.0));
    steer_3d_basis(basis.b, along.s, theta, phi, xdim, ydim, zdim, 1);
    steer_3d_basis(basis.b, across.s, theta + static_cast<float>(pi / 2), static_cast<float>(pi / 2), xdim, ydim,
                   zdim, 1);
    testing::internal::GetCapturedStdout();
    double along_rms = 0.0, across_rms = 0.0;
    int count = 0;
    // A two-voxel border on every side is left out of the RMS, so values near the volume's edges
    // do not enter the comparison.
    for (int z = 2; z < zdim - 2; z++)
        for (int y = 2; y < ydim - 2; y++)
            for (int x = 2; x < xdim - 2; x++) {
                along_rms += along.s[z][y][x] * along.s[z][y][x];
                across_rms += across.s[z][y][x] * across.s[z][y][x];
                count++;
            }
    along_rms = std::sqrt(along_rms / count);
    across_rms = std::sqrt(across_rms / count);
    EXPECT_GT(across_rms, 0.1);
    // The along-motion derivative must be under 2% of the cross-motion one, and the cross-motion
    // one must itself be clearly nonzero.
    EXPECT_LT(along_rms, 0.02 * across_rms);
}

// With nbasis 2 only responses 0 and 1 count: 3^2 + (-4)^2 = 25 at every voxel. Blurring a
// constant leaves it at 25 up to rounding, hence a tolerance of one part in a million.
TEST(SpatiotemporalBasis, EnergyIsTheBlurredSumOfSquares) {
    const int xdim = 6, ydim = 5, zdim = 4;
    owned_basis basis(xdim, ydim, zdim, 3);
    fill_sequence(basis.b[0], 3.0f, xdim, ydim, zdim);
    fill_sequence(basis.b[1], -4.0f, xdim, ydim, zdim);
    fill_sequence(basis.b[2], 100.0f, xdim, ydim, zdim);  // beyond nbasis: not counted
    owned_sequence out(xdim, ydim, zdim), tmp(xdim, ydim, zdim), total(xdim, ydim, zdim), tmp2(xdim, ydim, zdim);
    testing::internal::CaptureStdout();
    energy_3d_basis(basis.b, out.s, tmp.s, total.s, tmp2.s, xdim, ydim, zdim, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Basis energy:6x5x4\n|-|+|=|\n");
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) ASSERT_NEAR(out.s[z][y][x], 25.0f, 25e-6f);

    fill_sequence(total.s, 7.0f, xdim, ydim, zdim);  // whatever total held before
    testing::internal::CaptureStdout();
    // nbasis 0 must give all zeros even though total held 7, so total's earlier contents never
    // reach out.
    energy_3d_basis(basis.b, out.s, tmp.s, total.s, tmp2.s, xdim, ydim, zdim, 0);
    testing::internal::GetCapturedStdout();
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) ASSERT_EQ(out.s[z][y][x], 0.0f);
}

// Each unsupported type prints its routine's announcement, if that routine has one, then its own
// message, and must end the process with status 0 rather than return.
TEST(SpatiotemporalBasis, UnsupportedTypesEndWithStatusZeroAfterTheirAnnouncement) {
    const std::vector<process_end_case> cases = {
        {"generate", [] {
             sequence<float> s = allocate_sequence(5, 5, 5, 4);
             generate_3d_basis(s, allocate_sequence_4d(5, 5, 5, 10), s, s, 5, 5, 5, 4);
         },
         "Generating basis:5x5x5\ngenerate_3d_basis: basis_type 4 not supported.\n"},
        {"steer", [] {
             steer_3d_basis(allocate_sequence_4d(2, 3, 4, 10), allocate_sequence(2, 3, 4, 4), 0.0f, 0.0f, 2, 3, 4, 0);
         },
         "Steering: 2x3x4\nsteer_3d_basis: basis_type 0 not supported.\n"},
        {"point", [] {
             const float values[10] = {};
             steer_3d_basis_point(values, 0.0f, 0.0f, 4);
         },
         "steer_3d_basis_point: basis_type 4 not supported.\n"},
    };
    expect_process_ends(cases, 0);
}

// ---------------------------------------------------------------------------
// Oriented 2D basis

struct owned_picture {
    // The dimensions are kept for free_picture in the destructor.
    int xdim, ydim;
    picture<float> p;
    owned_picture(int x, int y, float fill = 0.0f) : xdim(x), ydim(y), p(allocate_picture(x, y, 4)) {
        fill_image(p, fill, x, y);
    }
    ~owned_picture() { free_picture(p, xdim, ydim); }
    owned_picture(const owned_picture&) = delete;
    owned_picture& operator=(const owned_picture&) = delete;
};

// Each of the seven responses must bitwise equal a separable filter whose x and y kernels come
// from the published nine-tap tables, in slot order G2a, G2b, G2c, H2a, H2b, H2c, H2d.
TEST(OrientedBasis, ResponsesAreTheSevenSeparableFilters) {
    const int xdim = 12, ydim = 11;
    struct pair_ {
        const char* name;
        const float* x;
        const float* y;
    };
    // Each entry pairs the x-direction kernel with the y-direction kernel; G2c, for instance,
    // swaps the two kernels G2a uses.
    const pair_ responses[] = {{"G2a", g2f1, g2f2}, {"G2b", g2f3, g2f3}, {"G2c", g2f2, g2f1}, {"H2a", h2f1, g2f2},
                               {"H2b", h2f4, h2f3}, {"H2c", h2f3, h2f4}, {"H2d", g2f2, h2f1}};
    owned_picture in(xdim, ydim), tmp(xdim, ydim), want(xdim, ydim);
    std::mt19937 gen(2);
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) in.p[y][x] = std::uniform_real_distribution<float>(0.0f, 1.0f)(gen);
    owned_sequence basis(xdim, ydim, 7);
    testing::internal::CaptureStdout();
    // basis_type 2 selects this seven-response basis, and the routine prints only its
    // announcement.
    generate_2d_basis(in.p, basis.s, tmp.p, xdim, ydim, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Generating basis:12x11\n");
    for (int i = 0; i < 7; i++) {
        apply_separable_2d_filter(in.p, want.p, tmp.p, xdim, ydim, responses[i].x, responses[i].y, 9, 9, 1, 1);
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++)
                ASSERT_TRUE(same_bits(basis.s[i][y][x], want.p[y][x])) << responses[i].name << " " << x << "," << y;
    }
}

// Type 4 prints the announcement and returns with the basis untouched, checked by the last slot's
// corner still holding 42. Type 3 must instead end a child with status 0 and its message, never
// returning.
TEST(OrientedBasis, TypeFourKeepsTheBasisAndOtherTypesEndTheProcess) {
    owned_picture in(5, 5, 1.0f), tmp(5, 5);
    owned_sequence basis(5, 5, 7, 42.0f);
    testing::internal::CaptureStdout();
    generate_2d_basis(in.p, basis.s, tmp.p, 5, 5, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Generating basis:5x5\n");
    EXPECT_EQ(basis.s[6][4][4], 42.0f);

    child_result r = run_child([&] { generate_2d_basis(in.p, basis.s, tmp.p, 5, 5, 3); });
    EXPECT_TRUE(r.exited && !r.returned);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Generating basis:5x5\ngenerate_2d_basis: basis_type 3 not supported.\n");
}

// At angle 0 the output must be b0^2 + b3^2 exactly; at pi/2 it must be b2^2 + b6^2 up to the
// rounded cosine; turning by pi must leave the output unchanged.
TEST(OrientedBasis, SteeringAtTheAxesAndHalfTurns) {
    owned_sequence basis(3, 2, 7);
    std::mt19937 gen(4);
    for (int i = 0; i < 7; i++)
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++) basis.s[i][y][x] = std::uniform_real_distribution<float>(-1.0f, 1.0f)(gen);
    owned_picture out(3, 2), turned(3, 2);
    steer_2d(basis.s, out.p, 3, 2, 0.0);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            float b0 = basis.s[0][y][x], b3 = basis.s[3][y][x];
            EXPECT_TRUE(same_bits(out.p[y][x], b0 * b0 + b3 * b3));
        }
    steer_2d(basis.s, out.p, 3, 2, pi / 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            float b2 = basis.s[2][y][x], b6 = basis.s[6][y][x];
            EXPECT_NEAR(out.p[y][x], b2 * b2 + b6 * b6, 1e-6);
        }
    for (double a : {0.3, 1.2, 2.5}) {
        steer_2d(basis.s, out.p, 3, 2, a);
        steer_2d(basis.s, turned.p, 3, 2, a + pi);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++) EXPECT_NEAR(out.p[y][x], turned.p[y][x], 1e-5);
    }
}

// A grating whose brightness varies along angle a (counterclockwise from
// the x axis, rows counting downward) has the most oriented energy at a.
TEST(OrientedBasis, EnergyOfAGratingPeaksAtItsOrientation) {
    // Gratings with a five-pixel period are built at seven angles. For each, the steered energy
    // summed over the central 16x16 window is searched over 360 half-degree steps in [0, pi).
    const int n = 48;
    owned_picture in(n, n), tmp(n, n), energy(n, n);
    owned_sequence basis(n, n, 7);
    for (double degrees : {0.0, 20.0, 45.0, 75.0, 90.0, 120.0, 160.0}) {
        double a = degrees * pi / 180;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                in.p[y][x] = static_cast<float>(std::cos(2 * pi / 5.0 * (x * std::cos(a) - y * std::sin(a))));
        testing::internal::CaptureStdout();
        generate_2d_basis(in.p, basis.s, tmp.p, n, n, 2);
        testing::internal::GetCapturedStdout();
        double best = -1.0, best_angle = 0.0;
        for (int step = 0; step < 360; step++) {
            double angle = step * pi / 360;
            steer_2d(basis.s, energy.p, n, n, angle);
            double sum = 0.0;
            for (int y = 16; y < 32; y++)
                for (int x = 16; x < 32; x++) sum += energy.p[y][x];
            if (sum > best) best = sum, best_angle = angle;
        }
        // remainder folds the difference into [-pi/2, pi/2] because orientation repeats every pi;
        // a grating at 0 degrees peaking at 179.5 degrees counts as 0.5 degrees off.
        double off = std::fabs(std::remainder(best_angle - a, pi));
        EXPECT_LT(off * 180 / pi, 3.0) << "grating at " << degrees << " degrees peaks at "
                                        << best_angle * 180 / pi;
    }
}

}  // namespace
