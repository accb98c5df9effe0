/*
 * Draws the viewer's figures with cairo and encodes each one as PNG bytes in a figure. The canvas
 * ties together a white RGB surface, its context and the figure it fills; every text it draws is
 * also recorded in the figure's texts, and finish encodes the result. plot lays out line, point
 * and bar series with guides on linear or log axes. motion_map_figure, frame_strip and
 * draw_text_band draw pictures pixel by pixel into surfaces made here.
 */
#include "figure.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "text_format.h"
#include "movie.h"

namespace {

constexpr const char* font_family = "DejaVu Sans";
// Text is placed by this size rather than by measured heights, so every line of text keeps the
// same vertical spacing.
constexpr double font_size = 12.0;
constexpr colour black{0.0, 0.0, 0.0}, red{0.8, 0.1, 0.1};

// A drawing: the surface and its context, released together.
struct canvas {
    cairo_surface_t* surface;
    cairo_t* cr;
    // Not owned: the canvas writes the size, the recorded texts and the PNG bytes into it.
    figure* fig;

    canvas(int width, int height, figure* f) : fig(f) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        cr = cairo_create(surface);
        // A context made on a surface that failed is itself in an error state, so this one check
        // also covers a failed surface.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            inspect_fail("cannot draw a %dx%d figure: %s", width, height, cairo_status_to_string(cairo_status(cr)));
        // The figure records its size only after the drawing has been set up.
        f->width = width;
        f->height = height;
        cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
        cairo_paint(cr);
        cairo_select_font_face(cr, font_family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, font_size);
    }
    // The context is destroyed before the surface it draws on.
    ~canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Copies are refused so that no surface or context is destroyed twice.
    canvas(const canvas&) = delete;
    canvas& operator=(const canvas&) = delete;

    void ink(colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

    // A picture drawn with its top-left corner at (x, y), magnified by zoom.
    void picture_at(cairo_surface_t* image, double x, double y, double zoom, cairo_filter_t filter) {
        // The save and restore keep the translation, scale and source pattern from reaching later
        // drawing.
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, zoom, zoom);
        cairo_set_source_surface(cr, image, 0, 0);
        // The filter decides how the magnified pixels look: NEAREST keeps them as hard blocks, and
        // GOOD smooths them.
        cairo_pattern_set_filter(cairo_get_source(cr), filter);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    // Text with its anchor at (x, y): ax 0 left, 0.5 centre, 1 right; ay the
    // same from top to bottom. Every text drawn is recorded on the figure.
    void text(const std::string& s, double x, double y, double ax, double ay, colour c = black) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, s.c_str(), &e);
        ink(c);
        // The horizontal shift uses the measured advance, while the vertical one uses only
        // font_size, with the baseline 0.8 of the size below the top. At y = 8 with ay = 0, the
        // baseline falls at 8 + 9.6 = 17.6.
        cairo_move_to(cr, x - ax * e.x_advance, y - ay * font_size + 0.8 * font_size);
        cairo_show_text(cr, s.c_str());
        fig->texts.push_back(s);
    }

    void vertical_text(const std::string& s, double x, double y) {
        cairo_save(cr);
        cairo_translate(cr, x, y);
        // A turn of -90 degrees makes the text read from bottom to top, centred on (x, y).
        cairo_rotate(cr, -M_PI / 2.0);
        text(s, 0.0, 0.0, 0.5, 0.5);
        cairo_restore(cr);
    }

    // Encodes the drawing as PNG bytes into the figure.
    void finish() {
        cairo_surface_flush(surface);
        // A lambda that captures nothing converts to cairo's write callback; each chunk of encoded
        // PNG is appended to the figure's string.
        auto append = [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        };
        cairo_status_t status = cairo_surface_write_to_png_stream(surface, append, &fig->png);
        // Errors reported by the PNG writer and errors left on the context during drawing both
        // fail here.
        if (status != CAIRO_STATUS_SUCCESS || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            inspect_fail("cannot draw a figure: %s",
                         cairo_status_to_string(status != CAIRO_STATUS_SUCCESS ? status : cairo_status(cr)));
    }
};

