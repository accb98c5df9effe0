/*
 * Tests the element-wise and reduction arithmetic, pow2, the rand-based random_integer and
 * random_float, and draw_line, pinning most results to exact float bits rather than tolerances.
 * Element-wise cases run with the output as a separate picture and aliased to each input, and
 * compare against the constant source tables. Sum cases pick inputs near 2^24, where each rounding
 * choice yields a different float. Random tests run draws in a child process through
 * draws_beside_rand, which replays the same srand seed so each result can be matched to the rand()
 * value it must have consumed. Line tests plot into a zeroed byte picture and collect the cells
 * set to the marker.
 */
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "tool.h"

namespace {

// Compares bit patterns, so a NaN matches a NaN with identical bits and -0 differs from +0; plain
// == would reject every NaN, including the one the 0/0 division must produce.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two rows of three columns; column 2 of the first row is 0 in both tables, so dividing them gives
// 0/0, while the second row of the right table has no zero divisor.
constexpr int cols = 3, rows = 2;
const float left_values[rows][cols] = {{1.5f, -2.0f, 0.0f}, {1e-3f, 7.0f, 0.0f}};
const float right_values[rows][cols] = {{0.25f, 3.0f, 0.0f}, {3.0f, -0.5f, 2.0f}};

// Allocates a cols x rows picture and copies a table into it; the caller owns the result and must
// release it with free_picture using the same dimensions.
picture<float> make_picture(const float (&values)[rows][cols]) {
    picture<float> p = allocate_picture(cols, rows, 4);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) p[y][x] = values[y][x];
    return p;
}

// Which picture receives the result: a fresh one, or one of the inputs.
enum class target { separate, first_input, second_input };

// One routine under test: call runs it on (first, second, output), and element gives the scalar
// each pixel must equal, computed from the original table values.
struct elementwise_case {
    const char* name;
    std::function<void(picture<float>, picture<float>, picture<float>)> call;
    std::function<float(float, float)> element;
};

}  // namespace

// Each routine runs three times, writing to a fresh picture, into the first input and into the
// second input. Because the expectation comes from the constant tables, a routine that overwrote
// an input before reading it, or swapped operands when the output aliases the second one, produces
// different bits.
TEST(Arithmetic, ElementWiseRoutinesWorkInPlaceAndKeepOperandOrder) {
    const elementwise_case cases[] = {
        {"add_image", [](auto a, auto b, auto o) { add_image(a, b, o, cols, rows); },
         [](float a, float b) { return a + b; }},
        {"subtract_image", [](auto a, auto b, auto o) { subtract_image(a, b, o, cols, rows); },
         [](float a, float b) { return a - b; }},
        {"add_cimage", [](auto a, auto, auto o) { add_cimage(a, 0.25f, o, cols, rows); },
         [](float a, float) { return a + 0.25f; }},
        // 1.5 / 0.25, 0 / 0 gives NaN, 7 / -0.5, and no test of the divisor
        {"divide_image", [](auto a, auto b, auto o) { divide_image(a, b, o, cols, rows); },
         [](float a, float b) { return a / b; }},
    };
    for (const auto& c : cases)
        for (target t : {target::separate, target::first_input, target::second_input}) {
            // The target index in the trace is 0 for separate, 1 for first_input and 2 for
            // second_input.
            SCOPED_TRACE(std::string(c.name) + " target " + std::to_string(static_cast<int>(t)));
            picture<float> a = make_picture(left_values), b = make_picture(right_values);
            picture<float> fresh = allocate_picture(cols, rows, 4);
            // When aliased, out names the same pixels as a or b, which is what exercises the
            // in-place writes.
            picture<float> out = t == target::separate ? fresh : t == target::first_input ? a : b;
            c.call(a, b, out);
            for (int y = 0; y < rows; y++)
                for (int x = 0; x < cols; x++) {
                    // Reading the tables rather than a and b matters, because after an aliased
                    // call one of them already holds results. Example: subtract_image at (0,0)
                    // wants 1.5 - 0.25 = 1.25 whichever picture receives it.
                    float want = c.element(left_values[y][x], right_values[y][x]);
                    EXPECT_TRUE(same_bits(out[y][x], want)) << "at " << x << "," << y << ": " << out[y][x]
                                                            << " want " << want;
                }
            // All three pictures are freed on every pass, including fresh when it went unused.
            free_picture(a, cols, rows);
            free_picture(b, cols, rows);
            free_picture(fresh, cols, rows);
        }
}

