// Conversion between byte and float elements, and the maximum finders the
// float-to-byte direction scales by.
#include <climits>
#include <cmath>
#include <cstdio>

#include "tool.h"

namespace {

// The single-precision number nearest to 1/255 (bit pattern 0x3B808081):
// byte 255 becomes exactly 1.0.
constexpr float byte_factor = 0x1.010102p-8f;

constexpr int format_centred = 0;
constexpr int format_full_range = 1;

// Largest magnitudes below these are too small to scale by; the picture
// conversion then uses a scale of 1.
constexpr double centred_threshold = 0.0001;
constexpr double full_range_threshold = 1e-9;

// Truncates toward zero. A NaN gives 0 and values past the int range stop
// at its ends: converting either directly is undefined.
int truncate_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

// The integer one float element scales to, before any clamping: the
// single-precision product, plus 128 in double for the centred format,
// truncated. An infinite or NaN scale (a largest magnitude of 0, or one so
// small that the quotient overflows a float) gives 0 rather than a byte
// taken from an infinity.
int scaled_integer(float v, float scale, bool centred) {
    if (!std::isfinite(scale)) return 0;
    float product = v * scale;
    double shifted = centred ? static_cast<double>(product) + 128.0 : static_cast<double>(product);
    return truncate_to_int(shifted);
}

unsigned char clamped_byte(float v, float scale, bool centred) {
    int i = scaled_integer(v, scale, centred);
    return static_cast<unsigned char>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// The quotient in double, rounded to single.
float scale_for(double range, float max) { return static_cast<float>(range / static_cast<double>(max)); }

float magnitude(float v) { return std::fabs(v); }

void scale_picture(picture<float> in, picture<unsigned char> out, int xdim, int ydim, float scale, bool centred) {
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) out[y][x] = clamped_byte(in[y][x], scale, centred);
}

void multiply_picture(picture<unsigned char> in, picture<float> out, int xdim, int ydim, float factor) {
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) out[y][x] = in[y][x] * factor;
}

}  // namespace

float maximum_vector(const float* in, int n) {
    float m = 0.0f;
    for (int i = 0; i < n; i++) {
        float a = magnitude(in[i]);
        if (m < a) m = a;  // a NaN never compares larger
    }
    return m;
}

float maximum_picture(picture<float> in, int xdim, int ydim) {
    float m = 0.0f;
    for (int y = 0; y < ydim; y++) {
        float row = maximum_vector(in[y], xdim);
        if (m < row) m = row;
    }
    return m;
}

float maximum_sequence(sequence<float> in, int xdim, int ydim, int zdim) {
    float m = 0.0f;
    for (int z = 0; z < zdim; z++) {
        float frame = maximum_picture(in[z], xdim, ydim);
        if (m < frame) m = frame;
    }
    return m;
}

void convert_sequence_char_float(sequence<unsigned char> in, sequence<float> out, int xdim, int ydim, int zdim) {
    for (int z = 0; z < zdim; z++) multiply_picture(in[z], out[z], xdim, ydim, byte_factor);
}

void convert_char_float(picture<unsigned char> in, picture<float> out, int xdim, int ydim, int format) {
    multiply_picture(in, out, xdim, ydim, format == format_full_range ? byte_factor : 1.0f);
}

void convert_sequence_float_char(sequence<float> in, sequence<unsigned char> out, int xdim, int ydim, int zdim,
                                 int format) {
    if (format != format_centred && format != format_full_range) {
        printf("convert_sequence_float_char: Unknown format.\n");
        return;
    }
    bool centred = format == format_centred;
    float max = maximum_sequence(in, xdim, ydim, zdim);
    float scale = scale_for(centred ? 128.0 : 255.0, max);
    for (int z = 0; z < zdim; z++) scale_picture(in[z], out[z], xdim, ydim, scale, centred);
}

void convert_float_char(picture<float> in, picture<unsigned char> out, int xdim, int ydim, int format) {
    float max = maximum_picture(in, xdim, ydim);
    float scale;
    if (format == format_centred) {
        if (magnitude(max) < centred_threshold) {
            printf("oops.\n");
            scale = 1.0f;
        } else {
            scale = scale_for(128.0, max);
        }
        printf("scale %f\n", static_cast<double>(scale));
    } else if (format == format_full_range) {
        if (magnitude(max) < full_range_threshold) {
            printf("oops: %f\n", static_cast<double>(max));
            scale = 1.0f;
        } else {
            scale = scale_for(255.0, max);
        }
    } else {
        return;
    }
    scale_picture(in, out, xdim, ydim, scale, format == format_centred);
}

// No clamping here: the low eight bits of the truncated product are stored.
void convert_float_char_vector(const float* in, unsigned char* out, int n) {
    float scale = scale_for(255.0, maximum_vector(in, n));
    for (int i = 0; i < n; i++)
        out[i] = static_cast<unsigned char>(static_cast<unsigned>(scaled_integer(in[i], scale, false)) & 0xffu);
}
