/*
 * Checks a pair of synthesised movies, A and B, for a luminance difference between the regions and
 * the rest of the aperture, and for a difference in their motion. run_report reads the
 * experiment's parameters from A's name and sets the synthesis library's globals, so that
 * generate_mask and generate_disc draw the matching regions and aperture; it then builds the
 * velocity each surface is expected to have. report_movie measures each movie frame by frame,
 * flags frames of outlying RMS contrast and builds a motion map from steered basis energies; its
 * lines go to the console and its HTML into one page. Only movie A's numbers decide the verdict
 * and, with strict, the exit status.
 */
#include "report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "figure.h"
#include "html.h"
#include "image_files.h"
#include "quiet.h"
#include "stimulus/display_sizes.h"
#include "stimulus/stimulus.h"

// The whole name, with .nii removed, must read PREFIX-int-int-int-float-int-int. %n, which sscanf
// does not count in its result, records how far the scan got, so trailing text is refused.
// stima-1-3-0-2.5-0-0 gives experiment 1, 3 regions, STATIC2 0, speed 2.5 and offsets 0 and 0. On
// failure *out is left as it was.
bool parse_stimulus_name(const char* path, const char* prefix, stimulus_parameters* out) {
    std::string name = path_name(path);
    // The movies a dataset keeps under stimuli/ are named NAME.nii.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".nii") == 0) name.resize(name.size() - 4);
    std::string format = std::string(prefix) + "-%d-%d-%d-%f-%d-%d%n";
    stimulus_parameters p;
    int used = -1;
    if (sscanf(name.c_str(), format.c_str(), &p.expt_no, &p.regions, &p.static2, &p.speed, &p.offset1, &p.offset2,
               &used) != 6 ||
        used != static_cast<int>(name.size()))
        return false;
    *out = p;
    return true;
}

namespace {

// Keeps a running sum and sum of squares. sd is the population sd, with E[v^2] - mean^2 under the
// root, clamped at 0 because rounding can push it slightly below. Values 1 and 3 give mean 2,
// variance 10/2 - 4 = 1 and sd 1. With n at 0 the mean is 0/0, so callers test n first.
struct moments {
    double sum = 0.0, squares = 0.0;
    long long n = 0;
    void add(double v) {
        sum += v;
        squares += v * v;
        n++;
    }
    double mean() const { return sum / static_cast<double>(n); }
    double sd() const {
        double m = mean();
        return std::sqrt(std::max(0.0, squares / static_cast<double>(n) - m * m));
    }
};

// Only pixels where the aperture is exactly 1 count. A mask value of exactly 1 is inside and any
// other value is outside, and an empty side ends the process. The cue is the mean difference over
// the pooled sd, the root of the mean of the two variances: means 130 and 126 with sds 30 and 34
// give a pooled sd of sqrt(1028) = 32.06 and a cue of 0.125.
template <class T>
region_stats stats_of(picture<T> values, picture<float> mask, picture<float> aperture, int xdim, int ydim) {
    moments in, out;
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) {
            if (aperture[y][x] != 1.0f) continue;
            (mask[y][x] == 1.0f ? in : out).add(static_cast<double>(values[y][x]));
        }
    if (in.n == 0 || out.n == 0)
        inspect_fail("the mask leaves no pixels %s the regions within the aperture", in.n == 0 ? "inside" : "outside");
    // cue starts at 0, which two equal flat fields keep.
    region_stats s{in.mean(), in.sd(), out.mean(), out.sd(), 0.0};
    double pooled = std::sqrt((s.sd_in * s.sd_in + s.sd_out * s.sd_out) / 2.0);
    double difference = s.mean_in - s.mean_out;
    // Two flat fields of different levels differ without any spread.
    if (pooled > 0.0) s.cue = difference / pooled;
    else if (difference != 0.0) s.cue = std::copysign(HUGE_VAL, difference);
    return s;
}

}  // namespace

region_stats frame_stats(picture<unsigned char> frame, picture<float> mask, picture<float> aperture, int xdim,
                         int ydim) {
    return stats_of(frame, mask, aperture, xdim, ydim);
}

region_stats float_stats(picture<float> values, picture<float> mask, picture<float> aperture, int xdim, int ydim) {
    return stats_of(values, mask, aperture, xdim, ydim);
}