// Round steps of 1, 2 or 5 times a power of ten, about `target` of them
// across [lo, hi].
double tick_step(double lo, double hi, int target) {
    // For example, 0 to 37 with a target of 5 gives a raw step of 7.4, a magnitude of 1 and a
    // normalised value of 7.4, which rounds up to a step of 10. 0 to 23 with a target of 10 gives
    // 2.3, so a step of 2.
    double raw = (hi - lo) / target;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double norm = raw / magnitude;
    return (norm < 1.5 ? 1.0 : norm < 3.0 ? 2.0 : norm < 7.0 ? 5.0 : 10.0) * magnitude;
}

std::string tick_label(double value, double step) {
    // Sums of steps can leave values such as 1e-17 where 0 is meant; these print as 0.
    if (std::fabs(value) < step * 1e-6) value = 0.0;
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

struct axis {
    // Both ends are in data units (decades on a log axis), and step is the distance between ticks.
    double lo, hi, step;
};

// A range that holds every value, widened to whole tick steps.
axis axis_over(double lo, double hi, int target, bool pad) {
    // NaN or an inverted range falls back to 0 to 1; this includes the untouched HUGE_VAL limits
    // when there is no data.
    if (!(lo <= hi)) lo = 0.0, hi = 1.0;
    // Non-negativity is judged on the data before any widening, so a lower end of 0 later stays at
    // 0.
    bool positive = lo >= 0.0;
    // A flat range is opened around its value: all values at 3 give 2.5 to 3.5, and all at 100
    // give 90 to 110.
    if (hi - lo < 1e-12 * std::max(1.0, std::fabs(lo))) {
        lo -= std::max(0.5, std::fabs(lo) * 0.1);
        hi += std::max(0.5, std::fabs(hi) * 0.1);
    }
    if (pad) {
        double extra = 0.05 * (hi - lo);
        lo -= extra;
        hi += extra;
    }
    double step = tick_step(lo, hi, target);
    // Only padded axes snap their ends to whole steps. For data from 0 to 37 with a target of 5,
    // padding gives -1.85 to 38.85 and a step of 10; lo is raised back to 0 and hi becomes 40.
    // Unpadded axes keep their exact range.
    if (pad) {
        // Padding never takes values that cannot be negative below zero.
        if (positive) lo = std::max(lo, 0.0);
        lo = std::floor(lo / step) * step;
        hi = std::ceil(hi / step) * step;
    }
    return {lo, hi, step};
}

void set_dash(cairo_t* cr, bool dashed) {
    const double dash[2] = {5.0, 4.0};
    // Five units on, four off; a count of 0 turns dashing off again.
    cairo_set_dash(cr, dash, dashed ? 2 : 0, 0.0);
}

using surface_ptr = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;

// An RGB picture to fill pixel by pixel.
surface_ptr rgb_surface(int width, int height) {
    surface_ptr image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
        inspect_fail("cannot draw a %dx%d picture: %s", width, height,
                     cairo_status_to_string(cairo_surface_status(image.get())));
    return image;
}

void fill_grey_surface(cairo_surface_t* surface, unsigned char** rows, int width, int height) {
    // The flush before touching the pixel data and the mark_dirty after it keep cairo's view of
    // the surface in step with the direct writes.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; y++) {
        const unsigned char* row = rows[y];
        auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        // A grey byte is copied into the red, green and blue bytes: 0x80 becomes 0x808080. The top
        // byte is unused in RGB24.
        for (int x = 0; x < width; x++) out[x] = 0x010101u * row[x];
    }
    cairo_surface_mark_dirty(surface);
}

}  // namespace

