#include "raster.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "gl.h"

namespace {

// A rectangle of memory rows and columns, half open; empty when x0 >= x1.
struct box {
    int x0, y0, x1, y1;
};
constexpr box empty_box{0, 0, 0, 0};

void grow(box& b, int x0, int y0, int x1, int y1) {
    if (x0 >= x1 || y0 >= y1) return;
    if (b.x0 >= b.x1) {
        b = {x0, y0, x1, y1};
        return;
    }
    b = {std::min(b.x0, x0), std::min(b.y0, y0), std::max(b.x1, x1), std::max(b.y1, y1)};
}

// One frame buffer. Besides its pixels it remembers the colour it was last
// filled with and the rectangle drawn over since, so that clearing to the
// same colour again only repaints that rectangle.
struct buffer {
    std::vector<std::uint32_t> pixels;
    std::uint32_t fill;
    box drawn;
};

int width = 0;
int height = 0;
buffer buffers[2];
buffer* back = &buffers[0];
buffer* front = &buffers[1];

std::uint32_t colour = 0;
double world_left = 0, world_right = 1, world_bottom = 0, world_top = 1;
float zoom_x = 1, zoom_y = 1;

// Vertices of the polygon being given, in window coordinates.
constexpr int max_vertices = 64;
double vertex_x[max_vertices], vertex_y[max_vertices];
int vertices = 0;

// For lrectwrite: the source column of every window column it writes.
std::vector<int> column_source;

std::bitset<65536> queued_devices;
struct event {
    unsigned short device;
    short value;
};
constexpr int queue_size = 256;
event queue[queue_size];
int queue_first = 0;
int queue_count = 0;

raster_tracer tracer = nullptr;

window_request request{false, 0, 0, 660, 505, 0, false, false};
bool flip_x = false, flip_y = false;

// The scale at the copy to the screen: for each shown column (and row,
// from the bottom) the picture's column it comes from, and with the
// linear filter the next one's weight in 256ths.
shown_picture shown{0, 0, 1, false};
std::vector<int> shown_column, shown_row;
std::vector<int> column_weight, row_weight;
constexpr int weight_one = 256;
// The same for each column as it lands on the screen, mirror applied, and
// the picture column after it (the last one repeats itself).
std::vector<int> landing_column, landing_next, landing_weight;
// A picture row blended across to the shown columns, per channel, kept
// unrounded: red in the low half of each word, blue in the high half, and
// green apart. The two last made are kept, so that each picture row is
// blended across once per swap; `source` is -1 for none.
struct across_row {
    int source = -1;
    std::vector<std::uint64_t> red_blue;
    std::vector<std::uint32_t> green;
};
across_row across[2];
// The last shown row made for raster_shown_pixel, while the front buffer,
// scale and mirror stay as they were; -1 when none.
std::vector<std::uint32_t> pixel_row;
int pixel_row_y = -1;

// What was made from the front buffer no longer holds.
void forget_shown_rows() {
    pixel_row_y = -1;
    for (across_row& a : across) a.source = -1;
}

// The corner patch: no corner (-1) unless asked.
int patch_corner = -1;
int patch_side = 0;
std::uint32_t patch_word = 0;

// The picture's pixel each of `count` shown pixels comes from, and the
// weight of the next one when blended.
void make_scale_map(int count, int source, double factor, bool linear, std::vector<int>& from, std::vector<int>& weight) {
    from.assign(static_cast<size_t>(count), 0);
    weight.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; i++) {
        double centre = (i + 0.5) / factor;
        if (!linear) {
            // A factor a rounding away from a ratio of small whole numbers
            // (1.5 from degrees) still splits pixels as that ratio does.
            from[i] = std::min(source - 1, static_cast<int>(std::floor(centre + 1e-6)));
            continue;
        }
        double u = centre - 0.5;
        double first = std::floor(u);
        if (first < 0) {
            from[i] = 0;
        } else if (first >= source - 1) {
            from[i] = source - 1;
        } else {
            from[i] = static_cast<int>(first);
            weight[i] = static_cast<int>(std::lround((u - first) * weight_one));
        }
    }
}

std::uint32_t* row_of(buffer* b, int y) { return b->pixels.data() + static_cast<size_t>(height - 1 - y) * width; }

