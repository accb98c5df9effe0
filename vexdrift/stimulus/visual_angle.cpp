// Sizes as the eye sees them.
#include <cmath>

#include "stimulus/display.h"

double visual_angle_degrees(double size, double distance) {
    constexpr double degrees_per_radian = 180.0 / 3.14159265358979323846;
    return 2.0 * std::atan(size / (2.0 * distance)) * degrees_per_radian;
}
