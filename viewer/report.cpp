#include "report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "image_files.h"
#include "sheet.h"
#include "vexdrift.h"

bool parse_stimulus_name(const char* path, const char* prefix, stimulus_parameters* out) {
    std::string name = path_name(path);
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
    double speed = std::hypot(static_cast<double>(vx), static_cast<double>(vy));
    *theta = static_cast<float>(std::atan2(static_cast<double>(vy), static_cast<double>(vx)));
    *phi = static_cast<float>(std::atan2(speed, 1.0));
}

}  // namespace

void motion_map(const movie& m, const motion_field& field, picture<float> map) {
    int xd = m.xdim, yd = m.ydim, zd = m.zdim;
    sequence<float> values = allocate_sequence(xd, yd, zd, 4);
    sequence<float> tmp = allocate_sequence(xd, yd, zd, 4);
    sequence<float> tmp2 = allocate_sequence(xd, yd, zd, 4);
    sequence<float> total = allocate_sequence(xd, yd, zd, 4);
    sequence_4d basis = allocate_sequence_4d(xd, yd, zd, 3);
    sequence<float> energy[2] = {allocate_sequence(xd, yd, zd, 4), allocate_sequence(xd, yd, zd, 4)};
    sequence<float> steered = allocate_sequence(xd, yd, zd, 4);

    convert_sequence_char_float(m.frames, values, xd, yd, zd);
    generate_3d_basis(values, basis, tmp, tmp2, xd, yd, zd, 1);
    for (int s = 0; s < 2; s++) {
        float theta, phi;
        if (field.uniform) {
            direction_of(field.vx[s][0][0], field.vy[s][0][0], &theta, &phi);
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
        energy_3d_basis(&steered, energy[s], tmp, total, tmp2, xd, yd, zd, 1);
    }

    // The temporal filters mirror at the first and last frames; leave the
    // two frames at either end out of the average.
    int first = zd > 4 ? 2 : 0, last = zd > 4 ? zd - 3 : zd - 1;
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

namespace {

const char* const experiment_names[] = {"rings", "pinwheels", "checkerboard", "CONTRAST"};

std::string output_path(const char* outdir, const std::string& name, const char* suffix) {
    return std::string(outdir) + "/" + name + suffix;
}

// The map in grey: -1 black, 0 mid grey, +1 white; outside the aperture
// mid grey.
void write_map_png(const std::string& path, picture<float> map, picture<float> aperture, int xd, int yd) {
    picture<unsigned char> grey = allocate_picture(xd, yd, 1);
    for (int y = 0; y < yd; y++)
        for (int x = 0; x < xd; x++) {
            double v = aperture[y][x] == 1.0f ? std::clamp(static_cast<double>(map[y][x]), -1.0, 1.0) : 0.0;
            grey[y][x] = static_cast<unsigned char>(127.5 + 127.0 * v);
        }
    write_grey_png(path.c_str(), grey, xd, yd);
    free_picture(grey, xd, yd);
}

// The luminance cue per frame as a line plot: white paper, the zero line
// and the threshold lines either side in grey, the cue in black.
void write_cue_plot(const std::string& path, const std::vector<double>& cue) {
    constexpr int step = 8, margin = 12, half_height = 60;
    // The top edge stands for the largest finite cue, or at least 4 thresholds.
    double full_scale = 4.0 * cue_threshold;
    for (double c : cue)
        if (std::isfinite(c)) full_scale = std::max(full_scale, 1.1 * std::fabs(c));
    int n = static_cast<int>(cue.size());
    int width = 2 * margin + std::max(1, n - 1) * step, height = 2 * (margin + half_height);
    picture<unsigned char> plot = allocate_picture(width, height, 1);
    for (int y = 0; y < height; y++) std::fill(plot[y], plot[y] + width, 255);
    auto row_of = [&](double value) {
        double v = std::clamp(value / full_scale, -1.0, 1.0);
        return static_cast<float>(margin + half_height - v * half_height);
    };
    auto hline = [&](double value, unsigned char grey, int dash) {
        int y = static_cast<int>(row_of(value));
        for (int x = margin; x <= width - margin; x++)
            if ((x / dash) % 2 == 0) plot[y][x] = grey;
    };
    hline(0.0, 160, 1000);
    hline(cue_threshold, 200, 3);
    hline(-cue_threshold, 200, 3);
    for (int z = 0; z + 1 < n; z++) {
        const float a[2] = {static_cast<float>(margin + z * step), row_of(cue[z])};
        const float b[2] = {static_cast<float>(margin + (z + 1) * step), row_of(cue[z + 1])};
        draw_line(plot, a, b, width, height, 0);
    }
    if (n == 1) plot[static_cast<int>(row_of(cue[0]))][margin] = 0;
    draw_number(plot, width, height, margin, height - margin + 2, 0, 1, 0);
    draw_number(plot, width, height, width - margin - 8, height - margin + 2, n - 1, 1, 0);
    write_grey_png(path.c_str(), plot, width, height);
    free_picture(plot, width, height);
}

struct movie_verdict {
    double largest_cue;
    double motion_contrast;
};

movie_verdict report_movie(const char* label, const movie& m, picture<float> mask, picture<float> aperture,
                           const motion_field& field, const char* outdir) {
    printf("\nMovie %s: %s\n", label, m.name.c_str());
    printf("Luminance inside and outside the regions, within the aperture:\n");
    printf("frame  mean_in  sd_in  mean_out  sd_out     cue\n");
    std::vector<double> cue;
    double largest = 0.0;
    for (int z = 0; z < m.zdim; z++) {
        region_stats s = frame_stats(m.frames[z], mask, aperture, m.xdim, m.ydim);
        printf("%5d  %7.2f  %5.2f  %8.2f  %6.2f  %6.3f\n", z, s.mean_in, s.sd_in, s.mean_out, s.sd_out, s.cue);
        cue.push_back(s.cue);
        if (std::fabs(s.cue) > std::fabs(largest)) largest = s.cue;
    }
    std::string cue_png = output_path(outdir, m.name, "-cue.png");
    write_cue_plot(cue_png, cue);

    printf("Motion map of %s\n", m.name.c_str());
    picture<float> map = allocate_picture(m.xdim, m.ydim, 4);
    motion_map(m, field, map);
    picture<float> cores = region_cores(mask, aperture, m.xdim, m.ydim, edge_margin);
    region_stats ms = float_stats(map, mask, cores, m.xdim, m.ydim);
    free_picture(cores, m.xdim, m.ydim);
    std::string map_png = output_path(outdir, m.name, "-motion.png");
    write_map_png(map_png, map, aperture, m.xdim, m.ydim);
    free_picture(map, m.xdim, m.ydim);

    printf("Motion map inside %.3f (sd %.3f), outside %.3f (sd %.3f)\n", ms.mean_in, ms.sd_in, ms.mean_out, ms.sd_out);
    printf("Movie %s luminance cue: %.3f (%s)\n", label, largest,
           std::fabs(largest) < cue_threshold ? "none" : "regions differ in brightness");
    double contrast = ms.mean_in - ms.mean_out;
    printf("Movie %s motion contrast: %.3f (%s)\n", label, contrast,
           std::fabs(contrast) < cue_threshold ? "none" : "regions differ in motion");
    printf("Pictures: %s %s\n", cue_png.c_str(), map_png.c_str());
    return {largest, contrast};
}

}  // namespace

int run_report(const char* stima, const char* stimb, const char* outdir) {
    stimulus_parameters p;
    if (!parse_stimulus_name(stima, "stima", &p)) {
        fprintf(stderr,
                "vexdrift-inspect: %s is not named like a movie A of vexdrift "
                "(stima-EXPT-COUNT-STATIC2-SPEED-OFFSET1-OFFSET2)\nTry 'vexdrift-inspect --help'.\n",
                stima);
        return 2;
    }
    if (path_name(stimb) != "stimb" + path_name(stima).substr(5))
        printf("Note: %s is not the movie B named after %s\n", stimb, stima);
    struct stat info;
    if (stat(outdir, &info) != 0 || !S_ISDIR(info.st_mode)) inspect_fail("%s is not a directory", outdir);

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

    motion_field field = expected_motion(p, a.xdim, a.ydim, a.zdim);
    movie_verdict va = report_movie("A", a, mask, aperture, field, outdir);
    movie_verdict vb = report_movie("B", b, mask, aperture, field, outdir);
    free_motion_field(field, a.xdim, a.ydim);

    printf("\nSummary: movie A luminance cue %.3f, motion contrast %.3f; movie B luminance cue %.3f, "
           "motion contrast %.3f\n",
           va.largest_cue, va.motion_contrast, vb.largest_cue, vb.motion_contrast);
    free_picture(mask, a.xdim, a.ydim);
    free_picture(aperture, a.xdim, a.ydim);
    return 0;
}
