// Spatiotemporal Gaussian derivative basis of a sequence (frames as time),
// its energy, and its steering to a direction in space-time.
#include <cmath>
#include <cstdio>

#include "internal.h"
#include "tool.h"

using tool_internal::fail;

namespace {

// Five-tap Gaussian derivative kernels, indexed by derivative order.
constexpr float gd0[] = {0.03342604f, 0.241125f, 0.450898f, 0.241125f, 0.03342604f};
constexpr float gd1[] = {-0.09452048f, -0.306497f, 0.0f, 0.306497f, 0.09452048f};
constexpr float gd2[] = {0.206192f, 0.06440215f, -0.541189f, 0.06440215f, 0.206192f};
constexpr float gd3[] = {-0.290333f, 0.70326f, 0.0f, -0.70326f, 0.290333f};
constexpr const float* gd[] = {gd0, gd1, gd2, gd3};
constexpr int taps = 5;

constexpr const char* unsupported_message = "%s: basis_type %d not supported.\n";

bool supported(int basis_type) { return basis_type >= 1 && basis_type <= 3; }

// The direction's sines and cosines and their powers, each rounded to
// single precision as it is formed.
struct direction {
    float c1, s1, c2, s2;
    float c1sq, s1sq, c1cu, s1cu, c2sq, s2sq, c2cu, s2cu;
};

float rounded_cos(float a) { return static_cast<float>(std::cos(static_cast<double>(a))); }
float rounded_sin(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }

direction direction_of(float theta, float phi) {
    direction d;
    d.c1 = rounded_cos(theta);
    d.s1 = rounded_sin(theta);
    d.c2 = rounded_cos(phi);
    d.s2 = rounded_sin(phi);
    d.c1sq = d.c1 * d.c1;
    d.s1sq = d.s1 * d.s1;
    d.c1cu = d.c1sq * d.c1;
    d.s1cu = d.s1sq * d.s1;
    d.c2sq = d.c2 * d.c2;
    d.s2sq = d.s2 * d.s2;
    d.c2cu = d.c2sq * d.c2;
    d.s2cu = d.s2sq * d.s2;
    return d;
}

// The n-th derivative along the direction divided by n factorial, from the
// responses b of one point (listed as the basis lists them). Products are
// single precision, bracketed as written; the sums marked double are
// carried in double precision.
float steered(const float* b, const direction& d, int basis_type) {
    switch (basis_type) {
        case 1:
            return (b[2] * d.c1) * d.s2 + (b[0] * d.c2 + (b[1] * d.s1) * d.s2);
        case 2: {
            float p = (b[0] * d.c2sq + (b[5] * d.c1sq) * d.s2sq) + (b[2] * d.s1sq) * d.s2sq;
            double a = 0.5 * static_cast<double>(p);
            a = a + static_cast<double>(((b[3] * d.c1) * d.c2) * d.s2);
            a = a + static_cast<double>(((b[1] * d.c2) * d.s1) * d.s2);
            return static_cast<float>(static_cast<double>(((b[4] * d.c1) * d.s1) * d.s2sq) + a);
        }
        default: {
            float p = (b[0] * d.c2cu + (b[3] * d.s1cu) * d.s2cu) + (b[9] * d.c1cu) * d.s2cu;
            float q = ((b[1] * d.c2sq) * d.s1) * d.s2 + ((b[2] * d.c2) * d.s1sq) * d.s2sq +
                      ((b[4] * d.c1) * d.c2sq) * d.s2 + ((b[6] * d.c1) * d.s1sq) * d.s2cu +
                      ((b[7] * d.c1sq) * d.c2) * d.s2sq + ((b[8] * d.c1sq) * d.s1) * d.s2cu;
            double a = static_cast<double>(p) / 6 + 0.5 * static_cast<double>(q);
            return static_cast<float>(static_cast<double>((((b[5] * d.c1) * d.c2) * d.s1) * d.s2sq) + a);
        }
    }
}

}  // namespace

void generate_3d_basis(sequence<float> in, sequence_4d basis, sequence<float> tmp, sequence<float> tmp2, int xdim,
                       int ydim, int zdim, int basis_type) {
    printf("Generating basis:%dx%dx%d\n", xdim, ydim, zdim);
    if (!supported(basis_type)) fail(0, unsupported_message, "generate_3d_basis", basis_type);
    // Responses in order of the x derivative, then the y derivative; time
    // takes the rest of the order.
    int n = basis_type, i = 0;
    for (int a = 0; a <= n; a++)
        for (int b = 0; b <= n - a; b++)
            apply_separable_3d_filter(in, basis[i++], tmp, tmp2, xdim, ydim, zdim, gd[a], gd[b], gd[n - a - b], taps,
                                      taps, taps, 1, 1, 1);
}

void energy_3d_basis(sequence_4d basis, sequence<float> out, sequence<float> tmp, sequence<float> total,
                     sequence<float> tmp2, int xdim, int ydim, int zdim, int nbasis) {
    printf("Basis energy:%dx%dx%d\n", xdim, ydim, zdim);
    fill_sequence(total, 0.0f, xdim, ydim, zdim);
    for (int i = 0; i < nbasis; i++) {
        square_sequence(basis[i], tmp, xdim, ydim, zdim);
        sum_sequence(total, tmp, total, xdim, ydim, zdim);
    }
    blur_3d(total, out, tmp, tmp2, xdim, ydim, zdim);
}

void steer_3d_basis(sequence_4d basis, sequence<float> out, float theta, float phi, int xdim, int ydim, int zdim,
                    int basis_type) {
    direction d = direction_of(theta, phi);
    printf("Steering: %dx%dx%d\n", xdim, ydim, zdim);
    if (!supported(basis_type)) fail(0, unsupported_message, "steer_3d_basis", basis_type);
    int nbasis = (basis_type + 1) * (basis_type + 2) / 2;
    float b[10];
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) {
                for (int i = 0; i < nbasis; i++) b[i] = basis[i][z][y][x];
                out[z][y][x] = steered(b, d, basis_type);
            }
}

float steer_3d_basis_point(const float* values, float theta, float phi, int basis_type) {
    direction d = direction_of(theta, phi);
    if (!supported(basis_type)) fail(0, unsupported_message, "steer_3d_basis_point", basis_type);
    return steered(values, d, basis_type);
}