figure plot(const plot_layout& layout) {
    figure fig;
    canvas c(layout.width, layout.height, &fig);
    // Pixel margins around the plot area; the bottom margin holds the tick labels, the axis label
    // and the legend.
    constexpr double left = 78, right = 24, top = 34, bottom = 84;
    double pw = layout.width - left - right, ph = layout.height - top - bottom;

    // On a log scale everything is placed by its decade.
    auto scaled = [&](double y) { return layout.log_y ? (y > 0.0 ? std::log10(y) : NAN) : y; };
    double xlo = HUGE_VAL, xhi = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL;
    auto take_y = [&](double y) {
        y = scaled(y);
        if (std::isfinite(y)) ylo = std::min(ylo, y), yhi = std::max(yhi, y);
    };
    for (const series& s : layout.data)
        for (size_t i = 0; i < s.x.size(); i++) {
            // Bars widen the x range by half their width, so the outer bars are drawn whole.
            double half = s.style == series_style::bars ? s.bar_width / 2.0 : 0.0;
            xlo = std::min(xlo, s.x[i] - half);
            xhi = std::max(xhi, s.x[i] + half);
            take_y(s.y[i]);
        }
    for (const guide& g : layout.guides) {
        if (g.vertical) xlo = std::min(xlo, g.value), xhi = std::max(xhi, g.value);
        else take_y(g.value);
    }
    // y_include widens the y range without drawing anything.
    for (double v : layout.y_include) take_y(v);
    // A little room either side so that points at the ends are seen whole.
    double xpad = 0.015 * (xhi - xlo);
    axis ax = axis_over(xlo - xpad, xhi + xpad, 10, false);
    // Log scale: whole decades, from half of the smallest so that a count
    // of 1 still shows as a bar.
    axis ay = layout.log_y ? axis{std::floor(ylo) - std::log10(2.0), std::max(std::ceil(yhi), std::floor(ylo) + 1.0), 1.0}
                         : axis_over(ylo, yhi, 5, true);
    auto px = [&](double x) { return left + (x - ax.lo) / (ax.hi - ax.lo) * pw; };
    auto py = [&](double y) {
        y = scaled(y);
        // Values outside the axis are pinned to its edge, and NaN is drawn at the bottom.
        double v = std::isnan(y) ? ay.lo : std::clamp(y, ay.lo, ay.hi);
        return top + ph - (v - ay.lo) / (ay.hi - ay.lo) * ph;
    };
    cairo_t* cr = c.cr;

    c.text(layout.title, layout.width / 2.0, 8.0, 0.5, 0.0);
    // Grid and ticks.
    cairo_set_line_width(cr, 1.0);
    // The tolerance of 1e-9 keeps rounding error from dropping the first or last tick. On a log
    // axis y is an exponent, so the ticks are 1, 10, 100.
    for (double y = std::ceil(ay.lo / ay.step - 1e-9) * ay.step; y <= ay.hi + ay.step * 1e-9; y += ay.step) {
        // Rounding to a whole pixel and adding 0.5 puts a one-pixel line on one pixel row rather
        // than blurring it over two.
        double row = std::round(py(layout.log_y ? std::pow(10.0, y) : y)) + 0.5;
        c.ink({0.9, 0.9, 0.9});
        cairo_move_to(cr, left, row);
        cairo_line_to(cr, left + pw, row);
        cairo_stroke(cr);
        double value = layout.log_y ? std::pow(10.0, y) : y;
        c.text(layout.log_y ? format("%g", value) : tick_label(y, ay.step), left - 6, py(value), 1.0, 0.5);
    }
    for (double x = std::ceil(ax.lo / ax.step - 1e-9) * ax.step; x <= ax.hi + ax.step * 1e-9; x += ax.step) {
        c.ink(black);
        cairo_move_to(cr, std::round(px(x)) + 0.5, top + ph);
        cairo_line_to(cr, std::round(px(x)) + 0.5, top + ph + 5);
        cairo_stroke(cr);
        c.text(tick_label(x, ax.step), px(x), top + ph + 7, 0.5, 0.0);
    }
    c.ink(black);
    cairo_rectangle(cr, left + 0.5, top + 0.5, pw, ph);
    cairo_stroke(cr);
    c.text(layout.x_label, left + pw / 2.0, top + ph + 26, 0.5, 0.0);
    c.vertical_text(layout.y_label, 16, top + ph / 2.0);

    // Guides under the data.
    cairo_save(cr);
    cairo_rectangle(cr, left, top, pw, ph);
    // The clip keeps guides and data drawn at the clamped edges inside the frame; the restore
    // below removes it.
    cairo_clip(cr);
    cairo_set_line_width(cr, 1.2);
    set_dash(cr, true);
    for (const guide& g : layout.guides) {
        c.ink(g.ink);
        if (g.vertical) {
            cairo_move_to(cr, px(g.value), top);
            cairo_line_to(cr, px(g.value), top + ph);
        } else {
            cairo_move_to(cr, left, py(g.value));
            cairo_line_to(cr, left + pw, py(g.value));
        }
        cairo_stroke(cr);
    }
    set_dash(cr, false);
    for (const series& s : layout.data) {
        c.ink(s.ink);
        cairo_set_line_width(cr, 1.6);
        // All the points of one series are added to one path, which is stroked or filled once
        // after the loop.
        for (size_t i = 0; i < s.x.size(); i++) {
            switch (s.style) {
            case series_style::line:
                if (i == 0) cairo_move_to(cr, px(s.x[i]), py(s.y[i]));
                else cairo_line_to(cr, px(s.x[i]), py(s.y[i]));
                break;
            case series_style::points:
                // Each point is started as its own sub-path so that no line joins one dot to the
                // next.
                cairo_new_sub_path(cr);
                cairo_arc(cr, px(s.x[i]), py(s.y[i]), 3.5, 0.0, 2.0 * M_PI);
                break;
            case series_style::bars: {
                // Bars grow from 0, pinned to the nearer edge when 0 is outside the axis. On a log
                // axis they grow from the bottom edge instead.
                double base = top + ph - (std::clamp(0.0, ay.lo, ay.hi) - ay.lo) / (ay.hi - ay.lo) * ph;
                if (layout.log_y) base = top + ph;
                if (std::isnan(scaled(s.y[i]))) break;
                double x0 = px(s.x[i] - s.bar_width / 2.0), x1 = px(s.x[i] + s.bar_width / 2.0);
                // Each bar is drawn one pixel narrower than its slot so that neighbouring bars
                // stay apart, but never narrower than one pixel.
                cairo_rectangle(cr, x0, std::min(base, py(s.y[i])), std::max(1.0, x1 - x0 - 1.0),
                                std::fabs(base - py(s.y[i])));
                break;
            }
            }
        }
        if (s.style == series_style::line) {
            // A line series with a single point would draw nothing, so it gets a small circle
            // instead.
            if (s.x.size() == 1) cairo_arc(cr, px(s.x[0]), py(s.y[0]), 2.0, 0.0, 2.0 * M_PI);
            cairo_stroke(cr);
        } else {
            cairo_fill(cr);
        }
    }
    cairo_restore(cr);

    // Legend under the axis label, one entry after another.
    double lx = left, ly = top + ph + 50;
    auto entry = [&](const std::string& label, colour ink, int kind) {
        if (label.empty()) return;
        cairo_text_extents_t e;
        cairo_text_extents(cr, label.c_str(), &e);
        // An entry that would cross the right margin starts a new row 16 pixels lower, unless it
        // is already first in its row.
        if (lx + 30 + e.x_advance > layout.width - right && lx > left) lx = left, ly += 16;
        c.ink(ink);
        cairo_set_line_width(cr, kind == 1 ? 1.2 : 1.6);
        set_dash(cr, kind == 1);
        // Kinds: 0 solid line (line series), 1 dashed line (guides), 2 dot (points), 3 box (bars).
        if (kind == 2) {
            cairo_arc(cr, lx + 11, ly + 7, 3.5, 0.0, 2.0 * M_PI);
            cairo_fill(cr);
        } else if (kind == 3) {
            cairo_rectangle(cr, lx + 5, ly + 2, 12, 10);
            cairo_fill(cr);
        } else {
            cairo_move_to(cr, lx, ly + 7);
            cairo_line_to(cr, lx + 22, ly + 7);
            cairo_stroke(cr);
        }
        set_dash(cr, false);
        c.text(label, lx + 27, ly + 7, 0.0, 0.5);
        // Each entry takes its 27-pixel key plus its text width, and 18 pixels of space follow it.
        lx += 27 + e.x_advance + 18;
    };
    for (const series& s : layout.data)
        entry(s.label, s.ink, s.style == series_style::points ? 2 : s.style == series_style::bars ? 3 : 0);
    for (const guide& g : layout.guides) entry(g.label, g.ink, 1);
    c.finish();
    return fig;
}

