// What both backends share: the in-memory window (front and back frame
// buffers with the drawing rules of gl.h) and the device event queue. A
// backend only decides how the front buffer reaches the eye, where events
// come from, and what time it is.
#pragma once

#include <cstdint>
#include <string>

// The window's pixels, row 0 at the top of memory; raster_pixel and the
// drawing operations count y from the bottom of the window, as gl.h does.
struct raster_view {
    const std::uint32_t* pixels;
    int width;
    int height;
    bool flip_x, flip_y;  // to be shown mirrored left-right, top-bottom
};

// The window asked for with prefposition and prefsize: lower-left corner
// counted from the bottom-left of the screen, and size. A later prefsize
// overrides the size that prefposition implied; without either request the
// window is 660 x 505 and placed by the backend.
struct window_request {
    bool placed;
    long x, y;
    long width, height;
    int screen;  // display the position counts on, 0 first
    bool fullscreen;
    bool realtime;
};
window_request raster_request();

// The warning for a window that does not wholly fit on its screen: one line
// (without its newline) naming the screen's size and the rows and columns
// that fall off it; empty when the window fits. The window's lower-left
// corner (x, y) counts from the screen's lower-left corner.
std::string off_screen_warning(const char* title, int screen, long screen_width, long screen_height, long x, long y,
                               long width, long height);

// The picture as shown: scaled and mirrored (see picture_scale in gl.h).
struct shown_picture {
    int width, height;  // of the scaled picture
    double factor;
    bool linear;
};
shown_picture raster_shown();
// Row y (from the bottom) of the scaled, mirrored front buffer: `width`
// words into `out`.
void raster_shown_row(int y, std::uint32_t* out);
// The corner patch in a window of that size, from its top-left corner,
// mirrored as the picture is: false when there is none.
struct patch_box {
    int left, top, side;
    std::uint32_t word;
};
bool raster_patch(int window_width, int window_height, patch_box& box);
// The word the eye sees at shown pixel (x, y) of a window the size of the
// scaled picture, y from the bottom, patch included; 0 outside.
std::uint32_t raster_shown_pixel(int x, int y);

// Allocates both buffers (cleared to black) for a window of that size.
void raster_open(int width, int height);
raster_view raster_front();
// The word the eye sees at window pixel (x, y), mirrored as asked, y counted
// from the bottom; 0 outside.
std::uint32_t raster_pixel(int x, int y);
// Exchanges the buffers: what was drawn becomes the front.
void raster_swap();

// Queues an event of a device when that device was named with qdevice;
// events of other devices are dropped. A full queue drops the new event.
void queue_event(unsigned short device, short value);
bool queue_waiting();
// Removes the first event; 0 when the queue is empty.
unsigned short queue_take(short* value);

// When set, every operation of gl.h is reported as one line of text
// ("RGBcolor 0 0 0"), in the order it is called. Tests use it.
using raster_tracer = void (*)(const char* line);
void raster_set_tracer(raster_tracer tracer);
// Reports one call through the tracer, when there is one.
void raster_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
