// The window backend: the in-memory raster shown in an SDL window, keys and
// buttons from SDL's events, the system clock and a 10 ms sleep tick.
//
// How a swap reaches the screen depends on the display. One that reports a
// refresh rate gets SDL's accelerated renderer with swaps synchronised to
// that refresh. One that reports none (a virtual X server such as Xvfb or a
// VNC server) has no refresh to wait for and often no graphics card: a
// renderer there is a software OpenGL that rasterises a full-window quad on
// helper threads for every swap. On such a display the front buffer goes
// straight into the window's own image (X shared memory) instead, and the
// swaps are paced by the clock to a nominal refresh, so that the movie keeps
// the speed it has on an ordinary display.
#include <SDL.h>

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>

#include "gl.h"
#include "raster.h"

// The address sanitizer reserves terabytes of shadow memory, which must not
// be locked.
#if defined(__SANITIZE_ADDRESS__)
#define SHADOW_MEMORY
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHADOW_MEMORY
#endif
#endif

namespace {

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
// Set instead of the renderer on a display without a refresh rate.
bool to_window_image = false;

// The refresh the swaps are paced to when the display reports none.
constexpr long nominal_refresh_hz = 60;
constexpr long long nanoseconds = 1000000000;
long long next_refresh = 0;

long long monotonic_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * nanoseconds + t.tv_nsec;
}

