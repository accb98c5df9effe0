/*
 * Checks the float-to-byte and byte-to-float conversions. Each float-to-byte case runs twice: once
 * as a one-row picture through convert_float_char, and once as a sequence of one-element frames
 * through convert_sequence_float_char. Both run in child processes, so the text the routines print
 * (scale lines, "oops" warnings) is captured with the resulting bytes. Format 0 centres values on
 * 128 using a scale of 128 over the largest magnitude. Format 1 maps the largest magnitude to 255
 * and clamps negatives to 0. Further tests cover the vector conversion, which keeps low bits
 * instead of clamping, the three maximum finders, and the byte-to-float factor.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "tool.h"

namespace {

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const float inf_value = std::numeric_limits<float>::infinity();

// What an output byte holds when the conversion did not touch it.
constexpr unsigned char untouched = 77;

// Returns the raw bit pattern, so comparisons tell -0.0 from 0.0 and match NaN results, which
// float == cannot do.
unsigned bits_of(float f) {
    unsigned bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Each byte is printed as its decimal value after "=", ending in a newline, which is the form the
// expected strings use.
std::string listed(const unsigned char* bytes, size_t n) {
    std::string text = "=";
    for (size_t i = 0; i < n; i++) text += " " + std::to_string(bytes[i]);
    return text + "\n";
}

// The values as one row, converted in a child so that what the routine
// prints is captured; the child then prints the bytes as "= b0 b1 ...".
std::string picture_conversion(const std::vector<float>& values, int format) {
    int n = static_cast<int>(values.size());
    child_result r = run_child([&] {
        picture<float> in = allocate_picture(n, 1, 4);
        picture<unsigned char> out = allocate_picture(n, 1, 1);
        std::memcpy(in[0], values.data(), values.size() * sizeof(float));
        // Prefilling with untouched lets a case see which bytes the routine left alone.
        std::memset(out[0], untouched, values.size());
        convert_float_char(in, out, n, 1, format);
        printf("%s", listed(out[0], values.size()).c_str());
    });
    // The child must return normally; a case that made the routine exit would fail here.
    EXPECT_TRUE(r.returned);
    return r.out;
}

// The same values as a sequence of one-element frames.
std::string sequence_conversion(const std::vector<float>& values, int format) {
    int n = static_cast<int>(values.size());
    child_result r = run_child([&] {
        sequence<float> in = allocate_sequence(1, 1, n, 4);
        sequence<unsigned char> out = allocate_sequence(1, 1, n, 1);
        // One element per frame, so the sequence maximum is taken across frames rather than within
        // a row.
        for (int z = 0; z < n; z++) in[z][0][0] = values[static_cast<size_t>(z)], out[z][0][0] = untouched;
        convert_sequence_float_char(in, out, 1, 1, n, format);
        std::vector<unsigned char> bytes;
        for (int z = 0; z < n; z++) bytes.push_back(out[z][0][0]);
        printf("%s", listed(bytes.data(), bytes.size()).c_str());
    });
    EXPECT_TRUE(r.returned);
    return r.out;
}

struct float_to_byte_case {
    const char* name;
    std::vector<float> values;
    int format;
    const char* picture;   // printed lines, then the bytes
    const char* sequence;
};

}  // namespace

TEST(Convert, FloatToByteScalesByTheLargestMagnitude) {
    // Worked case "centred -2 0 2": the largest magnitude is 2 and the printed scale is 128/2 =
    // 64. The bytes are -2·64+128 = 0, 0+128 = 128, and 2·64+128 = 256, which clamps to 255. In
    // full range the scale is 255/2, so -2 clamps to 0 and 2 reaches 255. Where the two expected
    // columns differ, only the picture prints "oops" and falls back to scale 1.
    const float_to_byte_case cases[] = {
        {"centred -2 0 2", {-2, 0, 2}, 0, "scale 64.000000\n= 0 128 255\n", "= 0 128 255\n"},
        {"full range -2 0 2", {-2, 0, 2}, 1, "= 0 0 255\n", "= 0 0 255\n"},
        // below the threshold the picture uses scale 1; the sequence has no
        // threshold and an infinite scale gives 0 bytes
        {"centred zeros", {0, 0, 0}, 0, "oops.\nscale 1.000000\n= 128 128 128\n", "= 0 0 0\n"},
        {"full range zeros", {0, 0, 0}, 1, "oops: 0.000000\n= 0 0 0\n", "= 0 0 0\n"},
        {"centred 0.00005 is below its threshold", {0.00005f, 0, -0.00005f}, 0,
         "oops.\nscale 1.000000\n= 128 128 127\n", "= 255 128 0\n"},
        // the float nearest 0.0001 lies just below it, compared in double
        {"centred 0.0001f is below its threshold", {0.0001f, 0}, 0, "oops.\nscale 1.000000\n= 128 128\n",
         "= 255 128\n"},
        {"full range 0.00005 is not", {0.00005f, 0, -0.00005f}, 1, "= 255 0 0\n", "= 255 0 0\n"},
        {"single-precision product of 0.7 stays below 255", {0.7f, 0}, 1, "= 254 0\n", "= 254 0\n"},
        {"halfway truncates, negatives clamp to 0", {255, 127.5f, -1.5f}, 1, "= 255 127 0\n", "= 255 127 0\n"},
        // 128 - 1e-6 is 128.0 in single precision but not in double
        {"centred adds 128 in double", {-1e-6f, 0}, 0, "oops.\nscale 1.000000\n= 127 128\n", "= 0 128\n"},
        {"centred halfway truncates, 256 clamps", {128, 0.5f, -0.5f}, 0, "scale 1.000000\n= 255 128 127\n",
         "= 255 128 127\n"},
        {"centred NaN element gives 0", {nan_value, 1, -1}, 0, "scale 128.000000\n= 0 255 0\n", "= 0 255 0\n"},
        {"full range NaN element gives 0", {nan_value, 1, -1}, 1, "= 0 255 0\n", "= 0 255 0\n"},
        // an infinite maximum makes the scale 0: finite values sit at zero,
        // the infinity itself (times 0 is NaN) gives 0
        {"centred infinity", {inf_value, 1, -1}, 0, "scale 0.000000\n= 0 128 128\n", "= 0 128 128\n"},
        {"full range infinity", {-inf_value, 1, -1}, 1, "= 0 0 0\n", "= 0 0 0\n"},
        // 128 / 1e-40 overflows a float: the picture takes the oops path, the
        // sequence gives 0 bytes instead of 255 from an infinite product
        {"centred overflowing scale", {1e-40f, -1e-40f, 0}, 0, "oops.\nscale 1.000000\n= 128 128 128\n",
         "= 0 0 0\n"},
        {"full range overflowing scale", {1e-40f, 0}, 1, "oops: 0.000000\n= 0 0\n", "= 0 0\n"},
        {"unknown format leaves the output", {-2, 0, 2}, 2, "= 77 77 77\n",
         "convert_sequence_float_char: Unknown format.\n= 77 77 77\n"},
    };
    // Each case's name labels any failure, and both paths must match their own expected text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(picture_conversion(c.values, c.format), c.picture);
        EXPECT_EQ(sequence_conversion(c.values, c.format), c.sequence);
    }
}

// Shows that the conversions take the maximum over the whole array, not just the first row or
// frame.
TEST(Convert, LargestMagnitudeIsTakenOverEveryRowAndFrame) {
    const int xdim = 2, ydim = 3, zdim = 2;
    sequence<float> in = allocate_sequence(xdim, ydim, zdim, 4);
    sequence<unsigned char> out = allocate_sequence(xdim, ydim, zdim, 1);
    fill_sequence(in, 1.0f, xdim, ydim, zdim);
    in[zdim - 1][ydim - 1][xdim - 1] = -2.0f;  // the largest magnitude comes last

    // Full range with magnitude 2 gives scale 127.5. Each 1.0 becomes 127.5, truncated to 127, and
    // the -2 clamps to 0.
    convert_sequence_float_char(in, out, xdim, ydim, zdim, 1);
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++)
                EXPECT_EQ(out[z][y][x], z == zdim - 1 && y == ydim - 1 && x == xdim - 1 ? 0 : 127);

    // Frame 0 gets its own -2 so that converting that frame alone also sees magnitude 2. The
    // centred scale is then 128/2 = 64, giving 1·64+128 = 192 and -2·64+128 = 0, as the expected
    // text shows.
    in[0][ydim - 1][xdim - 1] = -2.0f;
    child_result r = run_child([&] {
        // Runs in a child because convert_float_char prints its scale line.
        convert_float_char(in[0], out[0], xdim, ydim, 0);
        for (int y = 0; y < ydim; y++) printf("%s", listed(out[0][y], xdim).c_str());
    });
    EXPECT_EQ(r.out, "scale 64.000000\n= 192 192\n= 192 192\n= 192 0\n");
    free_sequence(in, xdim, ydim, zdim);
    free_sequence(out, xdim, ydim, zdim);
}

namespace {

struct vector_case {
    const char* name;
    std::vector<float> values;
    std::vector<unsigned char> bytes;
};

}  // namespace

TEST(Convert, VectorKeepsTheLowEightBitsWithoutClamping) {
    // With a maximum of 255 the scale is 1, so -1.5 becomes -1, whose low eight bits are 255. In
    // the second case -2·127.5 = -255 keeps only 1. A NaN, an infinity or a scale that overflows
    // each give 0.
    const vector_case cases[] = {
        {"full scale, halfway and -1.5", {255, 127.5f, -1.5f, 0}, {255, 127, 255, 0}},
        {"-255 keeps its low bits", {-2, 0, 2}, {1, 0, 255}},
        {"0.7 stays below 255", {0.7f, 0}, {254, 0}},
        {"all zeros give 0", {0, 0, 0}, {0, 0, 0}},
        {"NaN gives 0", {nan_value, 1}, {0, 255}},
        {"overflowing scale gives 0", {1e-40f, 0}, {0, 0}},
        {"infinity gives 0", {inf_value, 1}, {0, 0}},
    };
    for (const auto& c : cases) {
        // Prefilled with untouched, so an element the routine skipped would mismatch the expected
        // bytes.
        std::vector<unsigned char> out(c.values.size(), untouched);
        convert_float_char_vector(c.values.data(), out.data(), static_cast<int>(c.values.size()));
        EXPECT_EQ(out, c.bytes) << c.name;
    }
}

namespace {

struct maximum_case {
    const char* name;
    std::vector<float> values;
    float max;
};

}  // namespace

// Each finder walks its own axis: the vector along elements, the picture
// down a column of rows, the sequence through one-element frames.
TEST(Convert, MaximumFindersTakeTheLargestMagnitudeAndSkipNaN) {
    // Results are compared by bits, so "negative zero gives zero" requires +0.0, and an empty
    // input must yield 0. A NaN at either end is skipped, and an infinite magnitude is returned as
    // +infinity.
    const maximum_case cases[] = {
        {"empty", {}, 0.0f},
        {"NaN first is never taken", {nan_value, -3, 2}, 3.0f},
        {"NaN last", {1, -3, nan_value}, 3.0f},
        {"negative zero gives zero", {-0.0f}, 0.0f},
        {"a negative value's magnitude", {-5, 4}, 5.0f},
        {"infinity", {-inf_value, 1}, inf_value},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int n = static_cast<int>(c.values.size());
        picture<float> column = allocate_picture(1, n, 4);
        sequence<float> frames = allocate_sequence(1, 1, n, 4);
        // The same values go into a one-column picture and a sequence of one-element frames, so
        // all three finders see the same list.
        for (int i = 0; i < n; i++) column[i][0] = frames[i][0][0] = c.values[static_cast<size_t>(i)];
        EXPECT_EQ(bits_of(maximum_vector(c.values.data(), n)), bits_of(c.max));
        EXPECT_EQ(bits_of(maximum_picture(column, 1, n)), bits_of(c.max));
        EXPECT_EQ(bits_of(maximum_sequence(frames, 1, 1, n)), bits_of(c.max));
        free_picture(column, 1, n);
        free_sequence(frames, 1, 1, n);
    }
}

TEST(Convert, ByteToFloatFactor) {
    const unsigned char bytes[] = {0, 1, 128, 255};
    const float scaled[] = {0.0f, 0.0039215689f, 0.50196081f, 1.0f};
    picture<unsigned char> in = allocate_picture(4, 1, 1);
    sequence<unsigned char> in_seq = allocate_sequence(4, 1, 2, 1);
    picture<float> out = allocate_picture(4, 1, 4);
    sequence<float> out_seq = allocate_sequence(4, 1, 2, 4);
    for (int x = 0; x < 4; x++) in[0][x] = in_seq[0][0][x] = in_seq[1][0][x] = bytes[x];

    // The sequence conversion always scales, mapping byte 255 to exactly 1.0 in both frames.
    convert_sequence_char_float(in_seq, out_seq, 4, 1, 2);
    for (int z = 0; z < 2; z++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(bits_of(out_seq[z][0][x]), bits_of(scaled[x])) << z << "," << x;
    // Checks the bit pattern of byte 1's result against a literal as well, independent of how the
    // scaled table's constant is written.
    EXPECT_EQ(bits_of(out_seq[0][0][1]), 0x3B808081u);

    // Only format 1 scales; formats 0, 2 and -1 copy each byte's value into the float unchanged,
    // so an unknown format is not refused here.
    for (int format : {0, 1, 2, -1}) {
        convert_char_float(in, out, 4, 1, format);
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(out[0][x], format == 1 ? scaled[x] : static_cast<float>(bytes[x])) << format << "," << x;
    }
    free_picture(in, 4, 1);
    free_picture(out, 4, 1);
    free_sequence(in_seq, 4, 1, 2);
    free_sequence(out_seq, 4, 1, 2);
}
