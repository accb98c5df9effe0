// Moving a float noise surface into one byte frame: rotation about the
// centre with bilinear interpolation, and whole-pixel translation with
// wrap-around.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stimulus/polar.h"
#include "stimulus/stimulus.h"

namespace {

// Float to byte, truncating toward zero; values below 0 (and NaN) give 0,
// values above 255 give 255.
unsigned char to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<unsigned char>(v);
}

// Where a destination pixel takes its value from: the top-left neighbour
// (x, y) of the source position and the fractions towards the next column
// and row; x is -1 when the position falls outside the usable area.
struct source_position {
    int x, y;
    float fx, fy;
};

// The polar angle of the source of a destination pixel: its own angle
// about the centre, which does not depend on theta, plus theta.
double source_angle(double angle, float theta) {
    return static_cast<double>(static_cast<float>(angle + static_cast<double>(theta)));
}

// The source position at that angle (its cosine and sine given) and at the
// pixel's own distance from the centre.
source_position locate_source(double cosine, double sine, float rad, int xc, int yc, int xdim, int ydim) {
    float xpf = static_cast<float>(cosine * static_cast<double>(rad) + xc);
    float ypf = static_cast<float>(sine * static_cast<double>(rad) + yc);
    // The interpolation needs the next column and row, so the floor must lie
    // in 0 .. size - 2; comparing before taking the floor also turns a NaN
    // position into "outside".
    if (!(xpf >= 0.0f && ypf >= 0.0f && static_cast<double>(xpf) < xdim - 1 && static_cast<double>(ypf) < ydim - 1))
        return {-1, -1, 0.0f, 0.0f};
    // Both are at least 0 here, where the floor is the truncation.
    int xpi = static_cast<int>(xpf);
    int ypi = static_cast<int>(ypf);
    // The fractions are exact in single precision already: a float minus
    // its own floor loses no bits, so the double step would give the same.
    return {xpi, ypi, xpf - static_cast<float>(xpi), ypf - static_cast<float>(ypi)};
}

// The trigonometry dominates the synthesis. The radius and base angle of a
// pixel are the same for every angle, and the source positions of one angle
// are the same for every surface turned by it (the two surfaces of the
// contrast movie, or a static surface in every frame), so both are kept:
// the polar table per picture size, the positions of the last two angles.
struct rotation_map {
    std::uint32_t theta_bits = 0;
    bool filled = false;
    std::vector<source_position> sources;
};

struct rotation_cache {
    int xdim = -1, ydim = -1;
    std::vector<float> rad;
    std::vector<double> angle;
    std::vector<double> cosine, sine;  // scratch of the angle being mapped
    rotation_map maps[2];
    int newest = 0;
};

rotation_cache cache;

const std::vector<source_position>& sources_for(float theta, int xdim, int ydim) {
    int xc = centre_of(xdim), yc = centre_of(ydim);
    size_t pixels = static_cast<size_t>(xdim) * static_cast<size_t>(ydim);
    if (cache.xdim != xdim || cache.ydim != ydim) {
        cache.xdim = xdim;
        cache.ydim = ydim;
        cache.rad.resize(pixels);
        cache.angle.resize(pixels);
        cache.cosine.resize(pixels);
        cache.sine.resize(pixels);
        for (int y = 0, p = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++, p++) {
                cache.rad[p] = pixel_radius(x - xc, y - yc);
                cache.angle[p] = pixel_angle(x - xc, y - yc);
            }
        for (rotation_map& map : cache.maps) map.filled = false;
    }

    std::uint32_t bits;
    std::memcpy(&bits, &theta, sizeof bits);
    for (int i = 0; i < 2; i++) {
        rotation_map& map = cache.maps[(cache.newest + i) % 2];
        if (map.filled && map.theta_bits == bits) {
            cache.newest = (cache.newest + i) % 2;
            return map.sources;
        }
    }

    cache.newest = 1 - cache.newest;
    rotation_map& map = cache.maps[cache.newest];
    map.sources.resize(pixels);
    // The library calls in a loop of their own, so that the arithmetic on
    // their results does not hold up the next call.
    for (size_t p = 0; p < pixels; p++) {
        double ang = source_angle(cache.angle[p], theta);
        cache.cosine[p] = std::cos(ang);
        cache.sine[p] = std::sin(ang);
    }
    for (size_t p = 0; p < pixels; p++)
        map.sources[p] = locate_source(cache.cosine[p], cache.sine[p], cache.rad[p], xc, yc, xdim, ydim);
    map.theta_bits = bits;
    map.filled = true;
    return map.sources;
}

// Bilinear interpolation of in at a source position, the weights and
// products in double precision, the sum stored in single.
float interpolate_mixed(picture<float> in, const source_position& s) {
    double fx = s.fx, fy = s.fy;
    const float* row = in[s.y];
    const float* next = in[s.y + 1];
    return static_cast<float>((1.0 - fx) * (1.0 - fy) * row[s.x] + fx * (1.0 - fy) * row[s.x + 1] +
                              (1.0 - fx) * fy * next[s.x] + fx * fy * next[s.x + 1]);
}

// The same entirely in single precision.
float interpolate_single(picture<float> in, const source_position& s) {
    float fx = s.fx, fy = s.fy;
    const float* row = in[s.y];
    const float* next = in[s.y + 1];
    return (1.0f - fx) * (1.0f - fy) * row[s.x] + fx * (1.0f - fy) * row[s.x + 1] + (1.0f - fx) * fy * next[s.x] +
           fx * fy * next[s.x + 1];
}

// A shift truncated toward zero and reduced into -dim + 1 .. dim - 1 without
// leaving the double range; NaN and infinite shifts count as 0.
int whole_shift(float shift, int dim) {
    double reduced = std::fmod(std::trunc(static_cast<double>(shift)), static_cast<double>(dim));
    return std::isnan(reduced) ? 0 : static_cast<int>(reduced);
}

}  // namespace

void rotate_picture(picture<float> in, picture<unsigned char> out, float theta, int xdim, int ydim,
                    precision arithmetic) {
    if (xdim <= 0 || ydim <= 0) return;
    const std::vector<source_position>& sources = sources_for(theta, xdim, ydim);
    for (int y = 0, p = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++, p++) {
            const source_position& s = sources[p];
            if (s.x < 0) {
                out[y][x] = 0;
                continue;
            }
            float ans = arithmetic == precision::single ? interpolate_single(in, s) : interpolate_mixed(in, s);
            out[y][x] = to_byte(ans);
        }
}

void translate_picture(picture<float> in, picture<unsigned char> out, float xshift, float yshift, int xdim,
                       int ydim) {
    if (xdim <= 0 || ydim <= 0) return;
    int sx = whole_shift(xshift, xdim), sy = whole_shift(yshift, ydim);
    for (int y = 0; y < ydim; y++) {
        const float* row = in[(sy + y + ydim) % ydim];
        for (int x = 0; x < xdim; x++) out[y][x] = to_byte(row[(sx + x + xdim) % xdim]);
    }
}