// Zero divisors give IEEE results: 0/0 stays NaN and a nonzero numerator over zero becomes a
// signed infinity rather than trapping or being replaced.
TEST(Arithmetic, DivisionByZeroIsLeftToIeee) {
    picture<float> a = make_picture(left_values), b = make_picture(right_values);
    divide_image(a, b, a, cols, rows);
    EXPECT_TRUE(std::isnan(a[0][2]));  // 0 / 0
    fill_image(b, 0.0f, cols, rows);
    // A fresh copy is needed because a was overwritten by the first division.
    picture<float> c = make_picture(left_values);
    divide_image(c, b, c, cols, rows);
    // -2 / 0 gives negative infinity and 7 / 0 gives positive infinity, so the sign follows the
    // numerator.
    EXPECT_EQ(c[0][1], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(c[1][1], std::numeric_limits<float>::infinity());
    free_picture(a, cols, rows);
    free_picture(b, cols, rows);
    free_picture(c, cols, rows);
}

// square_sequence runs in place on s, then sum_sequence adds s to u and stores the result in u, so
// both routines are checked with the output aliasing an input across all three frames.
TEST(Arithmetic, SequenceRoutinesCoverEveryFrameInPlace) {
    const int xdim = 2, ydim = 2, zdim = 3;
    sequence<float> s = allocate_sequence(xdim, ydim, zdim, 4);
    sequence<float> u = allocate_sequence(xdim, ydim, zdim, 4);
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) {
                s[z][y][x] = static_cast<float>(z - y - x);  // negative values square to positive
                u[z][y][x] = 0.5f * static_cast<float>(z + 1);
            }
    square_sequence(s, s, xdim, ydim, zdim);
    sum_sequence(s, u, u, xdim, ydim, zdim);
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) {
                float v = static_cast<float>(z - y - x);
                EXPECT_EQ(s[z][y][x], v * v);
                // For z=0, y=1, x=1, v is -2, so s becomes 4 and u becomes 4 + 0.5 = 4.5; every
                // value involved is exact in float, hence EXPECT_EQ.
                EXPECT_EQ(u[z][y][x], v * v + 0.5f * static_cast<float>(z + 1));
            }
    free_sequence(s, xdim, ydim, zdim);
    free_sequence(u, xdim, ydim, zdim);
}

namespace {

// Pairs a reduction call with the exact float it must return, compared bitwise.
struct sum_case {
    const char* name;
    std::function<float()> call;
    float expected;
};

// 4096^2 is 2^24, where adding 1 to a float is lost: a double accumulator, a
// different order or an unrounded product each give a different float.
const float big_then_ones[] = {4096.0f, 1.0f, 1.0f};
// A zero second operand makes a distance reduce to the energy of big_then_ones.
const float zeros[] = {0.0f, 0.0f, 0.0f};

// Builds a 2x2 picture whose sum depends on traversal order. With rows outer, 1 + 1 = 2 and then 2
// + 16777216 = 16777218, which a float holds exactly. With columns outer, each 1 would be added
// after 16777216 and round away.
float image_energy_rows_first() {
    picture<float> p = allocate_picture(2, 2, 4);
    p[0][0] = 1.0f, p[0][1] = 1.0f;  // the ones come first only when rows are outer
    p[1][0] = 4096.0f, p[1][1] = 0.0f;
    float e = energy_image(p, 2, 2);
    free_picture(p, 2, 2);
    return e;
}

}  // namespace

