/*
 * Reads the display options of the command line into a display_options record and checks how they
 * fit together. Each table entry couples an option's name, argument form, reading routine and help
 * text; a routine stores what it read and returns an empty string or the refusal to print. Each
 * table is built on its first call and shared by every later one. display_combination_fault judges
 * the finished record across options, and refresh_check_on and display_asked tell whether the
 * refresh is measured and whether the window is asked for anything.
 */
#include "run/display/display_options.h"

#include "stimulus/display_sizes.h"

namespace {

std::string read_screen_size(const std::string& v, display_options& o) {
    if (!read_size_pair(v, o.screen_width_cm, o.screen_height_cm, 10000))
        return "--screen-size wants the visible picture's WIDTHxHEIGHT in centimetres (such as 40x30), not \"" + v + "\"";
    return "";
}

// CORNER[:PIXELS[,FRAMES]].
std::string read_patch(const std::string& v, display_options& o) {
    std::string fault = "--photodiode-patch wants CORNER[:PIXELS[,FRAMES]] (CORNER tl, tr, bl or br; PIXELS 1 to 1000; "
                        "FRAMES 1 to 600), not \"" + v + "\"";
    // Without a colon, substr(0, npos) makes the whole text the corner name.
    size_t colon = v.find(':');
    std::string corner = v.substr(0, colon);
    // The corner and sizes are reset before any check, so a refused or shorter text keeps nothing
    // from an earlier --photodiode-patch.
    o.patch_corner = -1;
    for (int k = 0; k < 4; k++)
        if (corner == patch_corner_names[k]) o.patch_corner = k;
    o.patch_pixels = 40;
    o.patch_frames = 3;
    if (o.patch_corner < 0) return fault;
    // A bare corner such as "br" keeps 40 pixels and 3 frames.
    if (colon == std::string::npos) return "";
    std::string rest = v.substr(colon + 1);
    size_t comma = rest.find(',');
    // With no comma substr(0, npos) takes the whole rest: "tl:60" gives 60 pixels and the default
    // 3 frames, "tl:60,5" gives 60 and 5.
    if (!read_count(rest.substr(0, comma), o.patch_pixels) || o.patch_pixels < 1 || o.patch_pixels > 1000) return fault;
    if (comma != std::string::npos &&
        (!read_count(rest.substr(comma + 1), o.patch_frames) || o.patch_frames < 1 || o.patch_frames > 600))
        return fault;
    return "";
}

}  // namespace

const option_table<display_options>& screen_option_table() {
    static const option_table<display_options> table = {
        {"--screen", "N", offered_to::both, true,
         [](const std::string& v, display_options& o) {
             return read_count(v, o.screen) ? std::string()
                                            : "--screen wants a display number (0 first), not \"" + v + "\"";
         },
         "open the window on display N (0 first)"},
    };
    return table;
}

