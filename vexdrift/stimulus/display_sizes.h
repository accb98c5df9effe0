// Sizes as the participant sees them, for the run and for the inspector:
// nothing here touches the window.
#pragma once

#include <string>
#include <vector>

// A positive number (plain decimals, at most `largest`), and a pair of them
// written WIDTHxHEIGHT; false for anything else.
bool read_positive_number(const std::string& text, double& value, double largest);
bool read_size_pair(const std::string& text, double& width, double& height, double largest);

// The aperture's diameter and the fixation mark's side in screen pixels
// and in degrees of visual angle, on a screen `width_cm` wide of `columns`
// pixels seen from `distance_cm`.
struct visual_sizes {
    double aperture_pixels, aperture_degrees;
    double fixation_pixels, fixation_degrees;
};
// `scale`: the factor the picture is shown at (--aperture-deg), 1 as made.
visual_sizes sizes_seen(double width_cm, double distance_cm, long columns, double scale = 1);
// The factor that makes the aperture span `degrees` on that screen.
double scale_for_aperture(double degrees, double width_cm, double distance_cm, long columns);
// Warnings, one a string, for a viewing geometry that cannot be right: a
// distance outside 20 to 1000 cm, a screen wider or taller than 300 cm, or
// (with the screen's pixels known, columns > 0) a pixel pitch outside 0.05
// to 2 mm, which no display has.
std::vector<std::string> geometry_doubts(double width_cm, double height_cm, double distance_cm, long columns);
// The same as one line, without the program's name.
std::string sizes_in_degrees(double width_cm, double height_cm, double distance_cm, long columns, long rows,
                             double scale = 1);

