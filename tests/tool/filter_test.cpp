/*
 * Checks the separable filters against plain reference loops and against results worked out by
 * hand. oracle_2d and oracle_3d apply the mirror rule, tap offsets and sampling one output element
 * at a time. The exact tests compare each vector width, set through
 * tool_internal::filter_width_limit, bit for bit on random data. The 2D filter runs a column pass
 * into tmp and then a row pass into the output; the 3D filter adds a frame pass and uses both tmp
 * and tmp2. Further tests cover tap orientation, border mirroring, step sampling, the printed
 * progress marks, and the refusals that end the process.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "process_end.h"
#include "internal.h"
#include "tool.h"

using tool_internal::vector_width;

namespace {

// ---------------------------------------------------------------------------
// The oracle: the plain loops, one output element at a time, straight from
// the rule (single-precision products added in tap order to a double sum).

int oracle_mirror(int i, int n) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; }

// Rounds n / step half up: 7 / 3 = 2.33 gives 2, while 5 / 2 = 2.5 gives 3. The quotient is taken
// in float first. This rounded count, not the ceiling, bounds the later passes.
int oracle_rounded(int n, int step) {
    float q = static_cast<float>(n) / static_cast<float>(step);
    return static_cast<int>(static_cast<double>(q) + 0.5);
}

// The column pass visits every ystep-th row, so tmp gets ceil(ydim / ystep) rows, each centred on
// tap ylen / 2; for ylen 4 the taps sit at y−2 … y+1. Rows outside the picture reflect about the
// edge without repeating it (−1 reads 1, n reads n−2). The row pass keeps every xstep-th column
// but only covers the rounded row count, so 7 rows at step 3 give tmp three rows and out two.
void oracle_2d(picture<float> in, picture<float> out, picture<float> tmp, int xdim, int ydim, const float* xf,
               const float* yf, int xlen, int ylen, int xstep, int ystep) {
    int nrows = oracle_rounded(ydim, ystep);
    for (int i = 0, y = 0; y < ydim; i++, y += ystep)
        for (int x = 0; x < xdim; x++) {
            double sum = 0.0;
            // Each product is rounded to float before it joins the double sum, and taps are added
            // in order; the vector paths must reproduce exactly this.
            for (int k = 0; k < ylen; k++) sum += yf[k] * in[oracle_mirror(y + k - ylen / 2, ydim)][x];
            tmp[i][x] = static_cast<float>(sum);
        }
    for (int j = 0, x = 0; x < xdim; j++, x += xstep)
        for (int i = 0; i < nrows; i++) {
            double sum = 0.0;
            for (int k = 0; k < xlen; k++) sum += xf[k] * tmp[i][oracle_mirror(x + k - xlen / 2, xdim)];
            out[i][j] = static_cast<float>(sum);
        }
}

// The first pass filters rows into tmp for every frame. The second filters columns into tmp2 over
// the rounded row count ny, keeping ceil(xdim / xstep) columns. The third filters frames into out
// over ceil(zdim / zstep) frames, but only ny rows and the rounded column count nx. So tmp2 can
// hold one more column than out.
void oracle_3d(sequence<float> in, sequence<float> out, sequence<float> tmp, sequence<float> tmp2, int xdim,
               int ydim, int zdim, const float* xf, const float* yf, const float* zf, int xlen, int ylen, int zlen,
               int xstep, int ystep, int zstep) {
    int ny = oracle_rounded(ydim, ystep), nx = oracle_rounded(xdim, xstep);
    for (int i = 0, y = 0; y < ydim; i++, y += ystep)
        for (int z = 0; z < zdim; z++)
            for (int x = 0; x < xdim; x++) {
                double sum = 0.0;
                for (int k = 0; k < ylen; k++) sum += yf[k] * in[z][oracle_mirror(y + k - ylen / 2, ydim)][x];
                tmp[z][i][x] = static_cast<float>(sum);
            }
    for (int j = 0, x = 0; x < xdim; j++, x += xstep)
        for (int i = 0; i < ny; i++)
            for (int z = 0; z < zdim; z++) {
                double sum = 0.0;
                for (int k = 0; k < xlen; k++) sum += xf[k] * tmp[z][i][oracle_mirror(x + k - xlen / 2, xdim)];
                tmp2[z][i][j] = static_cast<float>(sum);
            }
    // Output frame f comes from input frame z = f × zstep.
    for (int f = 0, z = 0; z < zdim; f++, z += zstep)
        for (int i = 0; i < ny; i++)
            for (int j = 0; j < nx; j++) {
                double sum = 0.0;
                for (int k = 0; k < zlen; k++) sum += zf[k] * tmp2[oracle_mirror(z + k - zlen / 2, zdim)][i][j];
                out[f][i][j] = static_cast<float>(sum);
            }
}

// ---------------------------------------------------------------------------
// Helpers

int sampled(int n, int step) { return (n + step - 1) / step; }

// A float picture that frees itself; rows padded by nothing, so the
// sanitizers see any read or write past a row.
struct owned_picture {
    int xdim, ydim;
    picture<float> p;
    // The NaN default fill makes any element the filter leaves unwritten fail a comparison.
    owned_picture(int x, int y, float fill = NAN) : xdim(x), ydim(y), p(allocate_picture(x, y, 4)) {
        fill_image(p, fill, x, y);
    }
    ~owned_picture() { free_picture(p, xdim, ydim); }
    // Copying is deleted so the destructor never frees the same picture twice.
    owned_picture(const owned_picture&) = delete;
    owned_picture& operator=(const owned_picture&) = delete;
};

struct owned_sequence {
    int xdim, ydim, zdim;
    sequence<float> s;
    // Same as owned_picture, for a sequence of zdim frames, with NaN marking unwritten elements.
    owned_sequence(int x, int y, int z, float fill = NAN) : xdim(x), ydim(y), zdim(z), s(allocate_sequence(x, y, z, 4)) {
        fill_sequence(s, fill, x, y, z);
    }
    ~owned_sequence() { free_sequence(s, xdim, ydim, zdim); }
    owned_sequence(const owned_sequence&) = delete;
    owned_sequence& operator=(const owned_sequence&) = delete;
};

// Random samples spread over many binary orders of magnitude, so that the
// double sums are inexact and their order shows in the result, with exact
// zeros and negative zeros mixed in, so that the sign of a zero sum is
// checked too.
float random_sample(std::mt19937& gen) {
    // Kinds 0 and 1, one in sixteen each, give +0 and −0; the rest scale a value in [−1, 1) by 2
    // raised to a power from −30 to 30.
    int kind = static_cast<int>(gen() % 16);
    if (kind == 0) return 0.0f;
    if (kind == 1) return -0.0f;
    float mantissa = std::uniform_real_distribution<float>(-1.0f, 1.0f)(gen);
    return std::ldexp(mantissa, static_cast<int>(gen() % 61) - 30);
}

std::vector<float> random_kernel(std::mt19937& gen, int len) {
    std::vector<float> taps(static_cast<size_t>(len));
    for (float& t : taps) t = std::uniform_real_distribution<float>(-1.0f, 1.0f)(gen);
    taps[static_cast<size_t>(len) / 2] = 0.0f;  // a zero tap, as in the derivative kernels
    return taps;
}

// Compares the bits of n elements; reports the first difference.
::testing::AssertionResult same_bits(const float* got, const float* want, int n) {
    // memcmp tells +0 from −0 and compares NaN bit patterns, which == would not.
    for (int i = 0; i < n; i++)
        if (memcmp(&got[i], &want[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure() << "element " << i << ": " << got[i] << " instead of " << want[i];
    return ::testing::AssertionSuccess();
}

// Runs the body once for every vector width, restoring the widest after.
struct width_case {
    vector_width width;
    const char* name;
};
// Each exact test repeats its whole body under these three widths, in this order.
constexpr width_case widths[] = {
    {vector_width::sse2, "sse2"}, {vector_width::avx2, "avx2"}, {vector_width::avx512, "avx512"}};

struct width_guard {
    // Sets tool_internal::filter_width_limit for the guard's lifetime; the destructor restores
    // avx512, not the earlier value, so later tests see the widest setting.
    explicit width_guard(vector_width w) { tool_internal::filter_width_limit = w; }
    ~width_guard() { tool_internal::filter_width_limit = vector_width::avx512; }
};

constexpr float quarter_half_quarter[] = {0.25f, 0.5f, 0.25f};
constexpr float identity3[] = {0.0f, 1.0f, 0.0f};
// gd1 is antisymmetric with a zero centre tap, a first-derivative kernel; gspace sums to about
// 1.00000008, and gtime, like quarter_half_quarter, to exactly 1.
constexpr float gd1[] = {-0.09452048f, -0.306497f, 0.0f, 0.306497f, 0.09452048f};
constexpr float gspace[] = {0.03342604f, 0.241125f, 0.450898f, 0.241125f, 0.03342604f};
constexpr float gtime[] = {0.25f, 0.5f, 0.25f};

// ---------------------------------------------------------------------------
// Every vector path against the plain loops, bit for bit.

TEST(SeparableFilterExact, TwoDimensionalMatchesPlainLoopsBitForBit) {
    // A fixed seed keeps the kernels and samples the same on every run, so a failure can be
    // reproduced.
    std::mt19937 gen(12345);
    for (const width_case& w : widths) {
        width_guard guard(w.width);
        for (int len : {3, 4, 5, 9}) {
            // len / 2 + 1 is the fewest rows or columns a len-tap kernel is allowed, as the
            // refusal test shows; for len 9 that is 5.
            int min = len / 2 + 1;
            // Sizes such as 16, 40 and 80 fill 4-, 8- and 16-float registers evenly, while 17, 33
            // and 67 leave a remainder, so both full vectors and tails are compared.
            for (int xdim : {min, min + 1, 7, 16, 17, 33, 40, 67, 80})
                for (int ydim : {min, 6, 9})
                    for (int xstep = 1; xstep <= 3; xstep++)
                        for (int ystep = 1; ystep <= 3; ystep++) {
                            SCOPED_TRACE(std::string(w.name) + " len " + std::to_string(len) + " size " +
                                         std::to_string(xdim) + "x" + std::to_string(ydim) + " steps " +
                                         std::to_string(xstep) + "," + std::to_string(ystep));
                            std::vector<float> xf = random_kernel(gen, len), yf = random_kernel(gen, len);
                            owned_picture in(xdim, ydim), out(xdim, ydim), tmp(xdim, ydim);
                            owned_picture want(xdim, ydim), want_tmp(xdim, ydim);
                            for (int y = 0; y < ydim; y++)
                                for (int x = 0; x < xdim; x++) in.p[y][x] = random_sample(gen);
                            apply_separable_2d_filter(in.p, out.p, tmp.p, xdim, ydim, xf.data(), yf.data(), len,
                                                      len, xstep, ystep);
                            oracle_2d(in.p, want.p, want_tmp.p, xdim, ydim, xf.data(), yf.data(), len, len, xstep,
                                      ystep);
                            // tmp is checked over ceil(ydim / ystep) rows but the output only over
                            // the rounded count, matching what the oracle writes.
                            for (int i = 0; i < sampled(ydim, ystep); i++)
                                ASSERT_TRUE(same_bits(tmp.p[i], want_tmp.p[i], xdim)) << "tmp row " << i;
                            for (int i = 0; i < oracle_rounded(ydim, ystep); i++)
                                ASSERT_TRUE(same_bits(out.p[i], want.p[i], sampled(xdim, xstep))) << "row " << i;
                        }
        }
    }
}

TEST(SeparableFilterExact, MixedAndLongKernelsAndInPlaceUse) {
    std::mt19937 gen(777);
    struct shape {
        int xdim, ydim, xlen, ylen, xstep, ystep;
        bool in_place;
    };
    // In-place shapes pass the input as the output too; the shapes also cover long 250-wide rows,
    // 33- and 40-tap kernels, single-tap kernels, and a 3-column picture under a 2-tap kernel.
    const shape shapes[] = {
        {250, 250, 3, 3, 1, 1, false},  {250, 250, 3, 3, 1, 1, true}, {61, 45, 9, 5, 2, 2, true},
        {70, 40, 33, 33, 1, 1, false},  {70, 40, 40, 7, 2, 3, false}, {123, 77, 5, 4, 2, 1, false},
        {100, 100, 1, 1, 1, 1, false},  {3, 100, 2, 6, 1, 2, false},
    };
    for (const width_case& w : widths) {
        width_guard guard(w.width);
        for (const shape& s : shapes) {
            SCOPED_TRACE(std::string(w.name) + " " + std::to_string(s.xdim) + "x" + std::to_string(s.ydim) +
                         " taps " + std::to_string(s.xlen) + "," + std::to_string(s.ylen));
            std::vector<float> xf = random_kernel(gen, s.xlen), yf = random_kernel(gen, s.ylen);
            owned_picture in(s.xdim, s.ydim), out(s.xdim, s.ydim), tmp(s.xdim, s.ydim);
            owned_picture want(s.xdim, s.ydim), want_tmp(s.xdim, s.ydim);
            for (int y = 0; y < s.ydim; y++)
                for (int x = 0; x < s.xdim; x++) in.p[y][x] = random_sample(gen);
            // The oracle runs first because the in-place cases overwrite in.p.
            oracle_2d(in.p, want.p, want_tmp.p, s.xdim, s.ydim, xf.data(), yf.data(), s.xlen, s.ylen, s.xstep,
                      s.ystep);
            picture<float> dst = s.in_place ? in.p : out.p;
            apply_separable_2d_filter(in.p, dst, tmp.p, s.xdim, s.ydim, xf.data(), yf.data(), s.xlen, s.ylen,
                                      s.xstep, s.ystep);
            for (int i = 0; i < oracle_rounded(s.ydim, s.ystep); i++)
                ASSERT_TRUE(same_bits(dst[i], want.p[i], sampled(s.xdim, s.xstep))) << "row " << i;
        }
    }
}

TEST(SeparableFilterExact, ThreeDimensionalMatchesPlainLoopsBitForBit) {
    std::mt19937 gen(4242);
    struct lengths {
        int x, y, z;
    };
    // Equal and mixed lengths per axis, including even 4-tap kernels.
    const lengths kernels[] = {{3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {9, 9, 9}, {9, 3, 5}, {4, 9, 3}};
    for (const width_case& w : widths) {
        width_guard guard(w.width);
        for (const lengths& len : kernels) {
            int xmin = len.x / 2 + 1, ymin = len.y / 2 + 1, zmin = len.z / 2 + 1;
            for (int xdim : {xmin, 17, 34, 67})
                for (int ydim : {ymin, 6})
                    for (int zdim : {zmin, 5})
                        for (int xstep = 1; xstep <= 3; xstep++)
                            for (int ystep = 1; ystep <= 3; ystep++)
                                for (int zstep = 1; zstep <= 3; zstep++) {
                                    SCOPED_TRACE(std::string(w.name) + " taps " + std::to_string(len.x) + "," +
                                                 std::to_string(len.y) + "," + std::to_string(len.z) + " size " +
                                                 std::to_string(xdim) + "x" + std::to_string(ydim) + "x" +
                                                 std::to_string(zdim) + " steps " + std::to_string(xstep) +
                                                 std::to_string(ystep) + std::to_string(zstep));
                                    std::vector<float> xf = random_kernel(gen, len.x), yf = random_kernel(gen, len.y),
                                                       zf = random_kernel(gen, len.z);
                                    owned_sequence in(xdim, ydim, zdim), out(xdim, ydim, zdim), tmp(xdim, ydim, zdim),
                                        tmp2(xdim, ydim, zdim), want(xdim, ydim, zdim), wtmp(xdim, ydim, zdim),
                                        wtmp2(xdim, ydim, zdim);
                                    for (int z = 0; z < zdim; z++)
                                        for (int y = 0; y < ydim; y++)
                                            for (int x = 0; x < xdim; x++) in.s[z][y][x] = random_sample(gen);
                                    // The 3D filter prints the progress marks |-|+|=| and a
                                    // newline; capturing them checks the text and keeps it out of
                                    // the test log.
                                    testing::internal::CaptureStdout();
                                    apply_separable_3d_filter(in.s, out.s, tmp.s, tmp2.s, xdim, ydim, zdim,
                                                              xf.data(), yf.data(), zf.data(), len.x, len.y, len.z,
                                                              xstep, ystep, zstep);
                                    ASSERT_EQ(testing::internal::GetCapturedStdout(), "|-|+|=|\n");
                                    oracle_3d(in.s, want.s, wtmp.s, wtmp2.s, xdim, ydim, zdim, xf.data(), yf.data(),
                                              zf.data(), len.x, len.y, len.z, xstep, ystep, zstep);
                                    int ny = oracle_rounded(ydim, ystep), nx = oracle_rounded(xdim, xstep);
                                    // tmp2 is compared over every frame, ny rows and ceil(xdim /
                                    // xstep) columns; out is compared over the sampled frames,
                                    // with only ny rows and nx columns.
                                    for (int z = 0; z < zdim; z++)
                                        for (int i = 0; i < ny; i++) {
                                            ASSERT_TRUE(same_bits(tmp2.s[z][i], wtmp2.s[z][i], sampled(xdim, xstep)))
                                                << "tmp2 frame " << z << " row " << i;
                                        }
                                    for (int f = 0; f < sampled(zdim, zstep); f++)
                                        for (int i = 0; i < ny; i++)
                                            ASSERT_TRUE(same_bits(out.s[f][i], want.s[f][i], nx))
                                                << "frame " << f << " row " << i;
                                }
        }
    }
}

// ---------------------------------------------------------------------------
// What the filter computes: orientation, mirror rule, sampling.

// A kernel with a single 1 at tap k picks out the sample under that tap.
TEST(SeparableFilter, EachTapReadsTheMirroredSampleAtItsOffset) {
    struct case_ {
        int len, xdim, column;
        std::vector<int> reads;  // input column under each tap
    };
    // Each list gives the input column read by taps 0 … len−1 at the given output column; in the
    // first case tap 0 reads column 1 because −1 reflects to 1.
    const case_ cases[] = {
        {3, 6, 0, {1, 0, 1}},
        {3, 6, 5, {4, 5, 4}},
        {9, 5, 0, {4, 3, 2, 1, 0, 1, 2, 3, 4}},
        {9, 5, 4, {0, 1, 2, 3, 4, 3, 2, 1, 0}},
        {4, 6, 3, {1, 2, 3, 4}},  // a b c d weigh p-2, p-1, p, p+1
        {4, 6, 0, {2, 1, 0, 1}},
        {4, 6, 5, {3, 4, 5, 4}},
        {4, 3, 2, {0, 1, 2, 1}},  // the smallest width a 4-tap kernel allows
    };
    for (const width_case& w : widths) {
        width_guard guard(w.width);
        for (const case_& c : cases)
            for (int k = 0; k < c.len; k++) {
                SCOPED_TRACE(std::string(w.name) + " len " + std::to_string(c.len) + " tap " + std::to_string(k) +
                             " column " + std::to_string(c.column));
                std::vector<float> taps(static_cast<size_t>(c.len), 0.0f);
                // With one tap set to 1 and the rest 0, the output copies the sample under that
                // tap, and inputs of 10 + x identify which column it was.
                taps[static_cast<size_t>(k)] = 1.0f;
                owned_picture in(c.xdim, 1), out(c.xdim, 1), tmp(c.xdim, 1);
                for (int x = 0; x < c.xdim; x++) in.p[0][x] = static_cast<float>(10 + x);
                const float one[] = {1.0f};
                // A one-row picture is filtered along x only, with a single-tap y kernel of 1.
                apply_separable_2d_filter(in.p, out.p, tmp.p, c.xdim, 1, taps.data(), one, c.len, 1, 1, 1);
                EXPECT_EQ(out.p[0][c.column], 10.0f + static_cast<float>(c.reads[static_cast<size_t>(k)]));
                // The same kernel down a column reads the same rows.
                owned_picture col(1, c.xdim), cout(1, c.xdim), ctmp(1, c.xdim);
                for (int y = 0; y < c.xdim; y++) col.p[y][0] = static_cast<float>(10 + y);
                apply_separable_2d_filter(col.p, cout.p, ctmp.p, 1, c.xdim, one, taps.data(), 1, c.len, 1, 1);
                EXPECT_EQ(cout.p[c.column][0], 10.0f + static_cast<float>(c.reads[static_cast<size_t>(k)]));
            }
    }
}

TEST(SeparableFilter, BorderOfThreeTapBlurAveragesTheEdgeAndItsNeighbour) {
    owned_picture in(4, 3), out(4, 3), tmp(4, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) in.p[y][x] = static_cast<float>(x * x);
    // The rows hold 0 1 4 9. At x = 0 the left neighbour reflects to x = 1, so both quarter taps
    // weigh 1; at x = 3 the right neighbour reflects to x = 2, giving 0.5 × 9 + 0.5 × 4.
    apply_separable_2d_filter(in.p, out.p, tmp.p, 4, 3, quarter_half_quarter, identity3, 3, 3, 1, 1);
    EXPECT_EQ(out.p[1][0], 0.5f * 0.0f + 0.5f * 1.0f);
    EXPECT_EQ(out.p[1][1], 0.25f * 0.0f + 0.5f * 1.0f + 0.25f * 4.0f);
    EXPECT_EQ(out.p[1][3], 0.5f * 9.0f + 0.5f * 4.0f);
}

// A constant stays constant through kernels whose taps sum to one, at the
// borders too, in both dimensions and across frames.
TEST(SeparableFilter, ConstantStaysConstantThroughNormalisedKernels) {
    const float gauss[] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    struct kernel {
        const float* taps;
        int len;
    };
    const kernel kernels[] = {{gspace, 5}, {gtime, 3}, {quarter_half_quarter, 3}, {gauss, 5}};
    for (const kernel& k : kernels) {
        // The relative tolerance of 1e-6 allows for gspace summing to about 1.00000008 rather than
        // exactly one, applied in both dimensions.
        owned_picture in(23, 19, 137.25f), out(23, 19), tmp(23, 19);
        apply_separable_2d_filter(in.p, out.p, tmp.p, 23, 19, k.taps, k.taps, k.len, k.len, 1, 1);
        for (int y = 0; y < 19; y++)
            for (int x = 0; x < 23; x++) ASSERT_NEAR(out.p[y][x], 137.25f, 137.25f * 1e-6f) << y << "," << x;
    }
    owned_sequence in(21, 18, 6, -42.5f), out(21, 18, 6), tmp(21, 18, 6), tmp2(21, 18, 6);
    testing::internal::CaptureStdout();
    // blur_3d prints the same progress marks as apply_separable_3d_filter.
    blur_3d(in.s, out.s, tmp.s, tmp2.s, 21, 18, 6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "|-|+|=|\n");
    for (int z = 0; z < 6; z++)
        for (int y = 0; y < 18; y++)
            for (int x = 0; x < 21; x++) ASSERT_NEAR(out.s[z][y][x], -42.5f, 42.5f * 1e-6f);
}

// The derivative kernel is applied as a correlation: on a ramp rising to
// the right (down, later) it gives the positive slope, not its negative.
TEST(SeparableFilter, DerivativeKernelOnARampGivesTheSlope) {
    const float one[] = {1.0f};
    // For unit slope the taps weigh samples at −2 … +2, giving 2 × 0.306497 + 4 × 0.09452048; with
    // slope 3 the samples are v−6 … v+6, so the result is 3 × slope.
    const double slope = 2 * 0.306497 + 4 * 0.09452048;  // 0.99108
    owned_picture in(20, 20), out(20, 20), tmp(20, 20);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) in.p[y][x] = static_cast<float>(3 * x - 2 * y);
    apply_separable_2d_filter(in.p, out.p, tmp.p, 20, 20, gd1, one, 5, 1, 1, 1);
    // Only columns 2 to 17 keep all five taps inside the row, away from the mirrored edges.
    for (int x = 2; x < 18; x++) EXPECT_NEAR(out.p[7][x], 3 * slope, 1e-5);
    EXPECT_NEAR(out.p[7][0], 0.0, 1e-6);  // the mirror makes the edge a turning point
    apply_separable_2d_filter(in.p, out.p, tmp.p, 20, 20, one, gd1, 1, 5, 1, 1);
    // Down a column the ramp falls by 2 per row, so the result is −2 × slope.
    for (int y = 2; y < 18; y++) EXPECT_NEAR(out.p[y][7], -2 * slope, 1e-5);

    owned_sequence s(6, 6, 9), sout(6, 6, 9), stmp(6, 6, 9), stmp2(6, 6, 9);
    // Frame z is filled with 0.5 z, so only the frame pass sees a slope; frames 2 to 6 keep all
    // five taps inside the sequence.
    for (int z = 0; z < 9; z++) fill_image(s.s[z], 0.5f * static_cast<float>(z), 6, 6);
    testing::internal::CaptureStdout();
    apply_separable_3d_filter(s.s, sout.s, stmp.s, stmp2.s, 6, 6, 9, one, one, gd1, 1, 1, 5, 1, 1, 1);
    // The marks are captured only to keep them out of the test log.
    testing::internal::GetCapturedStdout();
    for (int z = 2; z < 7; z++) EXPECT_NEAR(sout.s[z][3][3], 0.5 * slope, 1e-6);
}

// Steps keep positions 0, step, 2 step, ...; the passes that use the
// rounded count stop one short where n / step has a fraction below one half.
TEST(SeparableFilter, StepsSampleRowsColumnsAndFrames) {
    {
        // Identity kernels make each output the input sample at (2i, 2j), here 20i + 2j. Five rows
        // at step 2 round to 3 and five columns give a ceiling of 3, so row 3 and column 3 keep
        // their −1 fill.
        owned_picture in(5, 5), out(5, 5, -1.0f), tmp(5, 5);
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 5; x++) in.p[y][x] = static_cast<float>(10 * y + x);
        apply_separable_2d_filter(in.p, out.p, tmp.p, 5, 5, identity3, identity3, 3, 3, 2, 2);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_EQ(out.p[i][j], static_cast<float>(20 * i + 2 * j));
        EXPECT_EQ(out.p[3][0], -1.0f);
        EXPECT_EQ(out.p[0][3], -1.0f);
    }
    {
        // 7 rows with step 3: tmp gets input rows 0, 3, 6; out only 0 and 3.
        // 7 columns with step 3: three output columns.
        owned_picture in(7, 7), out(7, 7, -1.0f), tmp(7, 7, -1.0f);
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 7; x++) in.p[y][x] = static_cast<float>(10 * y + x);
        apply_separable_2d_filter(in.p, out.p, tmp.p, 7, 7, identity3, identity3, 3, 3, 3, 3);
        // tmp row 2 is input row 6, so its column 5 holds 65; out row 1, column 2 is input row 3,
        // column 6, which is 36.
        EXPECT_EQ(tmp.p[2][5], 65.0f);
        EXPECT_EQ(tmp.p[3][0], -1.0f);
        EXPECT_EQ(out.p[1][2], 36.0f);
        EXPECT_EQ(out.p[2][0], -1.0f);
        EXPECT_EQ(out.p[0][3], -1.0f);
    }
    {
        // 3D: 7 columns with step 3 give three columns in tmp2, two in out;
        // 5 frames with step 2 give frames 0, 1, 2 from input frames 0, 2, 4.
        owned_sequence in(7, 4, 5), out(7, 4, 5, -1.0f), tmp(7, 4, 5), tmp2(7, 4, 5, -1.0f);
        for (int z = 0; z < 5; z++)
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 7; x++) in.s[z][y][x] = static_cast<float>(100 * z + 10 * y + x);
        testing::internal::CaptureStdout();
        apply_separable_3d_filter(in.s, out.s, tmp.s, tmp2.s, 7, 4, 5, identity3, identity3, identity3, 3, 3, 3, 3,
                                  1, 2);
        testing::internal::GetCapturedStdout();
        // tmp2 frame 1, row 3, column 2 is input column 6: 100 + 30 + 6 = 136. out frame 2 is
        // input frame 4, and its column 1 is input column 3, giving 433.
        EXPECT_EQ(tmp2.s[1][3][2], 136.0f);
        EXPECT_EQ(tmp2.s[1][3][3], -1.0f);
        EXPECT_EQ(out.s[2][3][1], 433.0f);
        EXPECT_EQ(out.s[2][3][2], -1.0f);
        EXPECT_EQ(out.s[3][0][0], -1.0f);
    }
}

// ---------------------------------------------------------------------------
// Progress marks and refusals.

TEST(SeparableFilter, EmptySizesWriteNothingButStillMarkEveryPass) {
    // Zero sizes are accepted even with 5-tap kernels and with one picture serving as input,
    // output and scratch; p[3][3] still reads 5, so nothing was written.
    child_result r = run_child([] {
        picture<float> p = allocate_picture(4, 4, 4);
        fill_image(p, 5.0f, 4, 4);
        apply_separable_2d_filter(p, p, p, 0, 4, gspace, gspace, 5, 5, 1, 1);
        apply_separable_2d_filter(p, p, p, 4, 0, gspace, gspace, 5, 5, 1, 1);
        sequence<float> s = allocate_sequence(4, 4, 4, 4);
        apply_separable_3d_filter(s, s, s, s, 4, 4, 0, gspace, gspace, gspace, 5, 5, 5, 1, 1, 1);
        printf("%g\n", static_cast<double>(p[3][3]));
    });
    ASSERT_TRUE(r.returned);
    // The only marks come from the 3D call, printed whole even though zdim is 0.
    EXPECT_EQ(r.out, "|-|+|=|\n5\n");
}

TEST(SeparableFilter, RefusesWhatWouldReadOutsideThePicture) {
    // Each factory returns a body that allocates 8×8 buffers and calls the filter with the given
    // sizes; the call happens only when the body runs.
    auto two_d = [](int xdim, int ydim, int xlen, int ylen, int xstep, int ystep) {
        return [=] {
            picture<float> in = allocate_picture(8, 8, 4), out = allocate_picture(8, 8, 4),
                           tmp = allocate_picture(8, 8, 4);
            const float taps[9] = {};
            apply_separable_2d_filter(in, out, tmp, xdim, ydim, taps, taps, xlen, ylen, xstep, ystep);
        };
    };
    auto three_d = [](int xdim, int ydim, int zdim, int len, int zstep, bool tmp2_is_out) {
        return [=] {
            sequence<float> in = allocate_sequence(8, 8, 8, 4), out = allocate_sequence(8, 8, 8, 4),
                            tmp = allocate_sequence(8, 8, 8, 4), tmp2 = allocate_sequence(8, 8, 8, 4);
            const float taps[9] = {};
            apply_separable_3d_filter(in, out, tmp, tmp2_is_out ? out : tmp2, xdim, ydim, zdim, taps, taps, taps,
                                      len, len, len, 1, 1, zstep);
        };
    };
    const std::vector<process_end_case> cases = {
        {"rows", two_d(8, 4, 9, 9, 1, 1), "apply_separable_2d_filter: 4 rows too few for a 9-tap kernel\n"},
        {"columns", two_d(2, 8, 5, 3, 1, 1), "apply_separable_2d_filter: 2 columns too few for a 5-tap kernel\n"},
        {"one column", two_d(1, 8, 3, 3, 1, 1), "apply_separable_2d_filter: 1 columns too few for a 3-tap kernel\n"},
        {"step", two_d(8, 8, 3, 3, 1, 0), "apply_separable_2d_filter: step 0 is below 1\n"},
        {"negative step", two_d(8, 8, 3, 3, -2, 1), "apply_separable_2d_filter: step -2 is below 1\n"},
        {"single frame", three_d(8, 8, 1, 3, 1, false),
         "apply_separable_3d_filter: 1 frames too few for a 3-tap kernel\n"},
        {"3d rows", three_d(8, 2, 8, 5, 1, false), "apply_separable_3d_filter: 2 rows too few for a 5-tap kernel\n"},
        {"3d step", three_d(8, 8, 8, 3, 0, false), "apply_separable_3d_filter: step 0 is below 1\n"},
        {"3d scratch", three_d(8, 8, 8, 3, 1, true),
         "apply_separable_3d_filter: the scratch sequence tmp2 must not be the output\n"},
        {"scratch", [] {
             picture<float> in = allocate_picture(8, 8, 4), out = allocate_picture(8, 8, 4);
             // Passing the input as the scratch picture is refused, although passing it as the
             // output was accepted in the in-place cases above.
             apply_separable_2d_filter(in, out, in, 8, 8, gtime, gtime, 3, 3, 1, 1);
         },
         "apply_separable_2d_filter: the scratch picture must not be the input\n"},
    };
    expect_process_ends(cases, 1);  // each message comes before any progress mark
}

}  // namespace
