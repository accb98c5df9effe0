// Figures for the report pages, drawn with cairo: line and point plots with
// ticked, labelled axes and a legend, bar histograms, the motion map with
// its colour scale, and strips of frames. Each comes back as PNG bytes with
// every text drawn on it, so a page can carry the text beside the picture
// and a test can see what the reader sees.
#pragma once

#include <string>
#include <vector>

#include "tool.h"

struct figure {
    std::string png;                 // the encoded PNG file
    int width = 0, height = 0;       // pixels
    std::vector<std::string> texts;  // every label, tick value and legend entry drawn, in order
};

struct colour {
    double r, g, b;
};

enum class series_style { line, points, bars };

struct series {
    std::string label;  // legend entry; empty for none
    std::vector<double> x, y;
    colour ink{0.0, 0.0, 0.0};
    series_style style = series_style::line;
    double bar_width = 1.0;  // bars only, in x units
};

// A dashed line across the plot at a value of x (vertical) or y.
struct guide {
    double value;
    std::string label;  // legend entry when not empty
    bool vertical = false;
    colour ink{0.5, 0.5, 0.5};
};

struct plot_layout {
    std::string title, x_label, y_label;
    std::vector<series> data;
    std::vector<guide> guides;
    // The y range always includes these (e.g. 0 for counts, or a threshold).
    std::vector<double> y_include;
    // Counts spread over decades: y on a log scale, ticks at powers of ten;
    // values of 0 or less are not drawn.
    bool log_y = false;
    int width = 760, height = 300;
};

// Values outside every finite range (infinite cues) are drawn at the edge.
figure plot(const plot_layout& layout);

// The motion map, -1 to +1, drawn as the screen shows it (row 0 at the
// bottom, each pixel 2 x 2) in a diverging colour scale, grey outside the
// aperture, with the outline of the regions and a labelled colour bar.
figure motion_map_figure(picture<float> map, picture<float> mask, picture<float> aperture, int xdim, int ydim);

// Frames (height row pointers of width bytes, row 0 at the top) side by
// side in rows of `columns`, each scaled to `cell` pixels wide with its
// caption underneath; frames listed in `marked` get a red frame.
figure frame_strip(const std::vector<unsigned char**>& frames, int width, int height,
                   const std::vector<std::string>& captions, const std::vector<bool>& marked, int cell, int columns);

// Writes one line of black text on white into rows top .. top + band - 1 of
// a grey picture (rows of width bytes), from column `left`: the contact
// sheet names its datasets with it. Text that does not fit is cut off.
void draw_text_band(unsigned char** rows, int width, int top, int band, int left, const std::string& text);
