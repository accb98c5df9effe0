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
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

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
// Where the picture lies in the window: all of it, or centred on black
// when the window covers the screen.
SDL_Rect picture_place{0, 0, 0, 0};
bool covers_screen = false;
// The screen the window is on, for a scaled picture's place.
SDL_Rect screen_bounds{0, 0, 0, 0};
int shown_on_screen = 0;
// The window image last cleared around the picture.
SDL_Surface* cleared_surface = nullptr;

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
// image at the picture's place, mirrored as asked; the usual X visual wants
// red and blue the other way round. The mirror costs nothing here: the
// copy reads each word once either way.
void copy_to_surface(const raster_view& v, SDL_Surface* surface) {
    if (covers_screen && surface != cleared_surface) {
        SDL_FillRect(surface, nullptr, 0);
        cleared_surface = surface;
    }
    // The part of the picture that falls on the image.
    int left = std::max(0, -picture_place.x), top = std::max(0, -picture_place.y);
    int columns = std::min(v.width, surface->w - picture_place.x) - left;
    int rows = std::min(v.height, surface->h - picture_place.y) - top;
    if (columns <= 0 || rows <= 0) return;
    Uint32 format = surface->format->format;
    if (format != SDL_PIXELFORMAT_RGB888 && format != SDL_PIXELFORMAT_BGR888) {
        // Rare visuals: SDL converts, mirrored through a copy of our own.
        static std::vector<std::uint32_t> shown;
        shown.resize(static_cast<size_t>(columns) * rows);
        for (int y = 0; y < rows; y++) {
            int from_y = v.flip_y ? v.height - 1 - (top + y) : top + y;
            for (int x = 0; x < columns; x++) {
                int from_x = v.flip_x ? v.width - 1 - (left + x) : left + x;
                shown[static_cast<size_t>(y) * columns + x] = v.pixels[static_cast<size_t>(from_y) * v.width + from_x];
            }
        }
        char* to = static_cast<char*>(surface->pixels) + static_cast<size_t>(picture_place.y + top) * surface->pitch +
                   static_cast<size_t>(picture_place.x + left) * surface->format->BytesPerPixel;
        if (SDL_ConvertPixels(columns, rows, SDL_PIXELFORMAT_BGR888, shown.data(), columns * static_cast<int>(sizeof(std::uint32_t)),
                              format, to, surface->pitch) != 0) {
            printf("Couldn't show the window: %s\n", SDL_GetError());
            fflush(stdout);
            exit(1);
        }
        return;
    }
    for (int y = 0; y < rows; y++) {
        int from_y = v.flip_y ? v.height - 1 - (top + y) : top + y;
        const std::uint32_t* from = v.pixels + static_cast<size_t>(from_y) * v.width;
        auto* to = reinterpret_cast<std::uint32_t*>(static_cast<char*>(surface->pixels) +
                                                    static_cast<size_t>(picture_place.y + top + y) * surface->pitch) +
                   picture_place.x + left;
        if (v.flip_x) {
            const std::uint32_t* end = from + v.width - 1 - left;
            if (format == SDL_PIXELFORMAT_BGR888) {
                for (int x = 0; x < columns; x++) to[x] = end[-x];
            } else {
                for (int x = 0; x < columns; x++) {
                    std::uint32_t w = end[-x];
                    to[x] = (w & 0xff00) | (w >> 16 & 0xff) | (w & 0xff) << 16;
                }
            }
            continue;
        }
        from += left;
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

// The picture scaled (picture_scale) or with a corner patch: each row made
// by the raster's own rule, already mirrored, into the image; red and blue
// swapped where the visual wants.
void copy_shown_to_surface(SDL_Surface* surface) {
    if (covers_screen && surface != cleared_surface) {
        SDL_FillRect(surface, nullptr, 0);
        cleared_surface = surface;
    }
    shown_picture s = raster_shown();
    static std::vector<std::uint32_t> row;
    row.resize(static_cast<size_t>(s.width));
    int left = std::max(0, -picture_place.x), top = std::max(0, -picture_place.y);
    int columns = std::min(s.width, surface->w - picture_place.x) - left;
    int rows = std::min(s.height, surface->h - picture_place.y) - top;
    Uint32 format = surface->format->format;
    for (int y = 0; columns > 0 && y < rows; y++) {
        raster_shown_row(s.height - 1 - (top + y), row.data());
        char* to = static_cast<char*>(surface->pixels) + static_cast<size_t>(picture_place.y + top + y) * surface->pitch +
                   static_cast<size_t>(picture_place.x + left) * surface->format->BytesPerPixel;
        if (format == SDL_PIXELFORMAT_BGR888) {
            std::memcpy(to, row.data() + left, sizeof(std::uint32_t) * columns);
        } else if (format == SDL_PIXELFORMAT_RGB888) {
            auto* words = reinterpret_cast<std::uint32_t*>(to);
            for (int x = 0; x < columns; x++) {
                std::uint32_t w = row[left + x];
                words[x] = (w & 0xff00) | (w >> 16 & 0xff) | (w & 0xff) << 16;
            }
        } else if (SDL_ConvertPixels(columns, 1, SDL_PIXELFORMAT_BGR888, row.data() + left,
                                     columns * static_cast<int>(sizeof(std::uint32_t)), format, to, surface->pitch) != 0) {
            printf("Couldn't show the window: %s\n", SDL_GetError());
            fflush(stdout);
            exit(1);
        }
    }
    patch_box box;
    if (raster_patch(surface->w, surface->h, box)) {
        SDL_Rect r{box.left, box.top, box.side, box.side};
        SDL_FillRect(surface, &r, SDL_MapRGB(surface->format, box.word & 0xff, box.word >> 8 & 0xff, box.word >> 16 & 0xff));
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

// Whether anything listens on the socket of a display on this machine
// (":N", "unix:N"): 0 when it takes a connection, else the connect's
// errno; -1 for a display elsewhere, which cannot be told this way.
int local_listener(const char* name) {
    std::string n = name;
    size_t colon = n.rfind(':');
    if (colon == std::string::npos || (colon != 0 && n.compare(0, colon, "unix") != 0)) return -1;
    int number = atoi(n.c_str() + colon + 1);
    std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    int error = ENOENT;
    // The abstract socket first, as X clients on Linux try it, then the file.
    for (bool abstract : {true, false}) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return errno;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
        int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length);
        error = connected == 0 ? 0 : errno;
        close(fd);
        if (error == 0 || error == EAGAIN) return error;
    }
    return error;
}

// Why the X display named by DISPLAY cannot be used, asked of the X
// server directly: SDL only says that no video device was found. `sdl`:
// SDL's own reason, read when its call failed.
std::string x_display_reason(const char* name, const std::string& sdl) {
    int screen = 0;
    errno = 0;
    xcb_connection_t* connection = xcb_connect(name, &screen);
    int error = errno;
    int refused = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    // SDL's own reason beside the X server's.
    std::string also = sdl.empty() ? "" : " (SDL: " + sdl + ")";
    switch (refused) {
    case 0: return "SDL could not use it: " + sdl;
    case XCB_CONN_CLOSED_PARSE_ERR: return "not a display name" + also;
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the X server there has no such screen" + also;
    case XCB_CONN_ERROR: {
        // xcb leaves errno as its last attempt did, which says nothing of a
        // server that took the connection and then refused the client; on
        // this machine the socket itself says whether a server listens.
        int listener = local_listener(name);
        if (listener == 0 || listener == EAGAIN) return "the X server refused the connection" + also;
        if (error == 0 && listener > 0) error = listener;
        if (error != 0) return std::string("no X server accepted the connection: ") + strerror(error) + also;
        return "the X server refused the connection" + also;
    }
    default: return "the X server closed the connection" + also;
    }
}

std::string no_display_reason(const std::string& sdl) {
    const char* name = getenv("DISPLAY");
    if (!name || !*name) return "no display (DISPLAY is not set; on a machine without a screen use xvfb-run)";
    return std::string("no display (cannot open DISPLAY \"") + name + "\": " + x_display_reason(name, sdl) +
           "; on a machine without a screen use xvfb-run)";
}

// Whether the X server is there and may take a window a moment later: it
// answers now, or its socket takes connections (or is too busy to).
bool x_server_may_answer(const char* name) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(name, &screen);
    bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    int listener = local_listener(name);
    return answers || listener == 0 || listener == EAGAIN;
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

// SDL's reason for a video start that found no screen, read from the call
// that failed: its error text otherwise still holds whatever an earlier
// call left there (the KMS/DRM driver's "devindex (-2) must not be
// negative" when SDL tried its drivers in turn and fell back to one that
// shows nothing, having been refused by the X server a moment before).
std::string video_start_failure() {
    SDL_ClearError();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return SDL_GetError();
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!shows_nothing(driver)) return "";
    // Only a driver that shows nothing would start: ask the X driver itself
    // why not.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    std::string fallback = std::string("only the \"") + (driver ? driver : "?") + "\" driver, which shows nothing, started";
    const char* display = getenv("DISPLAY");
    if (!display || !*display) return fallback;
    SDL_ClearError();
    if (SDL_VideoInit("x11") == 0) {
        SDL_VideoQuit();
        return fallback + "; the x11 driver started when asked again";
    }
    std::string x11 = SDL_GetError();
    SDL_VideoQuit();
    return fallback + "; the x11 driver: " + (x11.empty() ? "no reason given" : x11);
}

// Starts SDL's video on a driver that shows something, or ends the process
// with the reason. An X server that answers after a refusal was busy for a
// moment: one more try, after a pause.
void start_video(const char* title) {
    std::string failure = video_start_failure();
    if (failure.empty()) return;
    SDL_Quit();
    const char* display = getenv("DISPLAY");
    if (display && *display && x_server_may_answer(display)) {
        release_stderr();
        fflush(stdout);
        fprintf(stderr, "%s: the display \"%s\" refused the window (%s); trying once more\n",
                program_invocation_short_name, display, failure.c_str());
        hold_stderr();
        SDL_Delay(200);
        std::string again = video_start_failure();
        if (again.empty()) return;
        failure = again;
        SDL_Quit();
    }
    cannot_open(title, no_display_reason(failure));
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
// Between swaps it goes back to the nice value it had. Asked for, and where
// the system permits it, swapping runs under the real-time policy instead,
// which wakes it sooner still; never while paused, so that nothing of ours
// at that priority can keep the X server or the console from the processor.
int usual_nice = 0;
int presenting_nice = 0;
bool presenting = false;
bool swapped_since_poll = false;
// Set by wait_for_input: a poll after it follows a wait, not a spin.
bool waited_since_poll = false;
// A moderate real-time priority: above every ordinary process, below the
// kernel's own threads and whatever an administrator has raised.
constexpr int presenting_priority = 20;
bool realtime_wanted = false;
bool realtime_refused = false;

// The real-time policy for swapping, or the ordinary one; a refusal is
// said once, with the one command that permits it.
void set_realtime(bool on) {
    if (!realtime_wanted || realtime_refused) return;
    sched_param p{};
    p.sched_priority = on ? presenting_priority : 0;
    if (sched_setscheduler(0, on ? SCHED_FIFO | SCHED_RESET_ON_FORK : SCHED_OTHER, &p) == 0) return;
    realtime_refused = true;
    fflush(stdout);
    fprintf(stderr,
            "%s: real-time priority (SCHED_FIFO %d) refused: %s; swapping runs at the usual priority. To permit "
            "it: sudo adduser %s vexdrift (the vexdrift package's group), then log in again\n",
            program_invocation_short_name, presenting_priority, strerror(errno),
            getenv("USER") && *getenv("USER") ? getenv("USER") : "$USER");
}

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
            set_realtime(true);
            return;
        }
}

