/*
 * Parses positive sizes from text, converts the aperture and fixation sizes between screen pixels,
 * centimetres and degrees of visual angle, and warns about implausible viewing geometry.
 * Centimetres per pixel come from the screen width divided by its columns, and sizes_seen,
 * sizes_in_degrees and scale_for_aperture all use that ratio.
 */
#include "stimulus/display_sizes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "stimulus/window_layout.h"
#include "stimulus/display.h"

bool read_positive_number(const std::string& text, double& value, double largest) {
    // Only digits and dots pass, so no sign, exponent or space gets through; "1.2.3" and "." pass
    // this test but leave strtod short of the end, so they return false.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    value = strtod(text.c_str(), &end);
    return *end == '\0' && value > 0 && value <= largest;
}

bool read_size_pair(const std::string& text, double& width, double& height, double largest) {
    // Splits at the first x or X, so "40x30" gives width 40 and height 30.
    size_t x = text.find_first_of("xX");
    return x != std::string::npos && read_positive_number(text.substr(0, x), width, largest) &&
           read_positive_number(text.substr(x + 1), height, largest);
}

visual_sizes sizes_seen(double width_cm, double distance_cm, long columns, double scale) {
    // For example, a 50 cm screen of 1920 columns gives about 0.026 cm per pixel.
    double cm_per_pixel = width_cm / static_cast<double>(columns);
    visual_sizes v;
    v.aperture_pixels = aperture_diameter_pixels() * movie_zoom * scale;
    v.aperture_degrees = visual_angle_degrees(v.aperture_pixels * cm_per_pixel, distance_cm);
    v.fixation_pixels = fixation_side_across * scale;
    v.fixation_degrees = visual_angle_degrees(v.fixation_pixels * cm_per_pixel, distance_cm);
    return v;
}

std::string sizes_in_degrees(double width_cm, double height_cm, double distance_cm, long columns, long rows, double scale) {
    visual_sizes v = sizes_seen(width_cm, distance_cm, columns, scale);
    char line[320];
    snprintf(line, sizeof line,
             "screen %g x %g cm, %ld x %ld pixels, at %g cm: aperture %.0f pixels = %.2f cm = %.2f degrees; "
             "fixation square %.2f pixels = %.2f degrees",
             width_cm, height_cm, columns, rows, distance_cm, v.aperture_pixels,
             v.aperture_pixels * width_cm / static_cast<double>(columns), v.aperture_degrees, v.fixation_pixels,
             v.fixation_degrees);
    return line;
}

double scale_for_aperture(double degrees, double width_cm, double distance_cm, long columns) {
    constexpr double radians_per_degree = 3.14159265358979323846 / 180.0;
    // The inverse of the visual angle: 10 degrees at 100 cm gives 2·100·tan(5°) ≈ 17.5 cm, which
    // on a 50 cm, 1920-column screen is about 672 pixels before dividing by the aperture as made.
    double size_cm = 2.0 * distance_cm * std::tan(degrees * radians_per_degree / 2.0);
    double pixels = size_cm * static_cast<double>(columns) / width_cm;
    return pixels / (aperture_diameter_pixels() * movie_zoom);
}

std::vector<std::string> geometry_doubts(double width_cm, double height_cm, double distance_cm, long columns) {
    // Eye to screen: closer than a hand's breadth is no viewing position,
    // ten metres is past any scanner room; 3 m is past any projection screen.
    constexpr double nearest_cm = 20, farthest_cm = 1000, widest_cm = 300;
    // Pixel pitch in mm: from high-density panels to large projections.
    constexpr double finest_mm = 0.05, coarsest_mm = 2;
    std::vector<std::string> doubts;
    char line[256];
    // A distance of zero or less skips this check entirely.
    if (distance_cm > 0 && (distance_cm < nearest_cm || distance_cm > farthest_cm)) {
        snprintf(line, sizeof line, "a viewing distance of %g cm is outside %g to %g cm: check --distance (centimetres, eye to screen)",
                 distance_cm, nearest_cm, farthest_cm);
        doubts.push_back(line);
    }
    if (width_cm > widest_cm || height_cm > widest_cm) {
        snprintf(line, sizeof line, "a screen of %g x %g cm is larger than %g cm: check --screen-size (centimetres)",
                 width_cm, height_cm, widest_cm);
        doubts.push_back(line);
    }
    if (width_cm > 0 && columns > 0) {
        // Pitch in mm, where 50 cm across 1920 columns is about 0.26 mm, inside the range.
        double pitch_mm = width_cm * 10 / static_cast<double>(columns);
        if (pitch_mm < finest_mm || pitch_mm > coarsest_mm) {
            snprintf(line, sizeof line,
                     "%g cm across %ld pixels makes pixels %.3g mm wide, outside the %g to %g mm of any display: check --screen-size",
                     width_cm, columns, pitch_mm, finest_mm, coarsest_mm);
            doubts.push_back(line);
        }
    }
    return doubts;
}
