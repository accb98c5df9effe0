#include "stimulus/display_sizes.h"

#include <cstdio>
#include <cstdlib>

#include "stimulus/window_layout.h"
#include "stimulus/display.h"

bool read_positive_number(const std::string& text, double& value, double largest) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    value = strtod(text.c_str(), &end);
    return *end == '\0' && value > 0 && value <= largest;
}

bool read_size_pair(const std::string& text, double& width, double& height, double largest) {
    size_t x = text.find_first_of("xX");
    return x != std::string::npos && read_positive_number(text.substr(0, x), width, largest) &&
           read_positive_number(text.substr(x + 1), height, largest);
}

visual_sizes sizes_seen(double width_cm, double distance_cm, long columns) {
    double cm_per_pixel = width_cm / static_cast<double>(columns);
    visual_sizes v;
    v.aperture_pixels = aperture_diameter_pixels() * movie_zoom;
    v.aperture_degrees = visual_angle_degrees(v.aperture_pixels * cm_per_pixel, distance_cm);
    v.fixation_pixels = fixation_side_across;
    v.fixation_degrees = visual_angle_degrees(v.fixation_pixels * cm_per_pixel, distance_cm);
    return v;
}

std::string sizes_in_degrees(double width_cm, double height_cm, double distance_cm, long columns, long rows) {
    visual_sizes v = sizes_seen(width_cm, distance_cm, columns);
    char line[320];
    snprintf(line, sizeof line,
             "screen %g x %g cm, %ld x %ld pixels, at %g cm: aperture %.0f pixels = %.2f cm = %.2f degrees; "
             "fixation square %.2f pixels = %.2f degrees",
             width_cm, height_cm, columns, rows, distance_cm, v.aperture_pixels,
             v.aperture_pixels * width_cm / static_cast<double>(columns), v.aperture_degrees, v.fixation_pixels,
             v.fixation_degrees);
    return line;
}
