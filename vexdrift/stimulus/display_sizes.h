// Sizes as the participant sees them, for the run and for the inspector:
// nothing here touches the window.
#pragma once

#include <string>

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
visual_sizes sizes_seen(double width_cm, double distance_cm, long columns);
// The same as one line, without the program's name.
std::string sizes_in_degrees(double width_cm, double height_cm, double distance_cm, long columns, long rows);

