// What lies between the movies and the eye: the grey levels a calibration
// asks the display for, and sizes as degrees of visual angle.
#pragma once

#include <string>
#include <vector>

// Degrees of visual angle that a size subtends at a distance (both in the
// same unit): 2 atan(size / 2 distance), in double.
double visual_angle_degrees(double size, double distance);

// The aperture's diameter in movie pixels, as the synthesis cuts it.
double aperture_diameter_pixels();

constexpr int grey_levels = 256;

// The level shown for each grey level of the movies, the fixation mark and
// the waiting screen.
struct gamma_table {
    unsigned char level[grey_levels];
    std::string source;    // the file, or "exponent E"
    std::string checksum;  // SHA-256 of the table written as a file: its levels, one per line
};

// A table read from FILE (256 levels 0-255, one per line, for input levels
// 0 to 255) or made from an EXPONENT e: level i -> round(255 (i/255)^(1/e)).
// A refusal names the line and the reason; warnings (a table that is not
// non-decreasing) leave the table usable.
struct gamma_reading {
    bool ok = false;
    gamma_table table{};
    std::string refusal;
    std::vector<std::string> warnings;
};
gamma_reading read_gamma(const std::string& file_or_exponent);

// The table the display frames are packed with from now on; null: every
// level as it is.
void set_display_levels(const gamma_table* table);
// The level shown for a grey level, through that table.
int shown_level(int level);
// The table in use, or null.
const gamma_table* display_levels();