void set_presenting(bool on) {
    if (on == presenting) return;
    set_realtime(on);
    if (presenting_nice == usual_nice) {
        presenting = on;
        return;
    }
    if (setpriority(PRIO_PROCESS, 0, on ? presenting_nice : usual_nice) == 0) presenting = on;
}

}  // namespace

long winopen(const char* title) {
    // Ctrl-C at the console keeps ending the process at once.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_LogSetOutputFunction(log_line, nullptr);
    hold_stderr();
    start_video(title);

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
    picture_place = {0, 0, w, h};
    if (r.fullscreen) {
        // The whole screen, the picture centred at its own scale; the
        // compositor (where there is one) is asked to stand aside.
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "1");
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        warning.clear();
        covers_screen = true;
        picture_place = {(screen.w - w) / 2, (screen.h - h) / 2, w, h};
        window = SDL_CreateWindow(title, screen.x, screen.y, screen.w, screen.h,
                                  SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP);
        x = screen.x;
        y = screen.y;
        w = screen.w;
        h = screen.h;
    } else {
        window = SDL_CreateWindow(title, x, y, w, h, SDL_WINDOW_SHOWN);
    }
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
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_BGR888, SDL_TEXTUREACCESS_STREAMING, picture_place.w,
                                    picture_place.h);
        if (!texture) cannot_open(title, SDL_GetError());
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    }
    release_stderr();
    if (!warning.empty()) fprintf(stderr, "%s\n", warning.c_str());
    SDL_StopTextInput();
    raster_open(picture_place.w, picture_place.h);
    screen_bounds = screen;
    shown_on_screen = r.screen;
    lock_memory();
    realtime_wanted = r.realtime;
    find_presenting_nice();
    wait_until_shown();
    return 1;
}