void fill_rows(buffer* b, const box& area, std::uint32_t value) {
    for (int r = area.y0; r < area.y1; r++) {
        std::uint32_t* row = b->pixels.data() + static_cast<size_t>(r) * width;
        std::fill(row + area.x0, row + area.x1, value);
    }
}

// Marks window rows y0..y1-1 (from the bottom) and columns x0..x1-1 drawn.
void mark_drawn(int x0, int y0, int x1, int y1) { grow(back->drawn, x0, height - y1, x1, height - y0); }

std::uint32_t component(short c) { return static_cast<std::uint32_t>(std::clamp<int>(c, 0, 255)); }

}  // namespace

void raster_open(int w, int h) {
    width = w;
    height = h;
    for (buffer& b : buffers) {
        b.pixels.assign(static_cast<size_t>(w) * h, 0);
        b.fill = 0;
        b.drawn = empty_box;
    }
    column_source.assign(static_cast<size_t>(w), 0);
    picture_scale(shown.factor, shown.linear);
}

shown_picture raster_shown() { return shown; }

namespace {

// Where each shown column lands once mirrored; made again whenever the
// scale or the mirror changes.
void make_landing_columns() {
    landing_column.resize(static_cast<size_t>(shown.width));
    landing_next.resize(static_cast<size_t>(shown.width));
    landing_weight.resize(static_cast<size_t>(shown.width));
    for (int x = 0; x < shown.width; x++) {
        int sx = flip_x ? shown.width - 1 - x : x;
        landing_column[x] = shown_column[sx];
        landing_next[x] = std::min(shown_column[sx] + 1, width - 1);
        landing_weight[x] = column_weight[sx];
    }
    forget_shown_rows();
}

// Picture row r blended across, in the slot that does not hold row `keep`.
const across_row& blended_across(int r, int keep) {
    for (const across_row& a : across)
        if (a.source == r) return a;
    across_row& a = across[0].source == keep ? across[1] : across[0];
    a.source = r;
    a.red_blue.resize(static_cast<size_t>(shown.width));
    a.green.resize(static_cast<size_t>(shown.width));
    // Locals, as the stores could otherwise stand for the size and tables.
    const std::uint32_t* row = row_of(front, r);
    const int *column = landing_column.data(), *next = landing_next.data(), *weight = landing_weight.data();
    std::uint64_t* red_blue = a.red_blue.data();
    std::uint32_t* green = a.green.data();
    for (int x = 0, n = shown.width; x < n; x++) {
        std::uint32_t left = row[column[x]], right = row[next[x]];
        auto wx = static_cast<std::uint32_t>(weight[x]);
        // l (256 - w) + r w as 256 l + (r - l) w: the same sum, one product.
        // It wraps where r < l, but each half of the result stays under
        // 65536, so red and blue share the product and come out whole.
        std::uint32_t l = left & 0xff00ff, r = right & 0xff00ff;
        std::uint32_t rb = (l << 8) + (r - l) * wx;
        red_blue[x] = (rb & 0xffff) | static_cast<std::uint64_t>(rb >> 16) << 32;
        std::uint32_t lg = left >> 8 & 0xff, rg = right >> 8 & 0xff;
        green[x] = (lg << 8) + (rg - lg) * wx;
    }
    return a;
}

}  // namespace