const option_table<display_options>& window_option_table() {
    static const option_table<display_options> table = {
        {"--fullscreen", nullptr, offered_to::both, true,
         [](const std::string&, display_options& o) {
             o.fullscreen = true;
             return std::string();
         },
         "cover the whole screen (see --screen), borderless, the picture at its\n"
         "usual size centred on black"},
        {"--mirror", "h|v|hv", offered_to::both, true,
         [](const std::string& v, display_options& o) {
             o.mirror = v;
             return v == "h" || v == "v" || v == "hv"
                        ? std::string()
                        : "--mirror wants h, v or hv (left-right, top-bottom, both), not \"" + v + "\"";
         },
         "show the whole picture flipped left-right (h), top-bottom (v) or both\n"
         "(hv), for a screen seen through a mirror"},
        {"--refresh", "HZ", offered_to::both, true,
         [](const std::string& v, display_options& o) {
             // The flag is set before the rate is read, so refresh_check_on sees the option
             // whatever the text holds.
             o.refresh_given = true;
             return read_positive_number(v, o.refresh_hz, 1000)
                        ? std::string()
                        : "--refresh wants the rate in Hz the movies are made for, not \"" + v + "\"";
         },
         "measure the refresh while waiting for the start and warn when it is\n"
         "more than 1 % from HZ (default 60) or uneven (also with --log, --bids)"},
        {"--strict-display", nullptr, offered_to::both, true,
         [](const std::string&, display_options& o) {
             o.strict_display = true;
             return std::string();
         },
         "measure the refresh as --refresh does and refuse to start (status 1)\n"
         "when it is off or uneven"},
        {"--screen-size", "WxH", offered_to::both, true, read_screen_size,
         "width and height in cm of the visible picture; with --distance the\n"
         "aperture and fixation mark are given in degrees of visual angle"},
        {"--distance", "CM", offered_to::both, true,
         [](const std::string& v, display_options& o) {
             return read_positive_number(v, o.distance_cm, 100000)
                        ? std::string()
                        : "--distance wants the eye-to-screen distance in cm, not \"" + v + "\"";
         },
         "distance in cm from the eye to the screen (with --screen-size)"},
        {"--gamma", "FILE|E", offered_to::both, true,
         [](const std::string& v, display_options& o) {
             o.gamma_given = true;
             // read_gamma both reads and judges the argument; its ok flag and refusal text decide
             // the answer.
             o.gamma = read_gamma(v);
             return o.gamma.ok ? std::string() : o.gamma.refusal;
         },
         "show every grey level through a table: FILE of 256 levels 0-255, one a\n"
         "line (a photometer calibration), or level i -> 255 (i/255)^(1/E)"},
        {"--aperture-deg", "D", offered_to::both, true,
         [](const std::string& v, display_options& o) {
             // read_positive_number caps the value at 170, and the extra test adds the floor: 0.05
             // is refused though it is above 0.
             return read_positive_number(v, o.aperture_deg, 170) && o.aperture_deg >= 0.1
                        ? std::string()
                        : "--aperture-deg wants the aperture's diameter in degrees (0.1 to 170), not \"" + v + "\"";
         },
         "show the whole picture scaled so that the aperture spans D degrees\n"
         "(needs --screen-size and --distance); the fixation mark scales with it"},
        {"--scale-filter", "nearest|linear", offered_to::both, true,
         [](const std::string& v, display_options& o) {
             // Anything but "linear" means nearest; the given flag lets display_combination_fault
             // refuse the filter when no aperture scaling is asked.
             o.scale_linear = v == "linear";
             o.scale_filter_given = true;
             return v == "nearest" || v == "linear"
                        ? std::string()
                        : "--scale-filter wants nearest or linear, not \"" + v + "\"";
         },
         "how --aperture-deg scales: nearest repeats pixels (the default), linear\n"
         "blends neighbours"},
        {"--photodiode-patch", "C[:PX[,FR]]", offered_to::both, true, read_patch,
         "a square of PX screen pixels (40) over corner C (tl, tr, bl, br, as the\n"
         "participant sees it), white for FR frames (3) from each block's first\n"
         "frame, each target and the run's end, black otherwise"},
        {"--realtime", nullptr, offered_to::both, true,
         [](const std::string&, display_options& o) {
             o.realtime = true;
             return std::string();
         },
         "swap frames at a real-time priority (SCHED_FIFO) where the system\n"
         "permits it (the vexdrift group); otherwise say what was refused"},
    };
    return table;
}

std::string display_combination_fault(const display_options& o) {
    // Both or neither: a distance without a screen size, or a size without a distance, is refused.
    if ((o.distance_cm > 0) != (o.screen_width_cm > 0))
        return "--screen-size and --distance go together: degrees of visual angle need both";
    // Degrees need a distance; once the first check has passed, a distance also implies a screen
    // size.
    if (o.aperture_deg > 0 && o.distance_cm <= 0)
        return "--aperture-deg needs --screen-size and --distance (or their settings in a configuration file): the "
               "scale comes from the screen's size and distance";
    // Only an explicit --scale-filter is refused: without --aperture-deg the picture keeps its
    // made size, so no filter applies.
    if (o.scale_filter_given && o.aperture_deg <= 0)
        return "--scale-filter needs --aperture-deg: only a picture scaled to degrees is filtered";
    return "";
}

// A logged run measures the refresh even when no display option is given.
bool refresh_check_on(const display_options& o, bool logged) { return o.refresh_given || o.strict_display || logged; }

bool display_asked(const display_options& o, bool logged) {
    // Any request that changes the window or screen counts, the refresh check included; --screen,
    // --aperture-deg and --scale-filter alone do not.
    return o.fullscreen || !o.mirror.empty() || o.realtime || o.gamma_given || o.distance_cm > 0 || o.patch_corner >= 0 ||
           refresh_check_on(o, logged);
}