namespace {

// A picture_scale since the last swap: the window (or the picture's place
// on the screen) and the texture take the scaled size.
void follow_scale(const shown_picture& s) {
    if (covers_screen) {
        picture_place = {(screen_bounds.w - s.width) / 2, (screen_bounds.h - s.height) / 2, s.width, s.height};
        cleared_surface = nullptr;
    } else {
        picture_place = {0, 0, s.width, s.height};
        SDL_SetWindowSize(window, s.width, s.height);
        SDL_SetWindowPosition(window, static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(shown_on_screen)),
                              static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(shown_on_screen)));
    }
    if (texture) {
        SDL_DestroyTexture(texture);
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_BGR888, SDL_TEXTUREACCESS_STREAMING, s.width, s.height);
        if (!texture) {
            printf("Couldn't show the window: %s\n", SDL_GetError());
            fflush(stdout);
            exit(1);
        }
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    }
}

// The scaled or patched picture through the renderer: the rows into the
// texture, the patch as a rectangle of the window.
void render_shown() {
    shown_picture s = raster_shown();
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
        for (int y = 0; y < s.height; y++)
            raster_shown_row(s.height - 1 - y,
                             reinterpret_cast<std::uint32_t*>(static_cast<char*>(pixels) + static_cast<size_t>(y) * pitch));
        SDL_UnlockTexture(texture);
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, covers_screen ? &picture_place : nullptr);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    patch_box box;
    if (raster_patch(w, h, box)) {
        SDL_SetRenderDrawColor(renderer, box.word & 0xff, box.word >> 8 & 0xff, box.word >> 16 & 0xff, 255);
        SDL_Rect r{box.left, box.top, box.side, box.side};
        SDL_RenderFillRect(renderer, &r);
    }
    SDL_RenderPresent(renderer);
}

}  // namespace