TEST(Arithmetic, SumsRoundEveryStepInOrder) {
    // Worked values: 4097^2 = 16785409 is odd above 2^24 and rounds to 16785408. The float
    // difference 16777216 - (-1) = 16777217 rounds to 16777216 before squaring, giving 2^48. For
    // the weighted case, 3*4097 = 12291 exactly, then 12291*4097 = 50356227 rounds to 50356228,
    // while 3*16785408 would give 50356224. For Mahalanobis, 9/5 rounds to 1.79999995f. Distances
    // are squared, so {1,1} to {4,5} gives 9 + 16 = 25.
    const sum_case cases[] = {
        {"energy {3,4}", [] { const float v[] = {3, 4}; return energy_vector(v, 2); }, 25.0f},
        {"energy rounds each sum", [] { return energy_vector(big_then_ones, 3); }, 16777216.0f},
        {"energy rounds each product (4097^2 = 16785409)",
         [] { const float v[] = {4097, 1}; return energy_vector(v, 2); }, 16785408.0f},
        {"energy of a picture: rows outer", image_energy_rows_first, 16777218.0f},
        {"empty vector", [] { return energy_vector(nullptr, 0); }, 0.0f},
        {"euclidean {1,1} {4,5}",
         [] { const float a[] = {1, 1}, b[] = {4, 5}; return euclidean_distance_vector(a, b, 2); }, 25.0f},
        {"euclidean rounds each sum", [] { return euclidean_distance_vector(big_then_ones, zeros, 3); },
         16777216.0f},
        {"euclidean takes the difference in single precision",
         [] { const float a[] = {16777216.0f}, b[] = {-1.0f}; return euclidean_distance_vector(a, b, 1); },
         16777216.0f * 16777216.0f},
        {"weighted {2,0}",
         [] {
             // (1-4)^2 * 2 + (1-5)^2 * 0 = 18, so a zero weight drops its dimension.
             const float a[] = {1, 1}, b[] = {4, 5}, w[] = {2, 0};
             return weighted_euclidean_distance_vector(a, b, w, 2);
         },
         18.0f},
        {"weighted is (w*d)*d, not w*(d*d)",
         [] {
             const float a[] = {4097}, b[] = {0}, w[] = {3};
             return weighted_euclidean_distance_vector(a, b, w, 1);
         },
         50356228.0f},
        {"mahalanobis variances {9,16}",
         [] {
             // 9/9 + 16/16 = 2: each squared difference is divided by its variance.
             const float a[] = {1, 1}, b[] = {4, 5}, v[] = {9, 16};
             return mahalanobis_distance_vector(a, b, v, 2);
         },
         2.0f},
        {"mahalanobis is (d*d)/v, not d*(d/v)",
         [] {
             const float a[] = {3}, b[] = {0}, v[] = {5};
             return mahalanobis_distance_vector(a, b, v, 1);
         },
         1.79999995f},
    };
    // On failure the call runs a second time, only to print the value it returned.
    for (const auto& c : cases) EXPECT_TRUE(same_bits(c.call(), c.expected)) << c.name << ": " << c.call();
}

// Negative n yields 1. n = 31 sets the sign bit, giving INT_MIN. Any n of 32 or more shifts the
// bit out, leaving 0.
TEST(Arithmetic, Pow2DoublesAndWrapsLikeA32BitRegister) {
    const std::pair<int, int> cases[] = {{0, 1},        {1, 2},          {2, 4},        {10, 1024},
                                         {30, 1 << 30}, {-3, 1},         {INT_MIN, 1},  {31, INT_MIN},
                                         {32, 0},       {INT_MAX, 0}};
    for (auto [n, want] : cases) EXPECT_EQ(pow2(n), want) << "n = " << n;
}