// With the linear filter each channel of a shown pixel is
//   (a (256 - wx)(256 - wy) + b wx (256 - wy) + c (256 - wx) wy + d wx wy
//    + 32768) / 65536
// of its four picture pixels, rounded once. The two picture rows are
// blended across first (exact, no rounding), then between each other: the
// same integers in the same sum, with far fewer products per pixel.
void raster_shown_row(int y, std::uint32_t* out) {
    int sy = flip_y ? shown.height - 1 - y : y;
    int r0 = shown_row[sy], wy = row_weight[sy];
    const std::uint32_t* lower = row_of(front, r0);
    const int* column = landing_column.data();
    const int n = shown.width;
    if (!shown.linear) {
        for (int x = 0; x < n; x++) out[x] = lower[column[x]];
        return;
    }
    int r1 = wy == 0 ? r0 : std::min(r0 + 1, height - 1);
    const across_row& below = blended_across(r0, r1);
    const across_row& above = blended_across(r1, r0);
    const std::uint64_t *rb0 = below.red_blue.data(), *rb1 = above.red_blue.data();
    const std::uint32_t *g0 = below.green.data(), *g1 = above.green.data();
    const auto w1 = static_cast<std::uint32_t>(wy);
    constexpr std::uint64_t half_red_blue = static_cast<std::uint64_t>(weight_one * weight_one / 2) << 32 | weight_one * weight_one / 2;
    constexpr std::uint32_t half_green = weight_one * weight_one / 2;
    // As across, one product each, wrapping in between and whole at the end.
    for (int x = 0; x < n; x++) {
        std::uint64_t v = (rb0[x] << 8) + (rb1[x] - rb0[x]) * w1 + half_red_blue;
        std::uint32_t gv = (g0[x] << 8) + (g1[x] - g0[x]) * w1 + half_green;
        out[x] = static_cast<std::uint32_t>((v >> 16 & 0xff) | (v >> 48 & 0xff) << 16 | (gv >> 16) << 8);
    }
    // A pixel that falls on its picture pixel's centre is that pixel's word
    // as it stands.
    if (wy == 0)
        for (int x = 0; x < n; x++)
            if (landing_weight[x] == 0) out[x] = lower[column[x]];
}

bool raster_patch(int window_width, int window_height, patch_box& box) {
    if (patch_corner < 0) return false;
    // The corner the participant sees is mirrored on the screen itself.
    bool left = (patch_corner == patch_top_left || patch_corner == patch_bottom_left) != flip_x;
    bool top = (patch_corner == patch_top_left || patch_corner == patch_top_right) != flip_y;
    box.side = std::min({patch_side, window_width, window_height});
    box.left = left ? 0 : window_width - box.side;
    box.top = top ? 0 : window_height - box.side;
    box.word = patch_word;
    return true;
}

std::uint32_t raster_shown_pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= shown.width || y >= shown.height) return 0;
    patch_box box;
    int from_top = shown.height - 1 - y;
    if (raster_patch(shown.width, shown.height, box) && x >= box.left && x < box.left + box.side && from_top >= box.top &&
        from_top < box.top + box.side)
        return box.word;
    if (!shown.linear) return row_of(front, shown_row[flip_y ? shown.height - 1 - y : y])[landing_column[x]];
    // Blended pixels come from the rows shown on the screen, one rule for both.
    if (pixel_row_y != y) {
        pixel_row.resize(static_cast<size_t>(shown.width));
        raster_shown_row(y, pixel_row.data());
        pixel_row_y = y;
    }
    return pixel_row[x];
}

raster_view raster_front() { return {front->pixels.data(), width, height, flip_x, flip_y}; }

std::uint32_t raster_pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return row_of(front, flip_y ? height - 1 - y : y)[flip_x ? width - 1 - x : x];
}

void raster_swap() {
    std::swap(back, front);
    forget_shown_rows();
}

void raster_set_tracer(raster_tracer t) { tracer = t; }