void swapbuffers() {
    set_presenting(true);
    swapped_since_poll = true;
    raster_swap();
    shown_picture s = raster_shown();
    if (s.width != picture_place.w || s.height != picture_place.h) follow_scale(s);
    patch_box unused;
    if (s.factor != 1 || raster_patch(1, 1, unused)) {
        if (to_window_image) {
            SDL_Surface* surface = SDL_GetWindowSurface(window);
            if (surface) copy_shown_to_surface(surface);
            wait_for_refresh();
            if (surface) SDL_UpdateWindowSurface(window);
        } else {
            render_shown();
        }
        return;
    }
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
    if (!covers_screen && !v.flip_x && !v.flip_y) {
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    } else {
        // Black around the picture; the mirror is the renderer's own flip.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        int flip = (v.flip_x ? SDL_FLIP_HORIZONTAL : 0) | (v.flip_y ? SDL_FLIP_VERTICAL : 0);
        SDL_RenderCopyEx(renderer, texture, nullptr, covers_screen ? &picture_place : nullptr, 0, nullptr,
                         static_cast<SDL_RendererFlip>(flip));
    }
    SDL_RenderPresent(renderer);
}

// The longest a poll while paused waits for an event.
constexpr int paused_wait_ms = 50;

long qtest() {
    // Polled twice without a swap between: the run is not presenting, and
    // the poll waits for an event (briefly) instead of spinning: a key or
    // the close button ends the wait the moment it arrives.
    bool idle = !swapped_since_poll;
    if (idle) set_presenting(false);
    bool spinning = idle && !waited_since_poll;
    swapped_since_poll = false;
    waited_since_poll = false;
    pump();
    if (spinning && !queue_waiting()) {
        SDL_WaitEventTimeout(nullptr, paused_wait_ms);
        pump();
    }
    return queue_waiting() ? 1 : 0;
}

void getscreensize(long* width, long* height) {
    SDL_Rect bounds{0, 0, 0, 0};
    int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) bounds = {0, 0, 0, 0};
    *width = bounds.w;
    *height = bounds.h;
}

int display_is_nested() {
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* wayland = getenv("WAYLAND_DISPLAY");
    const char* session = getenv("XDG_SESSION_TYPE");
    bool wayland_session = (wayland && *wayland) || (session && strcmp(session, "wayland") == 0);
    return driver && SDL_strcasecmp(driver, "x11") == 0 && wayland_session ? 1 : 0;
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
    waited_since_poll = true;
    long long until = monotonic_now() + static_cast<long long>(timeout_ms) * 1000000;
    pollfd watched[1 + most_watched];
    int watching = 1 + std::min(count, most_watched);
    for (;;) {
        pump();
        if (queue_waiting()) return 0;
        // Without the console, a negative descriptor: poll skips it.
        watched[0] = {console ? STDIN_FILENO : -1, POLLIN, 0};
        for (int k = 1; k < watching; k++) watched[k] = {descriptors[k - 1], POLLIN, 0};
        // A timeout of 0 only looks.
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