// Sleeps until the next nominal refresh; a swap that comes late waits for
// the one after, as it would with a real vertical retrace.
void wait_for_refresh() {
    constexpr long long period = nanoseconds / nominal_refresh_hz;
    long long now = monotonic_now();
    if (next_refresh <= now) next_refresh += ((now - next_refresh) / period + 1) * period;
    timespec until{static_cast<time_t>(next_refresh / nanoseconds), static_cast<long>(next_refresh % nanoseconds)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

int display_refresh_rate() {
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    return mode.refresh_rate;
}

// The words of gl.h (red in bits 0-7, blue in 16-23) into the window's
// image; the usual X visual wants red and blue the other way round.
void copy_to_surface(const raster_view& v, SDL_Surface* surface) {
    int rows = std::min(v.height, surface->h), columns = std::min(v.width, surface->w);
    Uint32 format = surface->format->format;
    if (format != SDL_PIXELFORMAT_RGB888 && format != SDL_PIXELFORMAT_BGR888) {
        if (SDL_ConvertPixels(columns, rows, SDL_PIXELFORMAT_BGR888, v.pixels, v.width * static_cast<int>(sizeof(std::uint32_t)),
                              format, surface->pixels, surface->pitch) != 0) {
            printf("Couldn't show the window: %s\n", SDL_GetError());
            fflush(stdout);
            exit(1);
        }
        return;
    }
    for (int y = 0; y < rows; y++) {
        const std::uint32_t* from = v.pixels + static_cast<size_t>(y) * v.width;
        auto* to = reinterpret_cast<std::uint32_t*>(static_cast<char*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch);
        if (format == SDL_PIXELFORMAT_BGR888) {
            std::memcpy(to, from, sizeof(std::uint32_t) * columns);
            continue;
        }
        for (int x = 0; x < columns; x++) {
            std::uint32_t w = from[x];
            to[x] = (w & 0xff00) | (w >> 16 & 0xff) | (w & 0xff) << 16;
        }
    }
}

// Libraries write to standard error while SDL starts its video and makes the
// window; what they say waits in a file until SDL is done, so that it can
// follow what the program printed on lines of its own, without the
// messages that do not matter.
struct held_stderr {
    FILE* file = nullptr;
    int saved = -1;
} held;

void hold_stderr() {
    fflush(stdout);
    fflush(stderr);
    held.file = tmpfile();
    if (!held.file) return;
    held.saved = dup(2);
    if (held.saved < 0 || dup2(fileno(held.file), 2) < 0) {
        if (held.saved >= 0) close(held.saved);
        held.saved = -1;
        fclose(held.file);
        held.file = nullptr;
    }
}

// libwayland's complaint when SDL tries a Wayland display first: without
// XDG_RUNTIME_DIR there is no Wayland display to find, and the window is
// opened on X or refused with its own reason.
bool harmless(const std::string& line) { return line.find("XDG_RUNTIME_DIR is invalid or not set") != std::string::npos; }

void release_stderr() {
    if (!held.file) return;
    fflush(stderr);
    dup2(held.saved, 2);
    close(held.saved);
    rewind(held.file);
    std::string line;
    for (int c; (c = fgetc(held.file)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && !harmless(line)) fprintf(stderr, "%s\n", line.c_str());
        line.clear();
    }
    if (!line.empty() && !harmless(line)) fprintf(stderr, "%s\n", line.c_str());
    fclose(held.file);
    held = {};
}

[[noreturn]] void cannot_open(const char* title, const std::string& reason) {
    release_stderr();
    printf("Couldn't open the window \"%s\": %s\n", title, reason.c_str());
    fflush(stdout);
    exit(1);
}

// SDL's own log, on a line of its own after what the program printed.
void log_line(void*, int, SDL_LogPriority, const char* message) {
    fflush(stdout);
    fprintf(stderr, "SDL: %s\n", message);
}

// Why the X display named by DISPLAY cannot be used, asked of the X
// server directly: SDL only says that no video device was found.
std::string x_display_reason(const char* name) {
    int screen = 0;
    errno = 0;
    xcb_connection_t* connection = xcb_connect(name, &screen);
    int error = errno;
    int refused = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    switch (refused) {
    case 0: return std::string("SDL could not use it: ") + SDL_GetError();
    case XCB_CONN_CLOSED_PARSE_ERR: return "not a display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the X server there has no such screen";
    case XCB_CONN_ERROR:
        if (error != 0) return std::string("no X server accepted the connection: ") + strerror(error);
        return "the X server refused the connection";
    default: return "the X server closed the connection";
    }
}

std::string no_display_reason() {
    const char* name = getenv("DISPLAY");
    if (!name || !*name) return "no display (DISPLAY is not set; on a machine without a screen use xvfb-run)";
    return std::string("no display (cannot open DISPLAY \"") + name + "\": " + x_display_reason(name) +
           "; on a machine without a screen use xvfb-run)";
}

// Page faults in the middle of a run cost refreshes, so the process stays
// in memory where it may. Locking future mappings too is only safe when
// the locked-memory limit cannot make a later allocation fail.
void lock_memory() {
#ifndef SHADOW_MEMORY
    rlimit limit;
    bool unlimited = getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
    // CAP_IPC_LOCK (bit 14 of the effective set) lifts the limit.
    std::ifstream status("/proc/self/status");
    for (std::string line; !unlimited && std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0) unlimited = std::stoull(line.substr(7), nullptr, 16) >> 14 & 1;
    // Not permitted, or more than the limit allows: the run goes on unlocked.
    mlockall(unlimited ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT);
#endif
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

void (*close_hook)() = nullptr;

unsigned short device_of_key(SDL_Keycode key) {
    switch (key) {
    case SDLK_ESCAPE: return ESCKEY;
    case SDLK_F1: return F1KEY;
    case SDLK_F2: return F2KEY;
    default:
        // Letters and digits: SDL's key codes are their lower-case characters.
        if ((key >= SDLK_0 && key <= SDLK_9) || (key >= SDLK_a && key <= SDLK_z)) return key_device(static_cast<char>(key));
        return 0;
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
        case SDL_QUIT:
            if (close_hook) close_hook();
            exit(0);
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (e.key.repeat) break;
            if (unsigned short d = device_of_key(e.key.keysym.sym)) queue_event(d, e.type == SDL_KEYDOWN);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (unsigned short d = button_device(e.button.button)) queue_event(d, e.type == SDL_MOUSEBUTTONDOWN);
            break;
        default: break;
        }
    }
}

// Other work on the machine must not delay a swap: while frames are being
// swapped the process runs at the lowest nice value it may take (below 0
// needs privilege), and its sleeps end when asked, not up to 50 us later.
// Between swaps it goes back to the nice value it had, since the run loop
// polls the queue without sleeping while paused and would take the
// processor from the X server. A real-time policy would wake it sooner
// still, but would starve the X server in that loop altogether.
int usual_nice = 0;
int presenting_nice = 0;
bool presenting = false;
bool swapped_since_poll = false;

void find_presenting_nice() {
    prctl(PR_SET_TIMERSLACK, 1UL);
    errno = 0;
    usual_nice = getpriority(PRIO_PROCESS, 0);
    if (errno != 0) usual_nice = 0;
    presenting_nice = usual_nice;
    for (int nice = -20; nice < usual_nice; nice++)
        if (setpriority(PRIO_PROCESS, 0, nice) == 0) {
            presenting_nice = nice;
            presenting = true;
            return;
        }
}

void set_presenting(bool on) {
    if (on == presenting || presenting_nice == usual_nice) return;
    if (setpriority(PRIO_PROCESS, 0, on ? presenting_nice : usual_nice) == 0) presenting = on;
}

}  // namespace

long winopen(const char* title) {
    // Ctrl-C at the console keeps ending the process at once.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_LogSetOutputFunction(log_line, nullptr);
    hold_stderr();
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || shows_nothing(SDL_GetCurrentVideoDriver())) cannot_open(title, no_display_reason());

    window_request r = raster_request();
    int screens = SDL_GetNumVideoDisplays();
    if (r.screen < 0 || r.screen >= screens) {
        char reason[128];
        snprintf(reason, sizeof reason, "there is no screen %d: the display has %d (0 to %d)", r.screen, screens,
                 screens - 1);
        cannot_open(title, reason);
    }
    SDL_Rect screen;
    if (SDL_GetDisplayBounds(r.screen, &screen) != 0) cannot_open(title, SDL_GetError());
    int w = static_cast<int>(r.width), h = static_cast<int>(r.height);
    // Without a position asked for, the window is centred on its screen.
    long left = r.placed ? r.x : (screen.w - w) / 2, bottom = r.placed ? r.y : (screen.h - h) / 2;
    std::string warning = off_screen_warning(title, r.screen, screen.w, screen.h, left, bottom, w, h);
    // SDL counts from the top of the screen, the request from the bottom.
    int x = screen.x + static_cast<int>(left), y = screen.y + screen.h - static_cast<int>(bottom) - h;
    window = SDL_CreateWindow(title, x, y, w, h, SDL_WINDOW_SHOWN);
    if (!window) cannot_open(title, SDL_GetError());
    // Separate X screens all start at (0, 0), and SDL opens a window on the
    // first screen that holds its position.
    SDL_Point centre{x + w / 2, y + h / 2};
    int shown_on = SDL_GetWindowDisplayIndex(window);
    if (SDL_PointInRect(&centre, &screen) && shown_on != r.screen) {
        char reason[160];
        snprintf(reason, sizeof reason, "screen %d lies where screen %d does, and SDL opens windows only on screen %d",
                 r.screen, shown_on, shown_on);
        cannot_open(title, reason);
    }
    if (display_refresh_rate() <= 0) {
        // The X image itself, not SDL's default of a renderer behind it.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (!SDL_GetWindowSurface(window)) cannot_open(title, SDL_GetError());
        to_window_image = true;
        next_refresh = monotonic_now();
    } else {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
        if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
        if (!renderer) cannot_open(title, SDL_GetError());
        // Bits 0-7 red, 8-15 green, 16-23 blue, the top byte unused: the
        // words of gl.h as they are, so a swap is one copy.
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_BGR888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!texture) cannot_open(title, SDL_GetError());
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    }
    release_stderr();
    if (!warning.empty()) fprintf(stderr, "%s\n", warning.c_str());
    SDL_StopTextInput();
    raster_open(w, h);
    lock_memory();
    find_presenting_nice();
    wait_until_shown();
    return 1;
}