namespace {

// Runs draws in a child (the parent's rand state stays untouched): seeds rand,
// records `count` results of draw(), reseeds and records as many raw rand()
// values, and prints each pair as "raw result" per line.
template <class Draw>
std::vector<std::pair<long long, std::string>> draws_beside_rand(int count, Draw draw) {
    child_result r = run_child([&] {
        std::vector<std::string> results;
        // Seeding with 1 before the draws and again before the raw values makes the i-th raw value
        // the one the i-th draw saw, provided each draw consumes exactly one rand(); the tests
        // check that pairing.
        srand(1);
        for (int i = 0; i < count; i++) results.push_back(draw());
        srand(1);
        // Results are printed only after reseeding, so output never interleaves with the draws;
        // each result must be a single token because the parser reads with >>.
        for (int i = 0; i < count; i++) printf("%d %s\n", rand(), results[static_cast<size_t>(i)].c_str());
    });
    // A child that exits or crashes inside draw fails here, and its short output then fails the
    // count check below.
    EXPECT_TRUE(r.returned);
    std::vector<std::pair<long long, std::string>> pairs;
    std::istringstream lines(r.out);
    long long raw;
    std::string result;
    while (lines >> raw >> result) pairs.emplace_back(raw, result);
    EXPECT_EQ(pairs.size(), static_cast<size_t>(count));
    return pairs;
}

float float_from_bits(const std::string& hex) {
    // Parses the eight hex digits written by bits_of back into the same bit pattern, so floats
    // cross the text channel without decimal rounding.
    unsigned bits = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Formats the raw bits as zero-padded hex; text holds eight digits plus the terminator.
std::string bits_of(float f) {
    unsigned bits;
    std::memcpy(&bits, &f, sizeof bits);
    char text[16];
    snprintf(text, sizeof text, "%08x", bits);
    return text;
}

}  // namespace

TEST(Random, IntegerIsOneRandRemainderShiftedByLow) {
    const std::pair<int, int> ranges[] = {{5, 10}, {-7, -2}, {0, 1}, {INT_MIN, INT_MAX}};
    for (auto [low, high] : ranges) {
        SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
        auto pairs = draws_beside_rand(2000, [low = low, high = high] {
            return std::to_string(random_integer(low, high));
        });
        std::set<long long> seen;
        for (auto& [raw, text] : pairs) {
            long long v = std::stoll(text);
            // The draw must equal raw % (high - low) + low with high exclusive, and the width is
            // computed in long long so that INT_MIN..INT_MAX, whose width overflows int, can be
            // checked. Example: low 5, high 10 and raw 12 give 12 % 5 + 5 = 7.
            ASSERT_EQ(v, raw % (static_cast<long long>(high) - low) + low);
            ASSERT_TRUE(low <= v && v < high);
            seen.insert(v);
        }
        // Only the width-5 ranges expect full coverage: 2000 draws over five values should hit
        // each one.
        if (static_cast<long long>(high) - low == 5) {
            EXPECT_EQ(seen.size(), 5u);  // every value turns up
        }
    }
}

// high equal to low and high below low must both end the child with status 1 and exactly this
// message in its captured output.
TEST(Random, IntegerRefusesAnEmptyRange) {
    const std::pair<int, int> ranges[] = {{3, 3}, {5, 2}};
    for (auto [low, high] : ranges) {
        child_result r = run_child([low = low, high = high] { random_integer(low, high); });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "random_integer: high " + std::to_string(high) + " must be above low " +
                             std::to_string(low) + "\n");
    }
}

TEST(Random, FloatLiesOnTheTenThousandStepGrid) {
    // The expected value is k/10000 computed in double and rounded once to float, with k = raw %
    // 10000, so only 0 through 0.9999 in steps of 0.0001 are reachable; for example, k of 2500
    // must give 0.25f.
    auto pairs = draws_beside_rand(20000, [] { return bits_of(random_float(0.0f, 1.0f)); });
    std::set<long long> steps;
    for (auto& [raw, text] : pairs) {
        float v = float_from_bits(text);
        long long k = raw % 10000;
        // a multiple of 0.0001 rounded to single precision, from the same rand value
        ASSERT_TRUE(same_bits(v, static_cast<float>(static_cast<double>(k) / 10000.0))) << k << " gave " << v;
        ASSERT_LT(v, 1.0f);
        steps.insert(k);
    }
    // 20000 draws over 10000 grid points should reach more than 8000 distinct ones.
    EXPECT_GT(steps.size(), 8000u);  // the draws spread over the grid
}

TEST(Random, FloatScalesInSinglePrecisionStepByStep) {
    const float low = 0.1f, high = 0.7f;
    auto pairs = draws_beside_rand(5000, [=] { return bits_of(random_float(low, high)); });
    int differs_from_double = 0;
    for (auto& [raw, text] : pairs) {
        // Rebuilds the routine's steps one float rounding at a time: the unit step q, then width =
        // high - low, then width * q, then adding low.
        float q = static_cast<float>(static_cast<double>(raw % 10000) / 10000.0);
        float width = high - low;
        float product = width * q;
        float want = product + low;
        ASSERT_TRUE(same_bits(float_from_bits(text), want)) << "rand " << raw;
        float in_double = static_cast<float>(static_cast<double>(high - low) * q + low);
        // Counting disagreements with a double-precision evaluation shows the single-precision
        // steps are what make the match, not a coincidence of rounding.
        if (!same_bits(want, in_double)) differs_from_double++;
    }
    // the draws include values where a double-precision evaluation would differ
    EXPECT_GT(differs_from_double, 0);
}

