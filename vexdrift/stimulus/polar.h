// Polar coordinates of a pixel about the picture's centre, shared by the
// masks and the rotation so that both see the same radius.
#pragma once

#include <cmath>

// Centre of a picture dimension: the lower middle for an odd size.
inline int centre_of(int dim) { return dim / 2; }

// Distance from the centre: the squared distance is rounded to single
// precision before the double-precision root, the root stored in single.
inline float pixel_radius(int dx, int dy) {
    float squared = static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    return static_cast<float>(std::sqrt(static_cast<double>(squared)));
}

// Angle from the direction of increasing column towards increasing row, in
// (-pi, pi], in double precision; 0 at the centre.
inline double pixel_angle(int dx, int dy) {
    return std::atan2(static_cast<double>(static_cast<float>(dy)), static_cast<double>(static_cast<float>(dx)));
}