// A pixel is core when every pixel in the (2 margin + 1)-square around it lies in the picture,
// inside the aperture and on the same side of the mask as itself. Margin 2 checks a 5 x 5 square,
// and margin 0 gives the aperture back. The inner && in the loop conditions stops the scan at the
// first failure. The caller frees the result.
picture<float> region_cores(picture<float> mask, picture<float> aperture, int xdim, int ydim, int margin) {
    picture<float> core = allocate_picture(xdim, ydim, 4);
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) {
            bool inner = aperture[y][x] == 1.0f;
            for (int v = y - margin; inner && v <= y + margin; v++)
                for (int u = x - margin; inner && u <= x + margin; u++)
                    inner = v >= 0 && u >= 0 && v < ydim && u < xdim && aperture[v][u] == 1.0f &&
                            mask[v][u] == mask[y][x];
            core[y][x] = inner ? 1.0f : 0.0f;
        }
    return core;
}

// Gives each surface a velocity in pixels per frame at every pixel, which the caller frees with
// free_motion_field at the same size. Experiment 2 gives a uniform translation, and every other
// experiment a rotation about (xdim/2, ydim/2).
motion_field expected_motion(const stimulus_parameters& p, int xdim, int ydim, int zdim) {
    motion_field f;
    for (int s = 0; s < 2; s++) {
        f.vx[s] = allocate_picture(xdim, ydim, 4);
        f.vy[s] = allocate_picture(xdim, ydim, 4);
    }
    // Surface 1 is moved by +angle (or +shift) per frame, surface 2 by the
    // opposite; surface 1 stands still with STATIC2.
    double sign[2] = {p.static2 ? 0.0 : 1.0, -1.0};
    f.uniform = p.expt_no == 2;
    double speed = static_cast<double>(p.speed);
    if (f.uniform) {
        // translate_picture takes the source at column x + shift: the
        // content slides towards lower columns.
        double shift_rate = speed * 20.0 / zdim;
        // Speed 1 over 32 frames gives a shift rate of 0.625, so surface 1 has vx = -0.625
        // everywhere and surface 2 has +0.625.
        for (int s = 0; s < 2; s++) {
            fill_image(f.vx[s], static_cast<float>(-sign[s] * shift_rate), xdim, ydim);
            fill_image(f.vy[s], 0.0f, xdim, ydim);
        }
        return f;
    }
    // rotate_picture takes the source at polar angle + theta: the content
    // turns towards decreasing angle, at (dx, dy) with velocity w (dy, -dx).
    double rate = speed * 3.14159 / (4.0 * zdim);
    int xc = xdim / 2, yc = ydim / 2;
    for (int s = 0; s < 2; s++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) {
                f.vx[s][y][x] = static_cast<float>(sign[s] * rate * (y - yc));
                f.vy[s][y][x] = static_cast<float>(-sign[s] * rate * (x - xc));
            }
    return f;
}

// xdim and ydim must be the ones expected_motion was given.
void free_motion_field(motion_field& f, int xdim, int ydim) {
    for (int s = 0; s < 2; s++) {
        free_picture(f.vx[s], xdim, ydim);
        free_picture(f.vy[s], xdim, ydim);
    }
}

namespace {

// Angles of the unit space-time direction (vx, vy, 1) as the steering takes
// them: theta in the image plane from the column axis, phi from time.
void direction_of(float vx, float vy, float* theta, float* phi) {
    // theta = atan2(vy, vx) and phi = atan2(speed, 1), so a still pixel points along time (phi 0)
    // and one moving 1 pixel per frame sits at pi/4.
    double speed = std::hypot(static_cast<double>(vx), static_cast<double>(vy));
    *theta = static_cast<float>(std::atan2(static_cast<double>(vy), static_cast<double>(vx)));
    *phi = static_cast<float>(std::atan2(speed, 1.0));
}

}  // namespace