namespace {

using cell = std::pair<int, int>;  // row, column

// A draw_line call from p1 to p2 on an xdim x ydim picture, paired with the exact set of (row,
// column) cells it must mark.
struct line_case {
    const char* name;
    float p1[2], p2[2];
    int xdim, ydim;
    std::set<cell> marked;
};

// Columns from through to, inclusive, on one row.
std::set<cell> row_span(int row, int from, int to) {
    std::set<cell> cells;
    for (int x = from; x <= to; x++) cells.insert({row, x});
    return cells;
}

// Plots onto a zeroed byte picture with marker 9 and returns the marked cells; any cell holding
// something other than 0 or 9 fails the test.
std::set<cell> plot(const float p1[2], const float p2[2], int xdim, int ydim) {
    picture<unsigned char> p = allocate_picture(xdim, ydim, 1);
    for (int y = 0; y < ydim; y++) std::memset(p[y], 0, static_cast<size_t>(xdim));
    draw_line(p, p1, p2, xdim, ydim, 9);
    std::set<cell> cells;
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) {
            if (p[y][x] == 9) cells.insert({y, x});
            else EXPECT_EQ(p[y][x], 0);
        }
    free_picture(p, xdim, ydim);
    return cells;
}

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const float inf_value = std::numeric_limits<float>::infinity();

}  // namespace

// Worked wraps: column -3 maps to 20 - 3 = 17, and -45 leaves remainder -5, plus 20 gives 15. 2^40
// leaves remainder 16 by 20, being a multiple of 4 and one more than a multiple of 5. From 20 to
// 22 only 20 and 21 are plotted, as columns 0 and 1, because the end point is excluded.
TEST(DrawLine, PlotsWrappedPointsShortOfTheEnd) {
    const line_case cases[] = {
        {"end point itself is never reached", {0, 0}, {10, 0}, 20, 20, row_span(0, 0, 9)},
        {"negative columns wrap to the right", {-3, 0}, {-1, 0}, 20, 20, row_span(0, 17, 19)},
        {"between -1 and 0 truncates to 0", {-0.5f, 4}, {-0.5f, 4}, 20, 20, {{4, 0}}},
        {"past the right edge wraps from the left", {20, 5}, {22, 5}, 20, 20, row_span(5, 0, 1)},
        {"rows wrap too", {4, -1.5f}, {4, 21.5f}, 5, 20, [] {
             std::set<cell> c;
             for (int y = 0; y < 20; y++) c.insert({y, 4});
             return c;
         }()},
        {"beyond -xdim still lands inside", {-45, 0}, {-45, 0}, 20, 20, {{0, 15}}},
        {"2^40 wraps by its remainder", {1099511627776.0f, 3}, {1099511627776.0f, 3}, 20, 20, {{3, 16}}},
        {"1e20 wraps by its remainder", {1e20f, 3}, {1e20f, 3}, 20, 20, {{3, 12}}},
        {"NaN plots nothing", {0, 0}, {nan_value, 0}, 20, 20, {}},
        {"infinity plots nothing", {inf_value, 0}, {0, 0}, 20, 20, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(plot(c.p1, c.p2, c.xdim, c.ydim), c.marked) << c.name;
}

TEST(DrawLine, PlotsExactly101PointsWithTheLastJustShort) {
    const float from[2] = {0, 0}, to[2] = {10000, 0};
    // With xdim 10001 the end column 10000 fits without wrapping, so each plotted point lands in
    // its own column.
    std::set<cell> cells = plot(from, to, 10001, 1);
    EXPECT_EQ(cells.size(), 101u);
    EXPECT_EQ(cells.begin()->second, 0);
    EXPECT_EQ(cells.rbegin()->second, 9999);  // t ends at 0.99999934
    // t is stepped in double and rounded: 0.05 comes out as 0.0500000007,
    // where adding 0.01f in single precision would give 0.049999997
    for (int column : {500, 600, 700}) EXPECT_EQ(cells.count({0, column}), 1u) << column;
}

// There are no expectations: the test passes if draw_line returns from a call on a 0 x 0 picture.
TEST(DrawLine, EmptyPictureIsLeftAlone) {
    picture<unsigned char> p = allocate_picture(0, 0, 1);
    const float from[2] = {0, 0}, to[2] = {5, 5};
    draw_line(p, from, to, 0, 0, 9);  // no remainder by zero, no write
    free_picture(p, 0, 0);
}
