// Element-wise arithmetic on float pictures and sequences, sums of squares
// and distances between vectors, powers of two, a line plotter and the two
// random-number routines.
//
// Every float step is single precision and rounded before the next one (the
// build forbids contraction into fused multiply-adds); sums start from 0.0
// and accumulate frames, then rows, then elements, so results are
// reproducible bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "internal.h"
#include "tool.h"

void add_image(picture<float> in1, picture<float> in2, picture<float> out, int xdim, int ydim) {
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) out[y][x] = in1[y][x] + in2[y][x];
}

void subtract_image(picture<float> in1, picture<float> in2, picture<float> out, int xdim, int ydim) {
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) out[y][x] = in1[y][x] - in2[y][x];
}

void add_cimage(picture<float> in1, float value, picture<float> out, int xdim, int ydim) {
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) out[y][x] = in1[y][x] + value;
}

// IEEE division: a zero divisor gives an infinity or NaN, deliberately untested.
void divide_image(picture<float> in1, picture<float> in2, picture<float> out, int xdim, int ydim) {
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) out[y][x] = in1[y][x] / in2[y][x];
}

void sum_sequence(sequence<float> in1, sequence<float> in2, sequence<float> out, int xdim, int ydim, int zdim) {
    for (int z = 0; z < zdim; z++) add_image(in1[z], in2[z], out[z], xdim, ydim);
}

void square_sequence(sequence<float> in, sequence<float> out, int xdim, int ydim, int zdim) {
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) out[z][y][x] = in[z][y][x] * in[z][y][x];
}

float energy_image(picture<float> in, int xdim, int ydim) {
    float sum = 0.0f;
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) sum += in[y][x] * in[y][x];
    return sum;
}

float energy_vector(const float* vec, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; i++) sum += vec[i] * vec[i];
    return sum;
}

float euclidean_distance_vector(const float* vec1, const float* vec2, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; i++) {
        float d = vec1[i] - vec2[i];
        sum += d * d;
    }
    return sum;
}

float weighted_euclidean_distance_vector(const float* vec1, const float* vec2, const float* weight, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; i++) {
        float d = vec1[i] - vec2[i];
        sum += (weight[i] * d) * d;
    }
    return sum;
}

float mahalanobis_distance_vector(const float* vec1, const float* vec2, const float* variance, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; i++) {
        float d = vec1[i] - vec2[i];
        sum += (d * d) / variance[i];
    }
    return sum;
}

// Doubling wraps as a 32-bit register does (n = 31 gives the lowest int, 32
// and beyond give 0) instead of overflowing a signed int.
int pow2(int n) {
    if (n >= 32) return 0;
    uint32_t power = 1;
    for (int i = 0; i < n; i++) power *= 2;
    return static_cast<int>(power);
}

// The range is taken in 64 bits so that wide ranges such as INT_MIN..INT_MAX
// neither overflow nor change the result.
int random_integer(int low, int high) {
    if (high <= low)
        tool_internal::fail(1, "random_integer: high %d must be above low %d\n", high, low);
    long long range = static_cast<long long>(high) - low;
    long long r = rand();
    return static_cast<int>(r % range + low);
}

float random_float(float low, float high) {
    int r = rand() % 10000;
    float q = static_cast<float>(static_cast<double>(static_cast<float>(r)) / 10000.0);
    float width = high - low;
    float scaled = width * q;
    return scaled + low;
}

namespace {

// Wraps a coordinate into 0..size-1: toward-zero truncation, then a remainder
// that is never negative. Coordinates from -size upward land as a plain
// (c + size) % size would put them; farther ones still land inside instead of
// before the row. fmod is exact, so nothing beyond the int range is ever
// converted. A NaN or infinite coordinate has no place: false.
bool wrap_coordinate(float c, int size, int* index) {
    double whole = std::trunc(static_cast<double>(c));
    if (!std::isfinite(whole)) return false;
    double r = std::fmod(whole, static_cast<double>(size));
    if (r < 0.0) r += size;
    *index = static_cast<int>(r);
    return true;
}

}  // namespace

void draw_line(picture<unsigned char> p, const float p1[2], const float p2[2], int xdim, int ydim,
               unsigned char value) {
    if (xdim < 1 || ydim < 1) return;  // no element to plot into
    float x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1];
    // t steps by 0.01 in double and is rounded back each time: 101 points,
    // the last at t = 0.99999934, just short of p2.
    for (float t = 0.0f; static_cast<double>(t) <= 1.0; t = static_cast<float>(static_cast<double>(t) + 0.01)) {
        float dx = x2 - x1, dy = y2 - y1;
        float sx = dx * t, sy = dy * t;
        float x = x1 + sx, y = y1 + sy;
        int column, row;
        if (wrap_coordinate(x, xdim, &column) && wrap_coordinate(y, ydim, &row)) p[row][column] = value;
    }
}