// Converts the frames to floats and builds the three-part basis once, then for each surface steers
// it along that surface's expected direction and takes its energy. A uniform field steers the
// whole basis with the direction at pixel [0][0]; otherwise each pixel is steered on its own
// across all frames. Each map value is the mean over frames of (e2 - e1) / (e1 + e2), where e1 and
// e2 are the energies steered for surfaces 1 and 2, and 0 where their sum is not above 0. Every
// buffer allocated here is freed before return.
void motion_map(const movie& m, const motion_field& field, picture<float> map) {
    int xd = m.xdim, yd = m.ydim, zd = m.zdim;
    sequence<float> values = allocate_sequence(xd, yd, zd, 4);
    sequence<float> tmp = allocate_sequence(xd, yd, zd, 4);
    sequence<float> tmp2 = allocate_sequence(xd, yd, zd, 4);
    sequence<float> total = allocate_sequence(xd, yd, zd, 4);
    sequence_4d basis = allocate_sequence_4d(xd, yd, zd, 3);
    sequence<float> energy[2] = {allocate_sequence(xd, yd, zd, 4), allocate_sequence(xd, yd, zd, 4)};
    sequence<float> steered = allocate_sequence(xd, yd, zd, 4);

    {
        // The library_quiet scopes keep the library's progress lines off the console; the
        // per-pixel path prints its own line outside them.
        library_quiet quiet;
        convert_sequence_char_float(m.frames, values, xd, yd, zd);
        generate_3d_basis(values, basis, tmp, tmp2, xd, yd, zd, 1);
    }
    for (int s = 0; s < 2; s++) {
        float theta, phi;
        if (field.uniform) {
            direction_of(field.vx[s][0][0], field.vy[s][0][0], &theta, &phi);
            library_quiet quiet;
            steer_3d_basis(basis, steered, theta, phi, xd, yd, zd, 1);
        } else {
            printf("Steering along surface %d: %dx%dx%d\n", s + 1, xd, yd, zd);
            for (int y = 0; y < yd; y++)
                for (int x = 0; x < xd; x++) {
                    direction_of(field.vx[s][y][x], field.vy[s][y][x], &theta, &phi);
                    for (int z = 0; z < zd; z++) {
                        const float point[3] = {basis[0][z][y][x], basis[1][z][y][x], basis[2][z][y][x]};
                        steered[z][y][x] = steer_3d_basis_point(point, theta, phi, 1);
                    }
                }
        }
        library_quiet quiet;
        energy_3d_basis(&steered, energy[s], tmp, total, tmp2, xd, yd, zd, 1);
    }

    // The temporal filters mirror at the first and last frames; leave the
    // two frames at either end out of the average.
    int first = zd > 4 ? 2 : 0, last = zd > 4 ? zd - 3 : zd - 1;
    // With 32 frames the average runs over frames 2 to 29, 28 frames in all; four frames or fewer
    // are averaged whole.
    for (int y = 0; y < yd; y++)
        for (int x = 0; x < xd; x++) {
            double sum = 0.0;
            for (int z = first; z <= last; z++) {
                double e1 = energy[0][z][y][x], e2 = energy[1][z][y][x];
                sum += e1 + e2 > 0.0 ? (e2 - e1) / (e1 + e2) : 0.0;
            }
            map[y][x] = static_cast<float>(sum / (last - first + 1));
        }

    for (sequence<float> s : {values, tmp, tmp2, total, energy[0], energy[1], steered}) free_sequence(s, xd, yd, zd);
    free_sequence_4d(basis, xd, yd, zd, 3);
}

// Returns the population sd over the mean of the grey levels inside the aperture, or 0 when the
// aperture is empty or the mean is 0.
double rms_contrast(picture<unsigned char> frame, picture<float> aperture, int xdim, int ydim) {
    moments m;
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++)
            if (aperture[y][x] == 1.0f) m.add(static_cast<double>(frame[y][x]));
    if (m.n == 0 || m.mean() == 0.0) return 0.0;
    return m.sd() / m.mean();
}