// Draws the map with two screen pixels per stimulus pixel, outlines the mask regions in black, and
// adds a colour bar and a legend.
figure motion_map_figure(picture<float> map, picture<float> mask, picture<float> aperture, int xdim, int ydim) {
    figure fig;
    constexpr int scale = 2, left = 12, top = 30, bar_width = 22, bar_gap = 26;
    int map_w = scale * xdim, map_h = scale * ydim;
    int width = left + map_w + bar_gap + bar_width + 230, height = top + map_h + 48;
    canvas c(width, height, &fig);
    cairo_t* cr = c.cr;
    c.text("Motion map as on screen (row 0 at the bottom), 2 x 2 screen pixels per stimulus pixel", left, 8, 0.0,
           0.0);

    // -1 blue (second surface), 0 white, +1 red (first surface).
    auto shade = [](double v) {
        v = std::clamp(v, -1.0, 1.0);
        // The value is blended linearly from white towards blue or red: 0.5 gives red 0.925, green
        // 0.56, blue 0.55.
        colour far = v < 0.0 ? colour{0.15, 0.35, 0.85} : colour{0.85, 0.12, 0.1};
        double t = std::fabs(v);
        return colour{1.0 + t * (far.r - 1.0), 1.0 + t * (far.g - 1.0), 1.0 + t * (far.b - 1.0)};
    };
    auto packed = [](colour k) {
        auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
        return byte(k.r) << 16 | byte(k.g) << 8 | byte(k.b);
    };
    surface_ptr image = rgb_surface(xdim, ydim);
    unsigned char* data = cairo_image_surface_get_data(image.get());
    int stride = cairo_image_surface_get_stride(image.get());
    for (int r = 0; r < ydim; r++) {
        // Rows are flipped so that stimulus row 0 is drawn at the bottom of the picture.
        int y = ydim - 1 - r;  // screen row r shows stimulus row y
        auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(r) * stride);
        for (int x = 0; x < xdim; x++)
            out[x] = aperture[y][x] == 1.0f ? packed(shade(static_cast<double>(map[y][x]))) : 0xd9d9d9u;
    }
    cairo_surface_mark_dirty(image.get());
    c.picture_at(image.get(), left, top, scale, CAIRO_FILTER_NEAREST);

    // The region outline: every pixel edge within the aperture where the
    // mask changes, in screen coordinates.
    auto inside = [&](int x, int y) { return mask[y][x] == 1.0f; };
    auto open = [&](int x, int y) { return aperture[y][x] == 1.0f; };
    auto sx = [&](int x) { return static_cast<double>(left + scale * x); };
    auto sy = [&](int y) { return static_cast<double>(top + scale * (ydim - y)); };  // bottom edge of row y
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) {
            if (!open(x, y)) continue;
            // Each open pixel is compared with its right and upper neighbours only, so every
            // shared edge is drawn once. An edge is drawn only where both neighbours are open and
            // exactly one of them is inside the mask.
            if (x + 1 < xdim && open(x + 1, y) && inside(x, y) != inside(x + 1, y)) {
                cairo_move_to(cr, sx(x + 1), sy(y));
                cairo_line_to(cr, sx(x + 1), sy(y + 1));
            }
            if (y + 1 < ydim && open(x, y + 1) && inside(x, y) != inside(x, y + 1)) {
                cairo_move_to(cr, sx(x), sy(y + 1));
                cairo_line_to(cr, sx(x + 1), sy(y + 1));
            }
        }
    c.ink(black);
    cairo_set_line_width(cr, 1.5);
    // Square caps fill the corners where the short segments meet; the whole outline is stroked in
    // one go.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_stroke(cr);

    // The colour bar, +1 at the top.
    double bx = left + map_w + bar_gap, by = top + 20, bh = map_h * 0.6;
    for (int i = 0; i < static_cast<int>(bh); i++) {
        colour k = shade(1.0 - 2.0 * (i + 0.5) / bh);
        c.ink(k);
        cairo_rectangle(cr, bx, by + i, bar_width, 1);
        cairo_fill(cr);
    }
    c.ink(black);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, bx + 0.5, by + 0.5, bar_width, bh);
    cairo_stroke(cr);
    c.text("motion index (E2 - E1) / (E1 + E2)", bx, top + 2, 0.0, 0.0);
    for (double v : {1.0, 0.5, 0.0, -0.5, -1.0}) {
        // Ticks fall at the same heights as the shading: +1 at the top of the bar, -1 at its
        // bottom, 0 halfway down.
        double y = by + (1.0 - v) / 2.0 * bh;
        cairo_move_to(cr, bx + bar_width, y);
        cairo_line_to(cr, bx + bar_width + 5, y);
        cairo_stroke(cr);
        c.text(tick_label(v, 0.5), bx + bar_width + 8, y, 0.0, 0.5);
    }
    c.text("+1: first surface's motion", bx, by + bh + 14, 0.0, 0.0);
    c.text("-1: second surface's motion", bx, by + bh + 30, 0.0, 0.0);

    // Legend for the outline and the grey surround.
    double ly = top + map_h + 16;
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, left, ly + 7);
    cairo_line_to(cr, left + 22, ly + 7);
    cairo_stroke(cr);
    c.text("region outline (mask edge)", left + 28, ly + 7, 0.0, 0.5);
    c.ink({0.85, 0.85, 0.85});
    cairo_rectangle(cr, left + 230, ly + 1, 14, 12);
    cairo_fill(cr);
    c.text("outside the aperture", left + 250, ly + 7, 0.0, 0.5);
    c.finish();
    return fig;
}

