// The report on a movie pair: is each region told from its surround by
// brightness (the luminance cue) or by motion (the motion contrast)?
#pragma once

#include <string>
#include <vector>

#include "movie.h"

// The luminance cue is an effect size: the difference of the region means
// over the pooled standard deviation, inside against outside the mask
// regions, within the aperture. The motion contrast is the difference of
// the region means of the motion map, which runs from -1 to +1. Below this
// either counts as absent; a motion-defined movie must show a luminance cue
// below it and a motion contrast well above.
constexpr double cue_threshold = 0.25;

// The stimulus parameters carried in a cache name.
struct stimulus_parameters {
    int expt_no = 0, regions = 0, static2 = 0;
    float speed = 0.0f;
    int offset1 = 0, offset2 = 0;
};

// Reads "stima-%d-%d-%d-%2.2f-%d-%d" (or the stimb- form when `prefix` says
// so) from the last component of the path, a ".nii" after it left aside;
// false when it does not fit.
bool parse_stimulus_name(const char* path, const char* prefix, stimulus_parameters* out);

// Inside/outside statistics of one frame.
struct region_stats {
    double mean_in, sd_in, mean_out, sd_out;
    double cue;  // (mean_in - mean_out) / pooled sd; infinite for flat fields that differ
};

// Statistics of one frame over the pixels where `aperture` is 1: `inside`
// where `mask` is 1, outside where it is 0. Either set being empty ends the
// process with status 1.
region_stats frame_stats(picture<unsigned char> frame, picture<float> mask, picture<float> aperture, int xdim,
                         int ydim);
region_stats float_stats(picture<float> values, picture<float> mask, picture<float> aperture, int xdim, int ydim);

// The pixels the motion map is judged on: within the aperture and at least
// `margin` pixels (in rows and columns) from a region edge or the aperture's
// rim, where the filters see both surfaces or the still black surround.
// Returns a picture of 1.0 there and 0.0 elsewhere, allocated here.
constexpr int edge_margin = 5;
picture<float> region_cores(picture<float> mask, picture<float> aperture, int xdim, int ydim, int margin);

// Expected image velocity (columns and rows per frame) of the two noise
// surfaces of movie A at every pixel, as the synthesis moves them.
struct motion_field {
    picture<float> vx[2], vy[2];
    bool uniform;  // every pixel moves alike (translation)
};
motion_field expected_motion(const stimulus_parameters& p, int xdim, int ydim, int zdim);
void free_motion_field(motion_field& f, int xdim, int ydim);

// Motion map of a movie: per pixel, averaged over the frames away from the
// ends, (E2 - E1) / (E1 + E2) where Es is the local energy of the first
// derivative steered along surface s's expected space-time direction. Near
// +1 where surface 1 is seen moving as it should, near -1 for surface 2.
// `map` is xdim x ydim floats, allocated by the caller.
void motion_map(const movie& m, const motion_field& field, picture<float> map);

// RMS contrast of a frame within the aperture: the standard deviation of
// the grey levels over their mean (0 for a black frame).
double rms_contrast(picture<unsigned char> frame, picture<float> aperture, int xdim, int ydim);

// The median: the middle value, or the mean of the middle two; NaN for none.
double median_of(std::vector<double> values);

// Frames whose value departs from the median of all frames (the mean of the
// middle two for an even count) by more than `tolerance` times the median.
constexpr double contrast_tolerance = 0.05;
std::vector<int> outlying_frames(const std::vector<double>& values, double tolerance);

// Whether an outlying frame is the one every rotated movie of the synthesis
// has: frame 0, the unrotated noise, more contrasty than the frames that the
// rotation's interpolation has smoothed. `name` is the movie's (stima-... or
// stimb-...), `departure` its contrast's from the median (positive: above).
bool is_unrotated_frame(const std::string& name, int frame, double departure);

// What that frame is and whether a lab should act, for the page and the
// console after "about frame 0: "; `steps` is the length of one period of
// the ping-pong order.
std::string unrotated_frame_note(size_t steps);

// Exit statuses of --strict when movie A fails the motion-only check. A
// luminance cue is reported before a missing motion contrast: brightness
// alone would let the regions be seen without any motion.
constexpr int status_luminance_cue = 3;
constexpr int status_no_motion_contrast = 4;

// The status for movie A's largest luminance cue and its motion contrast:
// 0 when the regions are defined by motion alone.
int motion_only_status(double largest_cue, double motion_contrast);

// The screen the movies will be seen on, for sizes in degrees.
struct viewing_geometry {
    double width_cm = 0, height_cm = 0, distance_cm = 0;
    long columns = 0, rows = 0;
};

// The whole report: the console numbers, and the page
// OUTDIR/NAME-report.html (NAME movie A's name); with `seen`, the aperture
// and the fixation mark in degrees too. Returns the exit status: with
// `strict`, motion_only_status of movie A, else 0.
int run_report(const char* stima, const char* stimb, const char* outdir, bool strict,
               const viewing_geometry* seen = nullptr);
