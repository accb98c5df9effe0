// Oriented basis of a picture: three G2 and four H2 separable 9-tap
// responses, and their steering into oriented energy at any angle.
#include <cmath>
#include <cstdio>

#include "internal.h"
#include "tool.h"

using tool_internal::fail;

namespace {

constexpr float g2f1[] = {0.0094f, 0.1148f, 0.3964f, -0.0601f, -0.9213f, -0.0601f, 0.3964f, 0.1148f, 0.0094f};
constexpr float g2f2[] = {0.0008f, 0.0176f, 0.166f, 0.6383f, 1.0f, 0.6383f, 0.166f, 0.0176f, 0.0008f};
constexpr float g2f3[] = {-0.0028f, -0.048f, -0.302f, -0.5806f, 0.0f, 0.5806f, 0.302f, 0.048f, 0.0028f};
constexpr float h2f1[] = {-0.0098f, -0.0618f, 0.0998f, 0.7551f, 0.0f, -0.7551f, -0.0998f, 0.0618f, 0.0098f};
constexpr float h2f2[] = {0.0008f, 0.0176f, 0.166f, 0.6383f, 1.0f, 0.6383f, 0.166f, 0.0176f, 0.0008f};
constexpr float h2f3[] = {-0.002f, -0.0354f, -0.2225f, -0.4277f, 0.0f, 0.4277f, 0.2225f, 0.0354f, 0.002f};
constexpr float h2f4[] = {0.0048f, 0.0566f, 0.1695f, -0.1889f, -0.7349f, -0.1889f, 0.1695f, 0.0566f, 0.0048f};
constexpr int taps = 9;

// Responses G2a, G2b, G2c, H2a, H2b, H2c, H2d: the kernel along the rows,
// then the kernel down the columns.
struct separable_pair {
    const float* x;
    const float* y;
};
constexpr separable_pair responses[] = {
    {g2f1, g2f2}, {g2f3, g2f3}, {g2f2, g2f1}, {h2f1, h2f2}, {h2f4, h2f3}, {h2f3, h2f4}, {h2f2, h2f1},
};

}  // namespace

void generate_2d_basis(picture<float> in, sequence<float> basis, picture<float> tmp, int xdim, int ydim,
                       int basis_type) {
    printf("Generating basis:%dx%d\n", xdim, ydim);
    if (basis_type == 4) return;  // the caller keeps the basis it has
    if (basis_type != 2) fail(0, "generate_2d_basis: basis_type %d not supported.\n", basis_type);
    int i = 0;
    for (const separable_pair& r : responses)
        apply_separable_2d_filter(in, basis[i++], tmp, xdim, ydim, r.x, r.y, taps, taps, 1, 1);
}

void steer_2d(sequence<float> basis, picture<float> out, int xdim, int ydim, double angle) {
    float ca = static_cast<float>(std::cos(angle)), sa = static_cast<float>(std::sin(angle));
    float ca2 = ca * ca, ca3 = ca2 * ca, sa2 = sa * sa, sa3 = sa2 * sa;
    float casa = ca * sa, ca2sa = ca2 * sa, casa2 = ca * sa2;
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) {
            float b0 = basis[0][y][x], b1 = basis[1][y][x], b2 = basis[2][y][x], b3 = basis[3][y][x];
            float b4 = basis[4][y][x], b5 = basis[5][y][x], b6 = basis[6][y][x];
            // G2 steered to the angle, and the H2 quadrature partner with
            // its sign flipped (the sign cancels in the energy).
            float g = (ca2 * b0 - (2.0f * b1) * casa) + b2 * sa2;
            float odd = b4 * ca2sa - b5 * casa2;
            float h = static_cast<float>((static_cast<double>(odd) * 3 + static_cast<double>(b6 * sa3)) -
                                         static_cast<double>(ca3 * b3));
            out[y][x] = g * g + h * h;
        }
}
