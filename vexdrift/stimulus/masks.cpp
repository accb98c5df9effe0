// Region masks and the aperture: pictures of exact zeros and ones drawn from
// the pixel position and the experiment settings.
#include <cmath>

#include "stimulus/display.h"
#include "stimulus/polar.h"
#include "stimulus/stimulus.h"

namespace {

// Every constant below is tuned to a 250-pixel picture and used as written;
// the multiples of pi are decimals, not exact.
constexpr double pattern_scale = 250.0;
constexpr double ring_phase = 12.56636;
constexpr double ring_widening = 0.8;
constexpr double sector_divisor = 6.28318;
constexpr double parity_bias = 1000.0;  // keeps the pinwheel phase positive
constexpr double aperture_radius = 125.0;

// Whether the whole number v would truncate to is odd. Works on the double
// itself so that counts far outside the int range stay defined; within the
// range it is the parity of the truncated int, negative odd numbers odd.
bool truncates_to_odd(double v) { return std::fmod(std::trunc(v), 2.0) != 0.0; }

float checkerboard(int x, int y) {
    double cells_per_pixel = NRINGS * 2.0 / pattern_scale;
    // The cell indices are truncated before the bias is added, and the even
    // bias leaves their parity as it is.
    bool column_odd = truncates_to_odd(cells_per_pixel * x);
    bool row_odd = truncates_to_odd(cells_per_pixel * y);
    return column_odd == row_odd ? 1.0f : 0.0f;
}

float ring(float rad, precision arithmetic) {
    float qr, krad;
    double phase;
    if (arithmetic == precision::single) {
        qr = rad / static_cast<float>(pattern_scale);
        krad = static_cast<float>((NRINGS * ring_phase) * (1.0 - ring_widening * qr));
        phase = static_cast<double>(krad * qr);
    } else {
        qr = static_cast<float>(rad / pattern_scale);
        krad = static_cast<float>((NRINGS * ring_phase) * (1.0 - ring_widening * qr));
        phase = static_cast<double>(krad) * static_cast<double>(qr);
    }
    return std::sin(phase) > 0.0 ? 1.0f : 0.0f;
}

float pinwheel(float kang, float ang, precision arithmetic) {
    bool odd = arithmetic == precision::single
                   ? truncates_to_odd(kang * ang + static_cast<float>(parity_bias))
                   : truncates_to_odd(static_cast<double>(kang) * ang + parity_bias);
    return odd ? 0.0f : 1.0f;
}

}  // namespace

void generate_mask(picture<float> mask, int xdim, int ydim, precision arithmetic) {
    int xc = centre_of(xdim), yc = centre_of(ydim);
    float kang = static_cast<float>(2.0 * NPINWHEELS / sector_divisor);
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) {
            int dx = x - xc, dy = y - yc;
            float value;
            switch (expt_no) {
            case 2: value = checkerboard(x, y); break;
            case 0:
            case 3: value = ring(pixel_radius(dx, dy), arithmetic); break;
            case 1: value = pinwheel(kang, static_cast<float>(pixel_angle(dx, dy)), arithmetic); break;
            default: value = 1.0f; break;
            }
            mask[y][x] = value;
        }
}

void generate_disc(picture<float> mask, int xdim, int ydim, precision arithmetic) {
    int xc = centre_of(xdim), yc = centre_of(ydim);
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) {
            float rad = pixel_radius(x - xc, y - yc);
            bool inside = arithmetic == precision::single ? rad < static_cast<float>(aperture_radius)
                                                          : static_cast<double>(rad) < aperture_radius;
            mask[y][x] = expt_no == 2 || inside ? 1.0f : 0.0f;
        }
}

double aperture_diameter_pixels() { return 2 * aperture_radius; }