void swapbuffers() {
    set_presenting(true);
    swapped_since_poll = true;
    raster_swap();
    raster_view v = raster_front();
    if (to_window_image) {
        // SDL makes the image anew when the window's size has changed.
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (surface) copy_to_surface(v, surface);
        wait_for_refresh();
        if (surface) SDL_UpdateWindowSurface(window);
        return;
    }
    SDL_UpdateTexture(texture, nullptr, v.pixels, v.width * static_cast<int>(sizeof(std::uint32_t)));
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

long qtest() {
    // Polled twice without a swap between: the run is not presenting.
    if (!swapped_since_poll) set_presenting(false);
    swapped_since_poll = false;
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

long long read_monotonic_clock() { return monotonic_now(); }

// Short polls of standard input and the other descriptors with the
// window's events taken in between: the window stays responsive and the
// processor idle.
int wait_for_events(int timeout_ms, bool console, const int* descriptors, int count) {
    constexpr int slice_ms = 5;
    constexpr int most_watched = 32;
    long long until = monotonic_now() + static_cast<long long>(timeout_ms) * 1000000;
    pollfd watched[1 + most_watched];
    int watching = 1 + std::min(count, most_watched);
    for (;;) {
        pump();
        if (queue_waiting()) return 0;
        // Without the console, a negative descriptor: poll skips it.
        watched[0] = {console ? STDIN_FILENO : -1, POLLIN, 0};
        for (int k = 1; k < watching; k++) watched[k] = {descriptors[k - 1], POLLIN, 0};
        long long left_ms = (until - monotonic_now() + 999999) / 1000000;
        int ready = poll(watched, static_cast<nfds_t>(watching), static_cast<int>(std::max(0LL, std::min<long long>(slice_ms, left_ms))));
        // Readable, at its end or broken: a read will not block.
        if (ready > 0) {
            int which = watched[0].revents ? console_ready : 0;
            for (int k = 1; k < watching; k++)
                if (watched[k].revents) which |= descriptor_ready;
            return which;
        }
        if (ready < 0 && errno != EINTR) return console ? console_ready : descriptor_ready;
        if (monotonic_now() >= until) return 0;
    }
}

int wait_for_input(int timeout_ms, bool console) { return wait_for_events(timeout_ms, console, nullptr, 0); }

void on_window_close(void (*hook)()) { close_hook = hook; }
