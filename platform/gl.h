// The graphics, clock and sleep operations the presentation calls. Each
// backend (platform/sdl.cpp for a real window, platform/headless.cpp for
// tests) provides all of them; the program links exactly one.
#pragma once

#include <sys/time.h>

#include <cstdint>

// Device numbers of the event queue.
constexpr unsigned short ESCKEY = 7;
constexpr unsigned short F1KEY = 146;
constexpr unsigned short F2KEY = 147;
constexpr unsigned short RIGHTMOUSE = 101;
constexpr unsigned short LEFTMOUSE = 103;
// Letter and digit keys, for trigger boxes that type into the window:
// '0'-'9' and 'a'-'z' (either case); 0 for any other character.
constexpr unsigned short first_digit_key = 200;
constexpr unsigned short first_letter_key = 210;
constexpr unsigned short key_device(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned short>(first_digit_key + (c - '0'));
    if (c >= 'a' && c <= 'z') return static_cast<unsigned short>(first_letter_key + (c - 'a'));
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned short>(first_letter_key + (c - 'A'));
    return 0;
}
// The character of a letter or digit key device ('0'-'9', 'a'-'z'); 0 for
// any other device.
constexpr char device_key(unsigned short device) {
    if (device >= first_digit_key && device < first_digit_key + 10) return static_cast<char>('0' + (device - first_digit_key));
    if (device >= first_letter_key && device < first_letter_key + 26) return static_cast<char>('a' + (device - first_letter_key));
    return 0;
}

// Window placement, counted from the bottom-left of the screen.
void prefposition(long x1, long x2, long y1, long y2);
void prefsize(long width, long height);
// The display the window opens on and its position counts from, 0 (the
// first) unless chosen; call before winopen.
void select_screen(int index);
// The window covers the whole screen it opens on, borderless, the picture
// (the size asked for, at its pixel scale) centred on black; call before
// winopen.
void fullscreen(int on);
// The whole picture is shown flipped left-right, top-bottom or both, as
// rear projection seen through a mirror needs.
void mirror(int horizontal, int vertical);
// The whole picture is shown scaled by `factor` as it is copied to the
// screen, after winopen and before the first swap: the window grows to
// round(size x factor) and is centred on its screen (a fullscreen window
// centres the scaled picture). Shown pixel x (from the left, likewise y
// from the bottom) takes picture pixel floor((x + 0.5) / factor + 1e-6), so a
// whole factor repeats pixels exactly; `linear` blends the two nearest
// instead (weights in 256ths). The mirror flips the scaled picture.
void picture_scale(double factor, int linear);
// A square `pixels` wide over corner `corner` (patch_top_left ... as the
// participant sees it through the mirror) of the window, or of the screen
// when the window covers it; it shows the grey `level` of light_patch
// (black until then). Drawn over the picture, after scale and mirror.
constexpr int patch_top_left = 0, patch_top_right = 1, patch_bottom_left = 2, patch_bottom_right = 3;
void corner_patch(int corner, int pixels);
void light_patch(short level);
// Swaps at a real-time priority (SCHED_FIFO) where the system permits it;
// otherwise one line on standard error says what was refused and how to
// permit it. Call before winopen.
void realtime(int on);
// The size in pixels of the screen the window is on; after winopen.
void getscreensize(long* width, long* height);
// Non-zero when the display is an X server nested in a Wayland session
// (XWayland), whose compositor decides when a swap is seen.
int display_is_nested();
// Keeps the process attached to its console.
void foreground();
// Opens the window; when none can be opened, prints one line with the
// reason and ends the process with status 1.
long winopen(const char* title);
void RGBmode();
void doublebuffer();
void gconfig();
void subpixel(int on);
void linesmooth(int on);
// World coordinates (left, right, bottom, top) mapped onto the whole window.
void ortho2(float left, float right, float bottom, float top);
void qdevice(unsigned short device);

void RGBcolor(short red, short green, short blue);
// Fills the back buffer with the current colour.
void clear();
// A filled polygon in the current colour: the pixels whose centres lie
// inside it, through the ortho2 mapping. At most 64 vertices count.
void bgnpolygon();
void v2d(const double vertex[2]);
void endpolygon();
void swapbuffers();
// Following rectangle writes replicate each pixel into an xfactor x yfactor
// block, never smoothing; factors of 0 or less make them draw nothing.
void rectzoom(float xfactor, float yfactor);
// Writes packed words (red in bits 0-7, green 8-15, blue 16-23) with the
// lower-left pixel at window pixel (x1, y1), row 0 at the bottom.
void lrectwrite(short x1, short y1, short x2, short y2, const std::uint32_t* parray);

// Non-zero when an event is waiting; neither waits nor removes it.
long qtest();
// Removes the first event, returns its device and stores its value (1 for
// a press, 0 for a release). Never waits: 0 when no event is waiting.
unsigned short qread(short* value);

// Gives up the processor for that many scheduler ticks of 10 ms.
void sginap(long ticks);
// Reads the seconds clock.
void read_clock(timeval* tp);

// Nanoseconds on a clock that only moves forward, from an arbitrary origin.
long long read_monotonic_clock();
// Waits, without using the processor, until standard input has something
// to read (1; only when `console` is set) or a window event has been
// queued (0), or at most timeout_ms milliseconds have passed (0). Window
// events are taken in while it waits.
int wait_for_input(int timeout_ms, bool console);
// wait_for_input that also watches other descriptors (input devices, serial
// ports). Returns console_ready and descriptor_ready as they apply (a
// descriptor at its end or broken counts as ready: a read will not block),
// 0 for a window event or the timeout.
constexpr int console_ready = 1;
constexpr int descriptor_ready = 2;
int wait_for_events(int timeout_ms, bool console, const int* descriptors, int count);
// Called just before the process ends because the window was closed.
void on_window_close(void (*hook)());