// Lays the frames out in a grid of cells, each `cell` pixels wide, with a caption under each
// frame.
figure frame_strip(const std::vector<unsigned char**>& frames, int width, int height,
                   const std::vector<std::string>& captions, const std::vector<bool>& marked, int cell, int columns) {
    figure fig;
    constexpr int gap = 8, caption = 18;
    int n = static_cast<int>(frames.size());
    // The column count is kept between 1 and the number of frames. For 10 frames in 4 columns
    // there are 3 rows, and frames 256 pixels wide in 128-pixel cells are drawn at half size.
    columns = std::max(1, std::min(columns, n));
    int rows = std::max(1, (n + columns - 1) / columns);
    double zoom = static_cast<double>(cell) / width;
    int cell_h = static_cast<int>(std::ceil(height * zoom));
    canvas c(gap + columns * (cell + gap), gap + rows * (cell_h + caption + gap), &fig);
    cairo_t* cr = c.cr;
    // One surface is refilled for each frame in turn rather than made anew.
    surface_ptr image = rgb_surface(width, height);
    for (int i = 0; i < n; i++) {
        double x = gap + (i % columns) * (cell + gap), y = gap + (i / columns) * (cell_h + caption + gap);
        fill_grey_surface(image.get(), frames[i], width, height);
        c.picture_at(image.get(), x, y, zoom, CAIRO_FILTER_GOOD);
        // marked may be shorter than frames; frames beyond its end are unmarked. captions must
        // have one entry per frame.
        bool flag = i < static_cast<int>(marked.size()) && marked[i];
        if (flag) {
            c.ink(red);
            cairo_set_line_width(cr, 3.0);
            cairo_rectangle(cr, x - 1.5, y - 1.5, cell + 3, cell_h + 3);
            cairo_stroke(cr);
        }
        c.text(captions[i], x + cell / 2.0, y + cell_h + 3, 0.5, 0.0, flag ? red : black);
    }
    c.finish();
    return fig;
}

// Draws the text black on a white canvas of width x band pixels, then copies its green channel
// into rows top to top + band - 1 as grey. Anti-aliased edges become intermediate greys.
void draw_text_band(unsigned char** rows, int width, int top, int band, int left, const std::string& text) {
    // Without finish the scratch figure receives no PNG, and its recorded text is discarded with
    // it.
    figure scratch;
    canvas c(width, band, &scratch);
    c.text(text, left, band / 2.0, 0.0, 0.5);
    cairo_surface_flush(c.surface);
    const unsigned char* data = cairo_image_surface_get_data(c.surface);
    int stride = cairo_image_surface_get_stride(c.surface);
    for (int y = 0; y < band; y++) {
        const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; x++) rows[top + y][x] = static_cast<unsigned char>(in[x] >> 8 & 0xff);
    }
}