// Sorts its own copy. It gives NaN for no values and, for an even count, the mean of the two
// middle ones: {3, 1, 2, 4} gives 2.5.
double median_of(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::vector<int> outlying_frames(const std::vector<double>& values, double tolerance) {
    std::vector<int> out;
    double median = median_of(values);
    for (size_t z = 0; z < values.size(); z++)
        if (std::fabs(values[z] - median) > tolerance * std::fabs(median)) out.push_back(static_cast<int>(z));
    return out;
}

// True only for frame 0 of a movie named as a stima or stimb, outside experiment 2, at non-zero
// speed and with contrast above the median; a frame 0 below the median stays a warning.
bool is_unrotated_frame(const std::string& name, int frame, double departure) {
    stimulus_parameters p;
    bool named = parse_stimulus_name(name.c_str(), "stima", &p) || parse_stimulus_name(name.c_str(), "stimb", &p);
    // Experiment 2 slides its surfaces by whole pixels: nothing is smoothed.
    return named && p.expt_no != 2 && p.speed != 0.0f && frame == 0 && departure > 0.0;
}

std::string unrotated_frame_note(size_t steps) {
    return format("it is the turning frame of the ping-pong order, shown once in every %zu frame steps, and "
                  "the unrotated noise, which the rotation's interpolation has not smoothed as it has every other "
                  "frame, so its contrast is higher: a property of the synthesis, not damage to the stored movie. "
                  "No action is needed for a movie vexdrift synthesised; it matters only if the movie was edited "
                  "after synthesis or made elsewhere, where a frame of other contrast has some other cause.",
                  steps);
}

// The luminance test comes first, so a movie with a cue fails as such whatever its motion. The
// negated comparisons make a NaN cue count as a cue and a NaN motion contrast count as none. 0 is
// returned only for a cue below cue_threshold together with a motion contrast at least that large.
int motion_only_status(double largest_cue, double motion_contrast) {
    if (!(std::fabs(largest_cue) < cue_threshold)) return status_luminance_cue;
    if (!(std::fabs(motion_contrast) >= cue_threshold)) return status_no_motion_contrast;
    return 0;
}

namespace {

// Indexed by experiment number; run_report uses "no regions" outside 0 to 3.
const char* const experiment_names[] = {"rings", "pinwheels", "checkerboard", "CONTRAST"};

constexpr colour inside_ink{0.80, 0.20, 0.10}, outside_ink{0.10, 0.35, 0.80}, flag_ink{0.85, 0.1, 0.1},
    guide_ink{0.45, 0.45, 0.45};

// Gives the frame numbers 0 to n - 1 as doubles, the x values of every per-frame plot.
std::vector<double> frame_axis(int n) {
    std::vector<double> x(n);
    for (int z = 0; z < n; z++) x[z] = z;
    return x;
}

// Holds what run_report needs of each movie for the summary, the verdict and the once-per-pair
// note.
struct movie_verdict {
    double largest_cue;
    double motion_contrast;
    bool unrotated_frame_flagged;  // its frame 0 is the synthesis's unrotated frame, and flagged
};

// Everything one movie adds to the page and the console.
movie_verdict report_movie(const char* label, const movie& m, picture<float> mask, picture<float> aperture,
                           const motion_field& field, std::string& page, std::vector<std::string>& warnings,
                           std::vector<std::string>& notes) {
    // For each frame, the luminance statistics inside and outside the regions, their cue and the
    // RMS contrast are printed, tabled and plotted. The motion map is then compared inside against
    // outside on the region cores. Outlying frames become warnings, or notes when they are the
    // synthesis's unrotated frame; both go to standard error, to the caller's lists and to this
    // movie's section, which is appended to page.
    printf("\nMovie %s: %s\n", label, m.name.c_str());
    printf("Luminance inside and outside the regions, within the aperture:\n");
    printf("frame  mean_in  sd_in  mean_out  sd_out     cue\n");
    std::vector<double> cue, mean_in, mean_out, contrast;
    // spread_lo and spread_hi end as the lowest mean - sd and the highest mean + sd over all
    // frames and both sides, which sets the luminance plot's y range.
    double spread_lo = HUGE_VAL, spread_hi = -HUGE_VAL;
    std::vector<std::vector<std::string>> rows{
        {"frame", "mean in", "sd in", "mean out", "sd out", "luminance cue", "RMS contrast"}};
    double largest = 0.0;
    for (int z = 0; z < m.zdim; z++) {
        region_stats s = frame_stats(m.frames[z], mask, aperture, m.xdim, m.ydim);
        printf("%5d  %7.2f  %5.2f  %8.2f  %6.2f  %6.3f\n", z, s.mean_in, s.sd_in, s.mean_out, s.sd_out, s.cue);
        cue.push_back(s.cue);
        mean_in.push_back(s.mean_in);
        mean_out.push_back(s.mean_out);
        contrast.push_back(rms_contrast(m.frames[z], aperture, m.xdim, m.ydim));
        rows.push_back({format("%d", z), format("%.2f", s.mean_in), format("%.2f", s.sd_in),
                        format("%.2f", s.mean_out), format("%.2f", s.sd_out), format("%.3f", s.cue),
                        format("%.4f", contrast.back())});
        // largest keeps its sign; the strict > keeps the earlier frame on a tie, and a movie whose
        // cues are all 0 leaves it at 0.
        if (std::fabs(s.cue) > std::fabs(largest)) largest = s.cue;
        spread_lo = std::min({spread_lo, s.mean_in - s.sd_in, s.mean_out - s.sd_out});
        spread_hi = std::max({spread_hi, s.mean_in + s.sd_in, s.mean_out + s.sd_out});
    }

    printf("Motion map of %s\n", m.name.c_str());
    picture<float> map = allocate_picture(m.xdim, m.ydim, 4);
    motion_map(m, field, map);
    picture<float> cores = region_cores(mask, aperture, m.xdim, m.ydim, edge_margin);
    // The cores stand in for the aperture, so only pixels edge_margin or more from an edge or the
    // rim are compared; if no core is left on one side, the process ends.
    region_stats ms = float_stats(map, mask, cores, m.xdim, m.ydim);
    free_picture(cores, m.xdim, m.ydim);
    figure map_figure = motion_map_figure(map, mask, aperture, m.xdim, m.ydim);
    free_picture(map, m.xdim, m.ydim);

    printf("Motion map inside %.3f (sd %.3f), outside %.3f (sd %.3f)\n", ms.mean_in, ms.sd_in, ms.mean_out, ms.sd_out);
    // Negated so that a NaN or infinite largest cue counts as a cue, while a NaN motion contrast
    // counts as none below.
    bool cue_seen = !(std::fabs(largest) < cue_threshold);
    printf("Movie %s luminance cue: %.3f (%s)\n", label, largest, cue_seen ? "regions differ in brightness" : "none");
    double motion = ms.mean_in - ms.mean_out;
    bool motion_seen = std::fabs(motion) >= cue_threshold;
    printf("Movie %s motion contrast: %.3f (%s)\n", label, motion, motion_seen ? "regions differ in motion" : "none");

    // Frames of unusual contrast, and how often the presentation shows them.
    std::vector<int> odd = outlying_frames(contrast, contrast_tolerance);
    double median = median_of(contrast);
    std::vector<int> order = ping_pong_order(m.zdim);
    // The synthesis's own unrotated frame 0 is a note: nothing to act on.
    std::vector<std::string> movie_warnings, movie_notes;
    bool unrotated = false;
    for (int z : odd) {
        // Counts how many times frame z occurs in one period of the order.
        long shown = std::count(order.begin(), order.end(), z);
        // Gives the percent from the median, or 0 when the median is not above 0, which keeps
        // is_unrotated_frame false.
        double departure = median > 0.0 ? 100.0 * (contrast[z] - median) / median : 0.0;
        bool expected = is_unrotated_frame(m.name, z, departure);
        unrotated = unrotated || expected;
        (expected ? movie_notes : movie_warnings).push_back(format("movie %s (%s) frame %d: RMS contrast %.4f, %+.1f %% from the median %.4f; "
                                        "shown %ld time%s in every %zu frame steps of the ping-pong order",
                                        label, m.name.c_str(), z, contrast[z], departure, median, shown,
                                        shown == 1 ? "" : "s", order.size()));
    }
    for (const std::string& w : movie_warnings) {
        fprintf(stderr, "vexdrift-inspect: warning: %s\n", w.c_str());
        warnings.push_back(w);
    }
    for (const std::string& n : movie_notes) {
        fprintf(stderr, "vexdrift-inspect: note: %s\n", n.c_str());
        notes.push_back(n);
    }

    // The page's section.
    page += format("<h2>Movie %s: ", label) + html_escape(m.name) + "</h2>\n";
    page += format("<p>Largest luminance cue %.3f (%s); motion contrast %.3f (%s).</p>\n", largest,
                   cue_seen ? "regions differ in brightness" : "none", motion,
                   motion_seen ? "regions differ in motion" : "none");
    if (!movie_warnings.empty()) {
        page += "<div class=\"warnings\"><ul>\n";
        for (const std::string& w : movie_warnings) page += "<li>" + html_escape(w) + "</li>\n";
        page += "</ul></div>\n";
    }
    if (!movie_notes.empty()) {
        page += "<div class=\"notes\"><p><b>Note</b>:</p><ul>\n";
        for (const std::string& n : movie_notes) page += "<li>" + html_escape(n) + "</li>\n";
        page += "</ul>\n<p>Why frame 0 stands out: <a href=\"#frame-0\">above</a>.</p></div>\n";
    }

    // The strip shows the frames as presented; shown owns the rows that frames points into and
    // lives until return, past frame_strip.
    movie shown = as_shown(m);
    std::vector<unsigned char**> frames;
    std::vector<std::string> captions;
    std::vector<bool> marked(m.zdim, false);
    for (int z = 0; z < m.zdim; z++) {
        frames.push_back(shown.frames[z]);
        captions.push_back(format("frame %d", z));
    }
    for (int z : odd) marked[z] = true;
    page += figure_html(frame_strip(frames, shown.xdim, shown.ydim, captions, marked, 120, 8),
                        "Every frame as the presentation shows it (row 0 at the bottom, with the fixation square); "
                        "frames outlined in red depart from the median RMS contrast by more than 5 %.");

    plot_layout lum;
    lum.title = format("Movie %s: mean luminance inside and outside the regions", label);
    lum.x_label = "frame";
    lum.y_label = "mean grey level (0-255)";
    lum.data.push_back({"inside the regions", frame_axis(m.zdim), mean_in, inside_ink});
    lum.data.push_back({"outside the regions", frame_axis(m.zdim), mean_out, outside_ink});
    // The axis spans the means +/- 1 SD: a gap between the lines is seen
    // against the spread of the noise, as the cue measures it.
    lum.y_include = {spread_lo, spread_hi};
    page += figure_html(plot(lum), "Mean grey level per frame inside and outside the regions, within the aperture; "
                                   "the axis spans the means plus and minus one standard deviation.");

    plot_layout cue_plot;
    cue_plot.title = format("Movie %s: luminance cue per frame", label);
    cue_plot.x_label = "frame";
    cue_plot.y_label = "cue (pooled SD units)";
    cue_plot.data.push_back({"luminance cue (mean in - mean out) / pooled SD", frame_axis(m.zdim), cue});
    // Dashed lines mark both thresholds. y_include keeps at least twice the threshold either side
    // in view, so small cues do not fill the axis.
    cue_plot.guides.push_back({cue_threshold, format("threshold +/-%.2f", cue_threshold), false, guide_ink});
    cue_plot.guides.push_back({-cue_threshold, "", false, guide_ink});
    cue_plot.y_include = {-2.0 * cue_threshold, 2.0 * cue_threshold};
    page += figure_html(plot(cue_plot), format("Luminance cue per frame; between the dashed lines at +/-%.2f the "
                                               "regions do not differ in brightness.",
                                               cue_threshold));

    page += figure_html(map_figure,
                        format("Motion map: mean inside %.3f (sd %.3f), outside %.3f (sd %.3f), compared %d pixels or "
                               "more from region edges and the aperture's rim; motion contrast %.3f.",
                               ms.mean_in, ms.sd_in, ms.mean_out, ms.sd_out, edge_margin, motion));

    plot_layout rms;
    rms.title = format("Movie %s: RMS contrast per frame", label);
    rms.x_label = "frame";
    rms.y_label = "RMS contrast (SD / mean)";
    rms.data.push_back({"RMS contrast within the aperture", frame_axis(m.zdim), contrast});
    series flagged{"more than 5 % from the median", {}, {}, flag_ink, series_style::points};
    for (int z : odd) {
        flagged.x.push_back(z);
        flagged.y.push_back(contrast[z]);
    }
    // Added only when some frame is flagged.
    if (!odd.empty()) rms.data.push_back(flagged);
    rms.guides.push_back({median, format("median %.4f", median), false, guide_ink});
    // The band drawn is the one outlying_frames applies: the median times 1 plus and minus
    // contrast_tolerance.
    rms.guides.push_back({median * (1.0 + contrast_tolerance), "median +/- 5 %", false, {0.7, 0.7, 0.7}});
    rms.guides.push_back({median * (1.0 - contrast_tolerance), "", false, {0.7, 0.7, 0.7}});
    page += figure_html(plot(rms), "RMS contrast (standard deviation over mean of the grey levels within the "
                                   "aperture) per frame, with the median and the 5 % band around it.");
    page += "<details><summary>Numbers per frame</summary>\n" + table_html(rows) + "</details>\n";
    return {largest, motion, unrotated};
}

}  // namespace

// Returns 2, before anything is made, when A's name cannot be parsed; a B name that does not match
// A's is only noted. Both movies must agree in size and have 5 or more in each dimension. The
// status is motion_only_status of movie A when strict is set, else 0; other refusals end the
// process.
int run_report(const char* stima, const char* stimb, const char* outdir, bool strict, const viewing_geometry* seen) {
    stimulus_parameters p;
    if (!parse_stimulus_name(stima, "stima", &p)) {
        fprintf(stderr,
                "vexdrift-inspect: %s is not named like a movie A of vexdrift "
                "(stima-EXPT-COUNT-STATIC2-SPEED-OFFSET1-OFFSET2)\nTry 'vexdrift-inspect --help'.\n",
                stima);
        return 2;
    }
    // B must be named stimb followed by A's name after its first five characters:
    // stima-1-3-0-2.5-0-0 expects stimb-1-3-0-2.5-0-0. A's name has parsed with the stima prefix,
    // so it has those five characters.
    bool pair_named = path_name(stimb) == "stimb" + path_name(stima).substr(5);
    if (!pair_named) printf("Note: %s is not the movie B named after %s\n", stimb, stima);
    // The folder is made before loading, so a load refusal still leaves it made.
    make_output_dir(outdir);

    movie a = load_movie(stima);
    movie b = load_movie(stimb);
    if (a.xdim != b.xdim || a.ydim != b.ydim || a.zdim != b.zdim)
        inspect_fail("%s is %dx%d with %d frames but %s is %dx%d with %d frames", a.name.c_str(), a.xdim, a.ydim,
                     a.zdim, b.name.c_str(), b.xdim, b.ydim, b.zdim);
    // The derivative filters reach two samples either side.
    if (a.xdim < 5 || a.ydim < 5 || a.zdim < 5)
        inspect_fail("%s is %dx%d with %d frames; the motion analysis needs at least 5 of each", a.name.c_str(),
                     a.xdim, a.ydim, a.zdim);

    const char* experiment = p.expt_no >= 0 && p.expt_no <= 3 ? experiment_names[p.expt_no] : "no regions";
    printf("Report on %s and %s\n", a.name.c_str(), b.name.c_str());
    printf("Experiment %d (%s), count %d, STATIC2 %d, speed %.2f, offsets %d %d; %dx%d, %d frames\n", p.expt_no,
           experiment, p.regions, p.static2, static_cast<double>(p.speed), p.offset1, p.offset2, a.xdim, a.ydim,
           a.zdim);
    printf("Luminance cue: region mean difference over the pooled sd; motion contrast: region mean\n"
           "difference of the motion map (-1 second surface's motion .. +1 first surface's);\n"
           "either below %.2f counts as none\n",
           cue_threshold);
    printf("The motion map is compared %d pixels or more away from region edges and the aperture's rim\n",
           edge_margin);
    std::string sizes;
    if (seen) {
        sizes = "As shown on a " +
                sizes_in_degrees(seen->width_cm, seen->height_cm, seen->distance_cm, seen->columns, seen->rows);
        printf("%s\n", sizes.c_str());
    }

    // The synthesis draws the regions from the run configuration.
    expt_no = p.expt_no;
    NRINGS = NPINWHEELS = p.regions;
    xdim = a.xdim;
    ydim = a.ydim;
    zdim = a.zdim;
    picture<float> mask = allocate_picture(a.xdim, a.ydim, 4);
    picture<float> aperture = allocate_picture(a.xdim, a.ydim, 4);
    generate_mask(mask, a.xdim, a.ydim);
    generate_disc(aperture, a.xdim, a.ydim);

    std::string sections;
    std::vector<std::string> warnings, notes;
    // One field serves both movies, since they share the parameters and size.
    motion_field field = expected_motion(p, a.xdim, a.ydim, a.zdim);
    movie_verdict va = report_movie("A", a, mask, aperture, field, sections, warnings, notes);
    movie_verdict vb = report_movie("B", b, mask, aperture, field, sections, warnings, notes);
    free_motion_field(field, a.xdim, a.ydim);
    free_picture(mask, a.xdim, a.ydim);
    free_picture(aperture, a.xdim, a.ydim);
    // Once for the pair, after the warnings.
    std::string unrotated_note;
    // Built once even when both movies flag frame 0, and anchored on the page as frame-0, which
    // each movie's notes link to.
    if (va.unrotated_frame_flagged || vb.unrotated_frame_flagged) {
        unrotated_note = unrotated_frame_note(ping_pong_order(a.zdim).size());
        fprintf(stderr, "vexdrift-inspect: about frame 0: %s\n", unrotated_note.c_str());
    }

    printf("\nSummary: movie A luminance cue %.3f, motion contrast %.3f; movie B luminance cue %.3f, "
           "motion contrast %.3f\n",
           va.largest_cue, va.motion_contrast, vb.largest_cue, vb.motion_contrast);
    // Only A's numbers decide the verdict; B's appear in the summary and the tables.
    int status = motion_only_status(va.largest_cue, va.motion_contrast);
    std::string verdict =
        status == 0 ? format("Movie A is defined by motion alone: luminance cue %.3f (below %.2f), motion contrast "
                             "%.3f (%.2f or more).",
                             va.largest_cue, cue_threshold, va.motion_contrast, cue_threshold)
        : status == status_luminance_cue
            ? format("Movie A FAILS: its regions differ in brightness (luminance cue %.3f, %.2f or more)%s.",
                     va.largest_cue, cue_threshold,
                     std::fabs(va.motion_contrast) < cue_threshold ? ", and they show no motion contrast" : "")
            : format("Movie A FAILS: its regions show no motion contrast (%.3f, below %.2f).", va.motion_contrast,
                     cue_threshold);
    printf("Verdict: %s\n", verdict.c_str());

    std::string page = page_start("Stimulus check: " + a.name + " and " + b.name);
    // The pass or fail class follows the same status that the strict exit returns.
    page += format("<p class=\"verdict %s\">", status == 0 ? "pass" : "fail") + html_escape(verdict) + "</p>\n";
    if (!warnings.empty()) {
        page += format("<div class=\"warnings\"><p><b>%zu warning%s</b> (they do not change the verdict):</p><ul>\n",
                       warnings.size(), warnings.size() == 1 ? "" : "s");
        for (const std::string& w : warnings) page += "<li>" + html_escape(w) + "</li>\n";
        page += "</ul></div>\n";
    }
    if (!notes.empty()) {
        page += format("<div class=\"notes\"><p><b>%zu note%s</b> (nothing to act on):</p><ul>\n", notes.size(),
                       notes.size() == 1 ? "" : "s");
        for (const std::string& n : notes) page += "<li>" + html_escape(n) + "</li>\n";
        page += "</ul>\n";
        if (!unrotated_note.empty())
            page += "<p id=\"frame-0\"><b>About frame 0:</b> " + html_escape(unrotated_note) + "</p>\n";
        page += "</div>\n";
    }
    page += "<h2>Parameters read from the names</h2>\n";
    page += table_html({{"experiment", "count", "STATIC2", "speed", "offset 1", "offset 2", "size", "frames"},
                        {format("%d (%s)", p.expt_no, experiment), format("%d", p.regions), format("%d", p.static2),
                         format("%.2f", static_cast<double>(p.speed)), format("%d", p.offset1),
                         format("%d", p.offset2), format("%d x %d", a.xdim, a.ydim), format("%d", a.zdim)}});
    if (!pair_named) page += "<p>" + html_escape(b.name + " is not the movie B named after " + a.name) + "</p>\n";
    if (seen) {
        visual_sizes v = sizes_seen(seen->width_cm, seen->distance_cm, seen->columns);
        page += "<h2>Sizes as the participant sees them</h2>\n<p>" + html_escape(sizes) + "</p>\n";
        page += table_html({{"", "screen pixels", "degrees of visual angle"},
                            {"aperture diameter", format("%.0f", v.aperture_pixels), format("%.2f", v.aperture_degrees)},
                            {"fixation square side", format("%.2f", v.fixation_pixels), format("%.2f", v.fixation_degrees)}});
    }
    page += format("<p>Luminance cue: the difference of the region means over the pooled standard deviation, inside "
                   "against outside the regions, within the aperture. Motion contrast: the difference of the region "
                   "means of the motion map (-1 the second surface's motion, +1 the first's), compared %d pixels or "
                   "more from region edges and the aperture's rim. Either below %.2f counts as none; movie A passes "
                   "with no luminance cue and a motion contrast.</p>\n",
                   edge_margin, cue_threshold);
    page += table_html({{"movie", "largest luminance cue", "motion contrast"},
                        {"A: " + a.name, format("%.3f", va.largest_cue), format("%.3f", va.motion_contrast)},
                        {"B: " + b.name, format("%.3f", vb.largest_cue), format("%.3f", vb.motion_contrast)}});
    page += sections + page_end();
    // The page is named after movie A.
    std::string path = std::string(outdir) + "/" + a.name + "-report.html";
    write_page(path, page);
    printf("Report page: %s\n", path.c_str());
    return strict ? status : 0;
}
