/*
 * Lays out the frames of each movie in a grid of cells sized to the largest frame. Each frame
 * number is drawn below its cell with a built-in digit font, and each movie's name sits in a band
 * above its rows. write_contact_sheet sizes the sheet, fills it with paper, copies frames, draws
 * labels, writes a grey PNG and frees the picture.
 */
#include "sheet.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "figure.h"
#include "image_files.h"

namespace {

// 3 x 5 digits, one row per entry, bit 2 the left column.
constexpr unsigned char digit_font[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
constexpr int glyph_width = 3, glyph_height = 5;

constexpr int label_scale = 2;
constexpr int gap = 4;  // between cells and around the sheet
// With a glyph height of 5, a scale of 2 and a gap of 4, each row of cells has 18 pixels below it
// for its labels.
constexpr int label_height = glyph_height * label_scale + 2 * gap;
constexpr int name_height = 18;  // the band above each dataset's rows with its name
constexpr int max_columns = 8;
constexpr unsigned char paper = 255, ink = 0;

}  // namespace

int draw_number(unsigned char** pic, int width, int height, int x, int y, int number, int scale,
                unsigned char colour) {
    std::string text = std::to_string(number);
    // Each digit takes its width plus one blank column, so at scale 2 the step is 8 pixels; the
    // returned width drops the last blank column, giving 14 for "42".
    int advance = (glyph_width + 1) * scale;
    for (size_t n = 0; n < text.size(); n++) {
        if (text[n] < '0' || text[n] > '9') continue;  // a minus sign is left blank
        const unsigned char* glyph = digit_font[text[n] - '0'];
        int left = x + static_cast<int>(n) * advance;
        for (int gy = 0; gy < glyph_height * scale; gy++)
            for (int gx = 0; gx < glyph_width * scale; gx++) {
                int px = left + gx, py = y + gy;
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                // The glyph row is gy / scale and the column bit is 4 shifted right by gx / scale,
                // so the left column tests bit 2.
                if (glyph[gy / scale] & (4 >> (gx / scale))) pic[py][px] = colour;
            }
    }
    return static_cast<int>(text.size()) * advance - scale;
}

void write_contact_sheet(const char* path, const std::vector<const movie*>& movies) {
    int cell_x = 0, cell_y = 0, columns = 1;
    for (const movie* m : movies) {
        cell_x = std::max(cell_x, m->xdim);
        cell_y = std::max(cell_y, m->ydim);
        // The column count is the largest frame count of any movie, capped at 8 and never below 1.
        columns = std::max(columns, std::min(max_columns, m->zdim));
    }
    int rows = 0;
    // Rows are rounded up per movie, so 10 frames in 8 columns take 2 rows, and a movie with no
    // frames still takes 1.
    for (const movie* m : movies) rows += std::max(1, (m->zdim + columns - 1) / columns);
    long long width = gap + static_cast<long long>(columns) * (cell_x + gap);
    long long height = gap + static_cast<long long>(movies.size()) * name_height +
                       static_cast<long long>(rows) * (cell_y + label_height);
    // A PNG stores width and height as 32-bit numbers, yet the sheet is refused above 65535 in
    // either dimension.
    if (width > 65535 || height > 65535)
        inspect_fail("the contact sheet would be %lldx%lld pixels, more than a PNG viewer can take", width, height);

    printf("Writing contact sheet %s: %lldx%lld\n", path, width, height);
    picture<unsigned char> sheet = allocate_picture(static_cast<int>(width), static_cast<int>(height), 1);
    for (int y = 0; y < height; y++) std::fill(sheet[y], sheet[y] + width, paper);

    int top = gap;
    for (const movie* m : movies) {
        draw_text_band(sheet, static_cast<int>(width), top, name_height, gap, m->name);
        top += name_height;
        for (int z = 0; z < m->zdim; z++) {
            int left = gap + (z % columns) * (cell_x + gap);
            int y0 = top + (z / columns) * (cell_y + label_height);
            // Frames are copied unscaled to the top-left of their cell, so smaller frames leave
            // paper to their right and below.
            for (int y = 0; y < m->ydim; y++) std::copy(m->frames[z][y], m->frames[z][y] + m->xdim, sheet[y0 + y] + left);
            draw_number(sheet, static_cast<int>(width), static_cast<int>(height), left, y0 + m->ydim + gap, z,
                        label_scale, ink);
        }
        top += std::max(1, (m->zdim + columns - 1) / columns) * (cell_y + label_height);
    }
    write_grey_png(path, sheet, static_cast<int>(width), static_cast<int>(height));
    free_picture(sheet, static_cast<int>(width), static_cast<int>(height));
}
