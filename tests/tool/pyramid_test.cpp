/*
 * Checks downsample_n against a reference built by running apply_separable_2d_filter with the
 * 5-tap gauss kernel once per level, then checks base_representation and the record made by
 * create_base_constructor: buffer sizes, input and output formats, orientation bands, and inputs
 * it refuses. Results are compared bit for bit with same_bits, so the code under test and the
 * reference must do the same float operations in the same order. Every picture comes from
 * owned_picture, prefilled with -7 so a cell nothing wrote is visible. Calls that end the process
 * run in a child, either directly through run_child or through expect_process_ends.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "process_end.h"
#include "tool.h"

namespace {

constexpr double pi = 3.14159265358979323846;
// Binomial weights 1 4 6 4 1 over 16, which sum to exactly 1. They serve as both the row and the
// column kernel, in the code under test and in every reference below.
constexpr float gauss[] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};

// Compares bit patterns instead of values, so a NaN matches an identical NaN and 0.0 differs from
// -0.0. Any change in the order of float operations in the code under test shows up here.
bool same_bits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

// Keeps the dimensions so the destructor can free exactly what was allocated. Copying is deleted
// because two copies would free the same picture twice.
struct owned_picture {
    int xdim, ydim;
    picture<float> p;
    owned_picture(int x, int y, float fill = -7.0f) : xdim(x), ydim(y), p(allocate_picture(x, y, 4)) {
        fill_image(p, fill, x, y);
    }
    ~owned_picture() { free_picture(p, xdim, ydim); }
    owned_picture(const owned_picture&) = delete;
    owned_picture& operator=(const owned_picture&) = delete;
};

// A fixed seed gives the same values on every run, so a failure can be reproduced.
void fill_random(picture<float> p, int xdim, int ydim, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) p[y][x] = value(gen);
}

// ---------------------------------------------------------------------------
// downsample_n

TEST(Downsample, OneHalvingKeepsEverySecondSampleOfTheBlur) {
    // With 5x5 and one halving, the reported size is 5 >> 1 = 2, but the halving writes (5 + 1) /
    // 2 = 3 rows and columns. The loop at 152 checks all three.
    owned_picture in(5, 5), tmp(5, 5), a(5, 5), b(5, 5), c(5, 5), out(5, 5), blurred(5, 5);
    fill_random(in.p, 5, 5, 1);
    int ox = -1, oy = -1;
    downsample_n(in.p, tmp.p, a.p, b.p, out.p, 5, 5, &ox, &oy, 1);
    EXPECT_EQ(ox, 2);
    EXPECT_EQ(oy, 2);
    // Reference: blur at full size with step 1, then take every second sample. out[i][j] must
    // equal blurred[2i][2j].
    apply_separable_2d_filter(in.p, blurred.p, c.p, 5, 5, gauss, gauss, 5, 5, 1, 1);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_TRUE(same_bits(out.p[i][j], blurred.p[2 * i][2 * j])) << i << "," << j;
    // Row 3 and column 3 lie past the three written, so they still hold the -7 fill.
    EXPECT_EQ(out.p[3][0], -7.0f);
    EXPECT_EQ(out.p[0][3], -7.0f);
}

TEST(Downsample, LevelZeroBlursAtFullSizeAndOtherCountsDoNothing) {
    owned_picture in(6, 4), tmp(6, 4), a(6, 4), b(6, 4), out(6, 4), want(6, 4);
    fill_random(in.p, 6, 4, 2);
    int ox = 0, oy = 0;
    // Zero levels gives a step-1 blur at full size, and the reported size is the input's own 6x4.
    downsample_n(in.p, tmp.p, a.p, b.p, out.p, 6, 4, &ox, &oy, 0);
    EXPECT_EQ(ox, 6);
    EXPECT_EQ(oy, 4);
    apply_separable_2d_filter(in.p, want.p, a.p, 6, 4, gauss, gauss, 5, 5, 1, 1);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) EXPECT_TRUE(same_bits(out.p[y][x], want.p[y][x]));

    // For 5 and -1 levels, downsample_n writes neither the sizes nor the output. These two counts
    // are the only ones checked.
    for (int levels : {5, -1}) {
        owned_picture untouched(6, 4);
        ox = oy = 99;
        downsample_n(in.p, tmp.p, a.p, b.p, untouched.p, 6, 4, &ox, &oy, levels);
        EXPECT_EQ(ox, 99);
        EXPECT_EQ(oy, 99);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 6; x++) EXPECT_EQ(untouched.p[y][x], -7.0f);
    }
}

// Each halving is handed the size divided down from the input's, not the
// rounded-up size the previous halving wrote.
TEST(Downsample, SeveralHalvingsChainAtSizesDividedFromTheInput) {
    // 53 and 50 divide unevenly at every level, so rounding matters: 53 >> 1..4 gives 26, 13, 6,
    // 3.
    const int xdim = 53, ydim = 50;
    for (int levels = 2; levels <= 4; levels++) {
        SCOPED_TRACE("levels " + std::to_string(levels));
        owned_picture in(xdim, ydim), tmp(xdim, ydim), tmp1(xdim, ydim), tmp2(xdim, ydim), out(xdim, ydim);
        fill_random(in.p, xdim, ydim, 3);
        int ox = 0, oy = 0;
        downsample_n(in.p, tmp.p, tmp1.p, tmp2.p, out.p, xdim, ydim, &ox, &oy, levels);
        EXPECT_EQ(ox, xdim >> levels);
        EXPECT_EQ(oy, ydim >> levels);

        owned_picture level(xdim, ydim), next(xdim, ydim), scratch(xdim, ydim);
        copy_picture(in.p, level.p, xdim, ydim);
        for (int k = 0; k < levels; k++) {
            apply_separable_2d_filter(level.p, next.p, scratch.p, xdim >> k, ydim >> k, gauss, gauss, 5, 5, 2, 2);
            copy_picture(next.p, level.p, xdim, ydim);
        }
        // Every row and column the last halving wrote, the rounded-up ones too.
        int wx = ((xdim >> (levels - 1)) + 1) / 2, wy = ((ydim >> (levels - 1)) + 1) / 2;
        for (int y = 0; y < wy; y++)
            for (int x = 0; x < wx; x++) ASSERT_TRUE(same_bits(out.p[y][x], level.p[y][x])) << x << "," << y;
    }
}

TEST(Downsample, ConstantStaysConstant) {
    // The kernel sums to 1, so a constant stays constant apart from float rounding, which the 1e-6
    // tolerance absorbs.
    owned_picture in(64, 40, 0.8f), tmp(64, 40), a(64, 40), b(64, 40), out(64, 40);
    int ox, oy;
    downsample_n(in.p, tmp.p, a.p, b.p, out.p, 64, 40, &ox, &oy, 3);
    for (int y = 0; y < oy; y++)
        for (int x = 0; x < ox; x++) EXPECT_NEAR(out.p[y][x], 0.8f, 1e-6f);
}

TEST(Downsample, TooSmallForAHalvingIsRefused) {
    // Runs in a child because downsample_n ends the process on this input. The expected output
    // pins the exact refusal message.
    child_result r = run_child([] {
        // 12 / 8 leaves one row and column for the fourth halving.
        picture<float> p[5];
        for (picture<float>& q : p) q = allocate_picture(12, 12, 4);
        int ox, oy;
        downsample_n(p[0], p[1], p[2], p[3], p[4], 12, 12, &ox, &oy, 4);
    });
    EXPECT_TRUE(r.exited && !r.returned);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "apply_separable_2d_filter: 1 rows too few for a 5-tap kernel\n");
}

// ---------------------------------------------------------------------------
// Base representation

base_constructor* quiet_constructor(int xdim, int ydim) {
    // Creating the record prints a line. Capturing and discarding it keeps stdout clean for tests
    // that compare it.
    testing::internal::CaptureStdout();
    base_constructor* c = create_base_constructor(xdim, ydim);
    testing::internal::GetCapturedStdout();
    return c;
}

TEST(BaseRepresentation, ConstructorAnnouncesAndSizesItsBuffers) {
    testing::internal::CaptureStdout();
    base_constructor* c = create_base_constructor(64, 48);
    // 64 / 4 = 16 and 48 / 4 = 12. The output is 16 wide and 6 * 12 = 72 rows, holding the six
    // bands stacked one under another.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "input: 64x48  downsampled 16x12  output 16x72\n");
    EXPECT_EQ(c->small_xdim, 16);
    EXPECT_EQ(c->small_ydim, 12);
    EXPECT_EQ(c->output_xdim, 16);
    EXPECT_EQ(c->output_ydim, 72);
    EXPECT_EQ(c->epsilon, 0.001f);
    fill_image(c->output, 1.0f, 16, 72);  // every row of the output is there
    // The work buffer holds three full-size 64x48 frames. Filling all three checks that it was
    // allocated that large.
    fill_sequence(c->work, 1.0f, 64, 48, 3);
}

TEST(BaseRepresentation, ByteInputIsTheFloatPictureItConvertsTo) {
    const int xdim = 40, ydim = 44;
    base_constructor* c = quiet_constructor(xdim, ydim);
    picture<unsigned char> bytes = allocate_picture(xdim, ydim, 1);
    std::mt19937 gen(6);
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) bytes[y][x] = static_cast<unsigned char>(gen() % 256);
    owned_picture floats(xdim, ydim), from_bytes(c->output_xdim, c->output_ydim),
        from_floats(c->output_xdim, c->output_ydim);
    // Converted with the same routine that base_representation applies to in_format 1, so both
    // calls below must produce bit-identical bands.
    convert_char_float(bytes, floats.p, xdim, ydim, 1);
    testing::internal::CaptureStdout();
    base_representation(c, bytes, 1, from_bytes.p, 4);
    base_representation(c, floats.p, 0, from_floats.p, 4);
    // One announcement per call. 10x11 is 40 / 4 by 44 / 4.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Generating basis:10x11\nGenerating basis:10x11\n");
    for (int y = 0; y < c->output_ydim; y++)
        for (int x = 0; x < c->output_xdim; x++) ASSERT_TRUE(same_bits(from_bytes.p[y][x], from_floats.p[y][x]));
    free_picture(bytes, xdim, ydim);
}

TEST(BaseRepresentation, BlankImageGivesZeroBandsOverTheEpsilonNorm) {
    // 24x20 gives a 6x5 downsampled size, so the output is 6 wide and 6 * 5 = 30 rows, as the
    // loops below assume.
    base_constructor* c = quiet_constructor(24, 20);
    owned_picture image(24, 20, 0.0f), out(c->output_xdim, c->output_ydim);
    testing::internal::CaptureStdout();
    base_representation(c, image.p, 0, out.p, 4);
    testing::internal::GetCapturedStdout();
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) EXPECT_EQ(c->norm[y][x], 0.001f);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 6; x++) EXPECT_EQ(out.p[y][x], 0.0f);
}

// Where the bands go: out_format 4 writes floats into out and leaves the
// record's output alone; 1 converts the record's output into bytes; any
// other format leaves the result in the record's output only.
TEST(BaseRepresentation, OutputFormatChoosesWhereTheBandsGo) {
    const int xdim = 32, ydim = 28;
    base_constructor* c = quiet_constructor(xdim, ydim);
    owned_picture image(xdim, ydim), bands(c->output_xdim, c->output_ydim);
    fill_random(image.p, xdim, ydim, 8);
    testing::internal::CaptureStdout();

    fill_image(c->output, -1.0f, c->output_xdim, c->output_ydim);
    base_representation(c, image.p, 0, bands.p, 4);
    EXPECT_EQ(c->output[0][0], -1.0f);
    // Band i holds energy frame i divided by the norm.
    for (int i = 0; i < 6; i++)
        for (int y = 0; y < c->small_ydim; y++)
            for (int x = 0; x < c->small_xdim; x++)
                ASSERT_TRUE(same_bits(bands.p[i * c->small_ydim + y][x], c->energy[i][y][x]));

    picture<unsigned char> bytes = allocate_picture(c->output_xdim, c->output_ydim, 1);
    // out_format 1 must give the float bands of format 4 turned into bytes by convert_float_char,
    // compared row by row.
    base_representation(c, image.p, 0, bytes, 1);
    picture<unsigned char> want = allocate_picture(c->output_xdim, c->output_ydim, 1);
    convert_float_char(bands.p, want, c->output_xdim, c->output_ydim, 1);
    for (int y = 0; y < c->output_ydim; y++)
        EXPECT_EQ(memcmp(bytes[y], want[y], static_cast<size_t>(c->output_xdim)), 0) << "row " << y;

    owned_picture untouched(c->output_xdim, c->output_ydim);
    fill_image(c->output, -1.0f, c->output_xdim, c->output_ydim);
    // Format 2 stands for any other format. The caller's picture keeps its -7 fill, and the
    // record's output ends up bit-identical to the format 4 bands.
    base_representation(c, image.p, 0, untouched.p, 2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(untouched.p[0][0], -7.0f);
    for (int y = 0; y < c->output_ydim; y++)
        for (int x = 0; x < c->output_xdim; x++) ASSERT_TRUE(same_bits(c->output[y][x], bands.p[y][x]));
    free_picture(bytes, c->output_xdim, c->output_ydim);
    free_picture(want, c->output_xdim, c->output_ydim);
}

// A grating varying along 60 degrees lights up band 2 (60 degrees) most.
TEST(BaseRepresentation, GratingLightsUpTheBandOfItsOrientation) {
    // 64x64 gives a 16x16 downsampled size.
    const int n = 64;
    base_constructor* c = quiet_constructor(n, n);
    for (int band = 0; band < 6; band++) {
        double a = band * pi / 6;
        owned_picture image(n, n), out(c->output_xdim, c->output_ydim);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                image.p[y][x] = static_cast<float>(std::cos(2 * pi / 20.0 * (x * std::cos(a) - y * std::sin(a))));
        testing::internal::CaptureStdout();
        base_representation(c, image.p, 0, out.p, 4);
        testing::internal::GetCapturedStdout();
        int s = c->small_ydim, best = -1;
        double best_sum = -1.0;
        for (int i = 0; i < 6; i++) {
            double sum = 0.0;
            // Leaves out 5 samples on each side of the 16x16 band, so only the inner 6x6 counts
            // and edge effects do not reach the sum.
            for (int y = 5; y < s - 5; y++)
                for (int x = 5; x < c->small_xdim - 5; x++) sum += out.p[i * s + y][x];
            // Strict > means the lower band wins a tie.
            if (sum > best_sum) best_sum = sum, best = i;
        }
        EXPECT_EQ(best, band);
    }
}

// Sides leaving 2 or 3 divided by 4 make the second halving write one more
// column or row than the downsampled size; the record has room for it.
TEST(BaseRepresentation, SidesWithRemainderTwoOrThreeWork) {
    // 22 and 26 leave 2 when divided by 4, and 23 and 27 leave 3; side + 4 leaves the same. For
    // 22: 22 >> 1 = 11, and the second halving writes (11 + 1) / 2 = 6 columns against small_xdim
    // = 5.
    for (int side : {22, 23, 26, 27}) {
        SCOPED_TRACE(side);
        base_constructor* c = quiet_constructor(side, side + 4);
        owned_picture image(side, side + 4), out(c->output_xdim, c->output_ydim);
        fill_random(image.p, side, side + 4, 9);
        testing::internal::CaptureStdout();
        base_representation(c, image.p, 0, out.p, 4);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c->small_xdim, side / 4);
        for (int y = 0; y < c->output_ydim; y++)
            for (int x = 0; x < c->output_xdim; x++) ASSERT_TRUE(std::isfinite(out.p[y][x]));
    }
}

TEST(BaseRepresentation, RefusesWhatItCannotRepresent) {
    const std::vector<process_end_case> cases = {
        {"too small", [] { create_base_constructor(19, 40); },
         "create_base_constructor: 19x40 images are too small: at least 20x20 are needed\n"},
        {"float image as bytes",
         [] {
             base_constructor* c = quiet_constructor(20, 20);
             // Each of the following cases pairs a picture of one element type with a format that
             // does not match it. Every case must end the process with status 1 and the message
             // shown.
             base_representation(c, c->image, 1, c->output, 4);
         },
         "base_representation: in_format 1 needs a byte image\n"},
        {"bytes as float image",
         [] {
             base_constructor* c = quiet_constructor(20, 20);
             picture<unsigned char> image = allocate_picture(20, 20, 1);
             base_representation(c, image, 0, c->output, 4);
         },
         "base_representation: a byte image needs in_format 1, not 0\n"},
        {"float bands as bytes",
         [] {
             base_constructor* c = quiet_constructor(20, 20);
             base_representation(c, c->image, 0, c->output, 1);
         },
         "base_representation: out_format 1 needs a byte picture\n"},
        {"byte bands as floats",
         [] {
             base_constructor* c = quiet_constructor(20, 20);
             picture<unsigned char> out = allocate_picture(5, 30, 1);
             base_representation(c, c->image, 0, out, 4);
         },
         "base_representation: out_format 4 needs a float picture\n"},
    };
    // All of these cases share exit status 1.
    expect_process_ends(cases, 1);
}

}  // namespace
