// The display's options: which screen, the requests to the window
// (fullscreen, mirror, real-time priority), the gamma table, the screen's
// size and distance for degrees of visual angle, and the refresh the
// movies are made for, measured while the program waits for its start.
#pragma once

#include <string>

#include "run/option_table.h"
#include "stimulus/display.h"

struct display_options {
    int screen = -1;                 // -1: the backend's default display
    bool fullscreen = false;
    std::string mirror;              // "", "h", "v" or "hv"
    double refresh_hz = 60;          // the rate the movies are made for
    bool refresh_given = false;
    bool strict_display = false;
    double screen_width_cm = 0, screen_height_cm = 0;  // 0: not given
    double distance_cm = 0;
    bool gamma_given = false;
    gamma_reading gamma;
    bool realtime = false;
    // The picture shown scaled so that the aperture spans this many degrees
    // (0: at the size it was made), nearest-neighbour unless linear.
    double aperture_deg = 0;
    bool scale_linear = false;
    bool scale_filter_given = false;
    // The photodiode patch: a corner (-1: none; patch_top_left ... of gl.h's
    // order tl, tr, bl, br), its side in screen pixels, and the frames it
    // stays lit after each event.
    int patch_corner = -1;
    int patch_pixels = 40;
    int patch_frames = 3;
};

// The corner names of --photodiode-patch, in gl.h's order.
constexpr const char* patch_corner_names[] = {"tl", "tr", "bl", "br"};

// --screen, which --help lists among the run's first options.
const option_table<display_options>& screen_option_table();
// The window, the gamma table, the sizes and the refresh.
const option_table<display_options>& window_option_table();

// Options that only mean something beside others: the fault, or empty.
std::string display_combination_fault(const display_options& o);

// Whether this start measures the refresh: --refresh, --strict-display, or
// a logged run (every logged run records its rate).
bool refresh_check_on(const display_options& o, bool logged);
// Whether any display option asks something of the window or the screen.
bool display_asked(const display_options& o, bool logged);
