// The window backend: the in-memory raster shown in an SDL window, keys and
// buttons from SDL's events, the system clock and a 10 ms sleep tick.
#include <SDL.h>

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "gl.h"
#include "raster.h"

namespace {

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;

[[noreturn]] void cannot_open(const char* title, const char* reason) {
    printf("Couldn't open the window \"%s\": %s\n", title, reason);
    fflush(stdout);
    exit(1);
}

// SDL falls back to drivers that draw into memory when there is no screen;
// a run nobody can see is no run. They stay available when asked for by
// name through SDL_VIDEODRIVER.
bool shows_nothing(const char* driver) {
    if (getenv("SDL_VIDEODRIVER")) return false;
    for (const char* hidden : {"offscreen", "dummy", "evdev"})
        if (SDL_strcasecmp(driver, hidden) == 0) return true;
    return false;
}

// Until the window is on screen, a frame presented to it may be lost; the
// waiting screen is presented only once, so wait (briefly) for it to show.
void wait_until_shown() {
    Uint32 until = SDL_GetTicks() + 2000;
    SDL_Event e;
    while (!SDL_TICKS_PASSED(SDL_GetTicks(), until)) {
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_WINDOWEVENT &&
                (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN))
                return;
        }
        SDL_Delay(5);
    }
}

unsigned short key_device(SDL_Keycode key) {
    switch (key) {
    case SDLK_ESCAPE: return ESCKEY;
    case SDLK_F1: return F1KEY;
    case SDLK_F2: return F2KEY;
    default: return 0;
    }
}

unsigned short button_device(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return LEFTMOUSE;
    case SDL_BUTTON_RIGHT: return RIGHTMOUSE;
    default: return 0;
    }
}

// Moves SDL's pending events into the device queue: one event for a press
// (value 1) and one for a release (value 0), never a key repeat.
void pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: exit(0);
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (e.key.repeat) break;
            if (unsigned short d = key_device(e.key.keysym.sym)) queue_event(d, e.type == SDL_KEYDOWN);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (unsigned short d = button_device(e.button.button)) queue_event(d, e.type == SDL_MOUSEBUTTONDOWN);
            break;
        default: break;
        }
    }
}

}  // namespace

long winopen(const char* title) {
    // Ctrl-C at the console keeps ending the process at once.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) cannot_open(title, SDL_GetError());
    if (shows_nothing(SDL_GetCurrentVideoDriver()))
        cannot_open(title, "no display (DISPLAY is not set; on a machine without a screen use xvfb-run)");

    window_request r = raster_request();
    int w = static_cast<int>(r.width), h = static_cast<int>(r.height);
    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    SDL_Rect screen;
    if (r.placed && SDL_GetDisplayBounds(0, &screen) == 0) {
        // SDL counts from the top of the screen, the request from the bottom.
        x = screen.x + static_cast<int>(r.x);
        y = screen.y + screen.h - static_cast<int>(r.y) - h;
    }
    window = SDL_CreateWindow(title, x, y, w, h, SDL_WINDOW_SHOWN);
    if (!window) cannot_open(title, SDL_GetError());
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) cannot_open(title, SDL_GetError());
    // Bits 0-7 red, 8-15 green, 16-23 blue, the top byte unused: the words
    // of gl.h as they are, so a swap is one copy.
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_BGR888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!texture) cannot_open(title, SDL_GetError());
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    SDL_StopTextInput();
    raster_open(w, h);
    wait_until_shown();
    return 1;
}

void swapbuffers() {
    raster_swap();
    raster_view v = raster_front();
    SDL_UpdateTexture(texture, nullptr, v.pixels, v.width * static_cast<int>(sizeof(std::uint32_t)));
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

long qtest() {
    pump();
    return queue_waiting() ? 1 : 0;
}

unsigned short qread(short* value) {
    pump();
    return queue_take(value);
}

void sginap(long ticks) {
    if (ticks <= 0) return;
    timespec left{ticks / 100, (ticks % 100) * 10000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

void read_clock(timeval* tp) { gettimeofday(tp, nullptr); }