void raster_trace(const char* fmt, ...) {
    if (!tracer) return;
    char line[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    tracer(line);
}

void queue_event(unsigned short device, short value) {
    if (!queued_devices[device] || queue_count == queue_size) return;
    queue[(queue_first + queue_count) % queue_size] = {device, value};
    queue_count++;
}

bool queue_waiting() { return queue_count > 0; }

unsigned short queue_take(short* value) {
    if (queue_count == 0) return 0;
    event e = queue[queue_first];
    queue_first = (queue_first + 1) % queue_size;
    queue_count--;
    if (value) *value = e.value;
    return e.device;
}

window_request raster_request() { return request; }

namespace {

// How much of a span of `length` from `begin` lies beyond `limit`, and
// before 0: each at most the whole span.
long beyond(long begin, long length, long limit) { return std::clamp(begin + length - limit, 0L, length); }
long before(long begin, long length) { return std::clamp(-begin, 0L, length); }

void name_cut(std::string& parts, long amount, const char* edge, const char* unit) {
    if (amount == 0) return;
    if (!parts.empty()) parts += " and ";
    parts += std::string("the ") + edge + " " + std::to_string(amount) + " " + unit + (amount == 1 ? "" : "s");
}

}  // namespace

std::string off_screen_warning(const char* title, int screen, long screen_width, long screen_height, long x, long y,
                               long width, long height) {
    long top = beyond(y, height, screen_height), bottom = before(y, height);
    long right = beyond(x, width, screen_width), left = before(x, width);
    if (top + bottom + left + right == 0) return "";
    std::string cut;
    if (top == height || bottom == height || left == width || right == width) {
        cut = "all of it lies off the screen";
    } else {
        name_cut(cut, top, "top", "row");
        name_cut(cut, bottom, "bottom", "row");
        name_cut(cut, left, "left", "column");
        name_cut(cut, right, "right", "column");
        cut += top + bottom + left + right == 1 ? " is cut off" : " are cut off";
    }
    char head[256];
    snprintf(head, sizeof head, "Warning: the window \"%s\" (%ld x %ld at %ld, %ld) does not fit on screen %d (%ld x %ld): ",
             title, width, height, x, y, screen, screen_width, screen_height);
    return head + cut;
}

void prefposition(long x1, long x2, long y1, long y2) {
    raster_trace("prefposition %ld %ld %ld %ld", x1, x2, y1, y2);
    request = {true, x1, y1, x2 - x1 + 1, y2 - y1 + 1, request.screen, request.fullscreen, request.realtime};
}

void prefsize(long w, long h) {
    raster_trace("prefsize %ld %ld", w, h);
    request.width = w;
    request.height = h;
}

void select_screen(int index) {
    raster_trace("select_screen %d", index);
    request.screen = index;
}

void fullscreen(int on) {
    raster_trace("fullscreen %d", on);
    request.fullscreen = on != 0;
}

void mirror(int horizontal, int vertical) {
    raster_trace("mirror %d %d", horizontal, vertical);
    flip_x = horizontal != 0;
    flip_y = vertical != 0;
    make_landing_columns();
}

void picture_scale(double factor, int linear) {
    if (factor != shown.factor || (linear != 0) != shown.linear) raster_trace("picture_scale %.17g %d", factor, linear);
    shown.factor = factor > 0 ? factor : 1;
    shown.linear = linear != 0;
    shown.width = std::max(1, static_cast<int>(std::lround(width * shown.factor)));
    shown.height = std::max(1, static_cast<int>(std::lround(height * shown.factor)));
    if (width == 0 || height == 0) shown.width = shown.height = 0;
    make_scale_map(shown.width, width, shown.factor, shown.linear, shown_column, column_weight);
    make_scale_map(shown.height, height, shown.factor, shown.linear, shown_row, row_weight);
    make_landing_columns();
}

void corner_patch(int corner, int pixels) {
    raster_trace("corner_patch %d %d", corner, pixels);
    patch_corner = corner >= patch_top_left && corner <= patch_bottom_right && pixels > 0 ? corner : -1;
    patch_side = pixels;
}

void light_patch(short level) {
    std::uint32_t c = component(level);
    patch_word = c | c << 8 | c << 16;
}

void realtime(int on) {
    raster_trace("realtime %d", on);
    request.realtime = on != 0;
}

// The process never leaves its console.
void foreground() { raster_trace("foreground"); }

// Modes the raster always has: RGB colour, two buffers.
void RGBmode() { raster_trace("RGBmode"); }
void doublebuffer() { raster_trace("doublebuffer"); }
void gconfig() { raster_trace("gconfig"); }
// Polygon vertices are always placed exactly; there are no lines to smooth.
void subpixel(int on) { raster_trace("subpixel %d", on); }
void linesmooth(int on) { raster_trace("linesmooth %d", on); }

void ortho2(float left, float right, float bottom, float top) {
    raster_trace("ortho2 %.8g %.8g %.8g %.8g", left, right, bottom, top);
    world_left = left;
    world_right = right;
    world_bottom = bottom;
    world_top = top;
}

void qdevice(unsigned short device) {
    raster_trace("qdevice %u", device);
    queued_devices[device] = true;
}

void RGBcolor(short red, short green, short blue) {
    raster_trace("RGBcolor %d %d %d", red, green, blue);
    colour = component(red) | component(green) << 8 | component(blue) << 16;
}

void clear() {
    raster_trace("clear");
    if (back->fill == colour) {
        fill_rows(back, back->drawn, colour);
    } else {
        fill_rows(back, {0, 0, width, height}, colour);
        back->fill = colour;
    }
    back->drawn = empty_box;
}

void bgnpolygon() {
    raster_trace("bgnpolygon");
    vertices = 0;
}

// Vertices past the 64th are dropped.
void v2d(const double vertex[2]) {
    raster_trace("v2d %.17g %.17g", vertex[0], vertex[1]);
    if (vertices == max_vertices) return;
    vertex_x[vertices] = (vertex[0] - world_left) * width / (world_right - world_left);
    vertex_y[vertices] = (vertex[1] - world_bottom) * height / (world_top - world_bottom);
    vertices++;
}

// Fills the pixels whose centres lie inside the polygon (even-odd rule;
// a centre on a left or bottom edge is inside, on a right or top edge not).
void endpolygon() {
    raster_trace("endpolygon");
    if (vertices < 3) return;
    double crossings[max_vertices];
    for (int y = 0; y < height; y++) {
        double centre = y + 0.5;
        int n = 0;
        for (int k = 0; k < vertices; k++) {
            int l = (k + 1) % vertices;
            double ya = vertex_y[k], yb = vertex_y[l];
            if ((ya <= centre && centre < yb) || (yb <= centre && centre < ya))
                crossings[n++] = vertex_x[k] + (centre - ya) * (vertex_x[l] - vertex_x[k]) / (yb - ya);
        }
        std::sort(crossings, crossings + n);
        std::uint32_t* row = row_of(back, y);
        for (int k = 0; k + 1 < n; k += 2) {
            int x0 = std::max(0, static_cast<int>(std::ceil(crossings[k] - 0.5)));
            int x1 = std::min(width, static_cast<int>(std::ceil(crossings[k + 1] - 0.5)));
            if (x0 >= x1) continue;
            std::fill(row + x0, row + x1, colour);
            mark_drawn(x0, y, x1, y + 1);
        }
    }
}

void rectzoom(float xfactor, float yfactor) {
    raster_trace("rectzoom %.8g %.8g", xfactor, yfactor);
    zoom_x = xfactor;
    zoom_y = yfactor;
}

// Source pixel i covers window columns x1 + floor(i * zoom) up to, not
// including, x1 + floor((i + 1) * zoom): whole-number factors replicate
// pixels exactly and nothing is ever blended. Non-positive factors draw
// nothing.
void lrectwrite(short x1, short y1, short x2, short y2, const std::uint32_t* parray) {
    raster_trace("lrectwrite %d %d %d %d", x1, y1, x2, y2);
    int columns = x2 - x1 + 1, rows = y2 - y1 + 1;
    if (columns <= 0 || rows <= 0 || !(zoom_x > 0) || !(zoom_y > 0)) return;

    // Window columns covered, clipped to the window, and their sources.
    int left = width, right = 0;
    for (int i = 0; i < columns; i++) {
        int from = x1 + static_cast<int>(std::floor(i * static_cast<double>(zoom_x)));
        int to = x1 + static_cast<int>(std::floor((i + 1) * static_cast<double>(zoom_x)));
        if (to <= 0) continue;
        if (from >= width) break;
        for (int x = std::max(from, 0); x < std::min(to, width); x++) column_source[x] = i;
        left = std::min(left, std::max(from, 0));
        right = std::max(right, std::min(to, width));
    }
    if (left >= right) return;

    int bottom = height, top = 0;
    for (int j = 0; j < rows; j++) {
        int from = y1 + static_cast<int>(std::floor(j * static_cast<double>(zoom_y)));
        int to = y1 + static_cast<int>(std::floor((j + 1) * static_cast<double>(zoom_y)));
        from = std::max(from, 0);
        to = std::min(to, height);
        if (from >= to) {
            if (from >= height) break;
            continue;
        }
        const std::uint32_t* source = parray + static_cast<size_t>(j) * columns;
        std::uint32_t* first = row_of(back, from);
        for (int x = left; x < right; x++) first[x] = source[column_source[x]];
        for (int y = from + 1; y < to; y++)
            std::memcpy(row_of(back, y) + left, first + left, sizeof(std::uint32_t) * (right - left));
        bottom = std::min(bottom, from);
        top = std::max(top, to);
    }
    mark_drawn(left, bottom, right, top);
}
