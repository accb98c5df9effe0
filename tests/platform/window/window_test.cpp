// vexdrift 0 from start to Escape in its own Xvfb: the waiting screen, a
// movie frame compared with the bytes of the dataset the program cached,
// pause, resume and quit from the keyboard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "bids_dataset.h"
#include "child.h"
#include "evdev_records.h"
#include "external_programs.h"
#include "gl.h"

namespace {

constexpr int screen_width = 1280, screen_height = 1024;
constexpr int window_width = 660, window_height = 505;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Polls `done` every 50 ms until it holds or `seconds` have passed.
bool wait_for(double seconds, const std::function<bool()>& done) {
    for (double end = now() + seconds;;) {
        if (done()) return true;
        if (now() > end) return false;
        usleep(50000);
    }
}

// A child process with pipes to its standard input and output; killed when
// the object goes if it is still running.
struct process {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string output;
    bool ended = false;
    int wstatus = 0;

    // The pipe takes standard output, or descriptor extra_fd instead, and
    // standard error too when asked: interleaved as a console shows them.
    process(const std::vector<std::string>& argv, const std::string& cwd, int extra_fd = -1, bool with_stderr = false) {
        int to[2], from[2];
        if (pipe(to) || pipe(from)) throw std::runtime_error("pipe failed");
        pid = fork();
        if (pid == 0) {
            dup2(to[0], 0);
            dup2(from[1], extra_fd >= 0 ? extra_fd : 1);
            if (with_stderr) dup2(from[1], 2);
            if (extra_fd >= 0) dup2(open("/dev/null", O_WRONLY), 1);
            for (int fd : {to[0], to[1], from[0], from[1]})
                if (fd != extra_fd) close(fd);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        in = to[1];
        out = from[0];
    }
    ~process() {
        if (!finished()) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
        }
        close(in);
        close(out);
    }
    // Takes in whatever the process has written so far.
    void read_available() {
        pollfd p{out, POLLIN, 0};
        char buffer[4096];
        while (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
            ssize_t got = read(out, buffer, sizeof buffer);
            if (got <= 0) break;
            output.append(buffer, static_cast<size_t>(got));
        }
    }
    bool finished() {
        if (!ended && waitpid(pid, &wstatus, WNOHANG) == pid) ended = true;
        return ended;
    }
    void type(const std::string& text) { ASSERT_EQ(write(in, text.data(), text.size()), ssize_t(text.size())); }
};

std::string command_output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
    return text;
}

// The whole screen as RGB bytes, top row first.
std::string screenshot() { return command_output("import -silent -window root -depth 8 rgb:- 2>/dev/null"); }

// A window pixel of a screenshot as a grey level, or -1 when not grey; y is
// counted from the bottom of the window at screen (left, top).
struct window_image {
    std::string rgb;
    int left, top;
    int screen_columns = screen_width;
    int grey(int x, int y) const {
        size_t at = (static_cast<size_t>(top + window_height - 1 - y) * screen_columns + left + x) * 3;
        unsigned char r = rgb[at], g = rgb[at + 1], b = rgb[at + 2];
        return r == g && g == b ? r : -1;
    }
};

// How the picture reaches the eye: mirrored, and each grey level through a
// table; by default as it is.
struct picture_view {
    bool flip_x = false, flip_y = false;
    std::vector<int> levels;  // empty: each level as it is
    int shown(int level) const { return levels.empty() ? level : levels[level]; }
    // The picture's pixel that the window shows at (x, y).
    int source_x(int x) const { return flip_x ? window_width - 1 - x : x; }
    int source_y(int y) const { return flip_y ? window_height - 1 - y : y; }
};

// Pixels of the window that differ from the waiting screen: a white
// fixation polygon (x 324..335, y 246..258) on black.
int waiting_screen_errors(const window_image& w, const picture_view& view = {}) {
    int wrong = 0;
    for (int y = 0; y < window_height; y++)
        for (int x = 0; x < window_width; x++) {
            int sx = view.source_x(x), sy = view.source_y(y);
            bool white = sx >= 324 && sx <= 335 && sy >= 246 && sy <= 258;
            wrong += w.grey(x, y) != view.shown(white ? 255 : 0);
        }
    return wrong;
}

// Pixels of the window that differ from frame `bytes` of a 250 x 250 movie
// shown 2 x 2 with its row 0 at the bottom and its lower-left pixel at
// window (80, 2), the fixation square black, and black around it.
int frame_errors(const window_image& w, const std::string& bytes, const picture_view& view = {},
                 bool (*left_out)(int x, int y) = nullptr) {
    int wrong = 0;
    for (int y = 0; y < window_height; y++)
        for (int x = 0; x < window_width; x++) {
            int sx = view.source_x(x), sy = view.source_y(y);
            if (left_out && left_out(sx, sy)) continue;
            int expected = 0;
            if (sx >= 80 && sx < 580 && sy >= 2 && sy < 502) {
                int i = (sx - 80) / 2, j = (sy - 2) / 2;
                bool square = i >= 122 && i <= 127 && j >= 122 && j <= 127;
                expected = square ? 0 : static_cast<unsigned char>(bytes[static_cast<size_t>(j) * 250 + i]);
            }
            wrong += w.grey(x, y) != view.shown(expected);
        }
    return wrong;
}

// Presses a key in the window, as the operator would.
void press(const std::string& window, const char* name) {
    command_output("timeout 10 xdotool windowfocus --sync " + window + " key " + name + " 2>&1");
}

// F2, then until two screenshots in a row agree: paused, the last frame
// stays. `take` refreshes the screenshot in `shot` and says whether it is whole.
bool pause_and_hold(const std::string& window, window_image& shot, const std::function<bool()>& take) {
    press(window, "F2");
    std::string before;
    return wait_for(20, [&] {
        before = shot.rgb;
        usleep(200000);
        return take() && shot.rgb == before;
    });
}

// Pixels that differ from the closest frame of the movies cached in `dir`,
// as shown through `view`.
int closest_frame_errors(const window_image& shot, const scratch_dir& dir, const picture_view& view = {},
                         bool (*left_out)(int x, int y) = nullptr) {
    int best = window_width * window_height;
    for (const char* movie : {"stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"})
        for (int k = 0; k < 32; k++) {
            std::string bytes = read_file(dir / movie + "/data" + std::to_string(k));
            if (bytes.size() != 62500u) return -1;
            best = std::min(best, frame_errors(shot, bytes, view, left_out));
        }
    return best;
}

// An X server of our own on a free display, stopped when the object goes;
// one X screen of each size given.
struct xvfb {
    std::unique_ptr<process> server;
    std::string display;
    explicit xvfb(const std::vector<std::string>& screens = {"1280x1024x24"}, const std::vector<std::string>& more = {}) {
        // Xvfb picks a free display itself and writes its number to fd 3.
        std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-nolisten", "tcp"};
        argv.insert(argv.end(), more.begin(), more.end());
        for (size_t i = 0; i < screens.size(); i++) argv.insert(argv.end(), {"-screen", std::to_string(i), screens[i]});
        server = std::make_unique<process>(argv, "", 3);
        wait_for(20, [&] {
            server->read_available();
            return server->output.find('\n') != std::string::npos || server->finished();
        });
        if (server->output.empty()) throw std::runtime_error("Xvfb did not start");
        display = ":" + std::to_string(std::stoi(server->output));
    }
};

// What the tests drive and watch a real window with: the X server, xdotool
// for keys and window lookup, ImageMagick's import for screenshots.
bool window_programs_present() { return programs_present({programs::xvfb, programs::xdotool, programs::import}); }

// vexdrift 0 started in a scratch directory on a display of its own, up to
// its prompt, with the identifier of its window.
struct WindowRun : testing::Test {
    std::unique_ptr<xvfb> x;
    scratch_dir dir;
    std::unique_ptr<process> program;
    std::string window;

    // The program and its arguments.
    virtual std::vector<std::string> command() const { return {VEXDRIFT_PROGRAM, "0"}; }

    void SetUp() override {
        if (!window_programs_present()) return;
        x = std::make_unique<xvfb>();
        setenv("DISPLAY", x->display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        program = std::make_unique<process>(command(), dir.path());
        ASSERT_TRUE(wait_for(180, [&] {
            program->read_available();
            return program->output.find("Type a number\n") != std::string::npos || program->finished();
        })) << program->output;
        ASSERT_FALSE(program->finished()) << program->output;
        window = command_output("timeout 20 xdotool search --sync --name '^quorvel$' | head -1");
        ASSERT_FALSE(window.empty());
        window.pop_back();
    }

    bool ended_with_status_0() {
        if (!wait_for(20, [&] { return program->finished(); })) return false;
        return WIFEXITED(program->wstatus) && WEXITSTATUS(program->wstatus) == 0;
    }
};

TEST_F(WindowRun, RunsAnExperimentThatTheKeyboardPausesResumesAndEnds) {
    // Placed as asked: from screen x 144, bottom edge at y 472 from the
    // bottom of the screen; no window manager moves it.
    std::string geometry = command_output("xdotool getwindowgeometry --shell " + window);
    int left = 144, top = screen_height - 472 - window_height;
    EXPECT_NE(geometry.find("X=" + std::to_string(left) + "\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Y=" + std::to_string(top) + "\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("WIDTH=660\nHEIGHT=505\n"), std::string::npos) << geometry;

    window_image shot{"", left, top};
    auto take = [&] {
        shot.rgb = screenshot();
        return shot.rgb.size() == static_cast<size_t>(screen_width) * screen_height * 3;
    };
    EXPECT_TRUE(wait_for(20, [&] { return take() && waiting_screen_errors(shot) == 0; }))
        << waiting_screen_errors(shot) << " pixels differ from the waiting screen";

    program->type("1\n");
    ASSERT_TRUE(wait_for(20, [&] { return take() && shot.grey(330, 252) == 0; })) << "the movie did not start";

    auto key = [&](const char* name) { press(window, name); };
    // Paused, the last frame stays: two screenshots in a row agree.
    ASSERT_TRUE(pause_and_hold(window, shot, take)) << "F2 did not pause";

    // The frame on show is one of the cached movies' frames, pixel for pixel.
    EXPECT_EQ(closest_frame_errors(shot, dir), 0) << "pixels differ from the closest cached frame";

    std::string paused = shot.rgb;
    key("F1");
    EXPECT_TRUE(wait_for(20, [&] { return take() && shot.rgb != paused; })) << "F1 did not resume";

    key("Escape");
    EXPECT_TRUE(ended_with_status_0()) << "Escape did not end the run with status 0";
}

// What a window manager sends when its close button is clicked.
void ask_to_close(const std::string& window) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(window);
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(display);
}

TEST_F(WindowRun, ClosingTheWindowEndsTheRunLikeEscape) {
    program->type("1\n");
    ask_to_close(window);
    EXPECT_TRUE(ended_with_status_0()) << "closing the window did not end the run with status 0";
}

// A logged run at its prompt, once the refresh check is done, reads the
// console's number with a blocking read: Ctrl-C there ends the program with
// the status of an interrupt, and the log says the run never started.
struct LoggedWindowRun : WindowRun {
    std::vector<std::string> command() const override { return {VEXDRIFT_PROGRAM, "--log", "run", "0"}; }
};

TEST_F(LoggedWindowRun, CtrlCAtThePromptEndsItBeforeTheStart) {
    if (!program) return;
    const std::string sidecar = dir / "run_events.json";
    ASSERT_TRUE(wait_for(20, [&] { return read_file(sidecar).find("\"RefreshCheck\"") != std::string::npos; }))
        << read_file(sidecar);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(program->pid, SIGINT);
    ASSERT_TRUE(wait_for(20, [&] { return program->finished(); })) << "Ctrl-C did not end the wait";
    ASSERT_TRUE(WIFEXITED(program->wstatus)) << "ended by signal " << WTERMSIG(program->wstatus);
    EXPECT_EQ(WEXITSTATUS(program->wstatus), 128 + SIGINT);
    EXPECT_NE(read_file(sidecar).find("\"RunEnd\": \"interrupted before the start\""), std::string::npos);
    EXPECT_EQ(read_file(dir / "run_events.tsv"), "onset\tduration\ttrial_type\tpass\tstim_file\n");
}

#ifdef VEXDRIFT2_PROGRAM
// vexdrift2 3: the contrast run without the cache.
struct Vexdrift2WindowRun : WindowRun {
    std::vector<std::string> command() const override { return {VEXDRIFT2_PROGRAM, "3"}; }
};

TEST_F(Vexdrift2WindowRun, PlaysTheContrastRunAndLeavesNothingOnDisk) {
    EXPECT_NE(program->output.find("Doing EXPERIMENT 3\n"), std::string::npos) << program->output;
    EXPECT_EQ(program->output.find("Generating stimulus [4]"), std::string::npos) << program->output;

    window_image shot{"", 144, screen_height - 472 - window_height};
    auto take = [&] {
        shot.rgb = screenshot();
        return shot.rgb.size() == static_cast<size_t>(screen_width) * screen_height * 3;
    };
    EXPECT_TRUE(wait_for(20, [&] { return take() && waiting_screen_errors(shot) == 0; }));
    program->type("1\n");
    // A movie frame: the fixation square black, texture inside the
    // aperture, black in the frame's corners outside it.
    ASSERT_TRUE(wait_for(20, [&] {
        return take() && shot.grey(330, 252) == 0 && shot.grey(330, 400) > 0 && shot.grey(82, 4) == 0;
    })) << "the movie did not start";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    command_output("timeout 10 xdotool windowfocus --sync " + window + " key Escape 2>&1");
    EXPECT_TRUE(ended_with_status_0()) << "Escape did not end the run with status 0";
}
#endif

// The fixation task: a target every 1.5 s. Screenshots of the running
// movie until one caught a target and one did not: with a target the
// window differs from the closest cached frame only inside the fixation
// polygon, which is full red; without one it does not differ at all.
struct FixationTaskWindowRun : WindowRun {
    std::vector<std::string> command() const override {
        return {VEXDRIFT_PROGRAM, "--fixation-task", "--fixation-task-interval", "1.5,1.5", "--seed", "1", "0"};
    }
};

// The fixation polygon of the waiting screen, where a target is drawn.
bool in_fixation_polygon(int x, int y) { return x >= 324 && x <= 335 && y >= 246 && y <= 258; }

TEST_F(FixationTaskWindowRun, ChangesOnlyTheFixationSquareDuringATarget) {
    window_image shot{"", 144, screen_height - 472 - window_height};
    auto take = [&] {
        shot.rgb = screenshot();
        return shot.rgb.size() == static_cast<size_t>(screen_width) * screen_height * 3;
    };
    auto red = [&](int x, int y) {
        size_t at = (static_cast<size_t>(shot.top + window_height - 1 - y) * shot.screen_columns + shot.left + x) * 3;
        return static_cast<unsigned char>(shot.rgb[at]) == 255 && shot.rgb[at + 1] == 0 && shot.rgb[at + 2] == 0;
    };
    program->type("1\n");
    ASSERT_TRUE(wait_for(20, [&] { return take() && shot.grey(330, 400) >= 0 && waiting_screen_errors(shot) > 0; }))
        << "the movie did not start";
    int with_target = 0, without = 0;
    wait_for(90, [&] {
        if (!take()) return false;
        if (red(330, 252)) {
            int not_red = 0;
            for (int y = 246; y <= 258; y++)
                for (int x = 324; x <= 335; x++) not_red += !red(x, y);
            EXPECT_EQ(not_red, 0) << "pixels of the fixation polygon are not red during a target";
            EXPECT_EQ(closest_frame_errors(shot, dir, {}, in_fixation_polygon), 0)
                << "pixels outside the fixation square differ from the closest cached frame during a target";
            with_target++;
        } else {
            EXPECT_EQ(closest_frame_errors(shot, dir), 0) << "pixels differ from the closest cached frame";
            without++;
        }
        return with_target >= 1 && without >= 1;
    });
    EXPECT_GE(with_target, 1) << "no screenshot caught a target";
    EXPECT_GE(without, 1);
    press(window, "Escape");
    EXPECT_TRUE(ended_with_status_0());
}

// At the scanner: the run waits for trigger keys typed into the window,
// starts on the third (two dummy volumes), and logs what it showed.
struct ScannerWindowRun : WindowRun {
    std::vector<std::string> command() const override {
        return {VEXDRIFT_PROGRAM, "--trigger", "5", "--skip", "2", "--log", "run", "0"};
    }
};

TEST_F(ScannerWindowRun, StartsOnTheThirdTriggerAndLogsTheRunUntilEscape) {
    auto key = [&](const char* name) {
        command_output("timeout 10 xdotool windowfocus --sync " + window + " key " + name + " 2>&1");
    };
    window_image shot{"", 144, screen_height - 472 - window_height};
    auto take = [&] {
        shot.rgb = screenshot();
        return shot.rgb.size() == static_cast<size_t>(screen_width) * screen_height * 3;
    };
    // Two dummy volumes: still the waiting screen.
    key("5");
    key("5");
    usleep(300000);
    ASSERT_TRUE(take());
    EXPECT_EQ(waiting_screen_errors(shot), 0) << "the run started before its trigger";
    key("5");
    ASSERT_TRUE(wait_for(20, [&] { return take() && shot.grey(330, 252) == 0; })) << "the trigger did not start the run";

    // The first block's row is written when B begins, 30 s in.
    std::string events;
    ASSERT_TRUE(wait_for(45, [&] {
        events = read_file(dir / "run_events.tsv");
        return events.find("\tA\t1\t") != std::string::npos;
    })) << events;
    key("Escape");
    ASSERT_TRUE(ended_with_status_0());
    program->read_available();
    EXPECT_EQ(program->output.substr(program->output.find("Type a number\n")), "Type a number\n");

    events = read_file(dir / "run_events.tsv");
    double a_onset = 0, a_duration = 0, b_onset = 0, b_duration = 0;
    char a_file[64] = "", b_file[64] = "";
    ASSERT_EQ(sscanf(events.c_str(), "onset\tduration\ttrial_type\tpass\tstim_file\n%lf\t%lf\tA\t1\t%63s\n%lf\t%lf\tB\t1\t%63s\n",
                     &a_onset, &a_duration, a_file, &b_onset, &b_duration, b_file),
              6)
        << events;
    // The whole-second clock: B begins 29 to 30 s in, give or take the
    // steps of a busy machine; B follows A at once.
    EXPECT_GT(a_onset, 0.0);
    EXPECT_LT(a_onset, 0.5);
    EXPECT_GE(a_onset + a_duration, 29.0);
    EXPECT_LE(a_onset + a_duration, 31.0);
    EXPECT_DOUBLE_EQ(b_onset, a_onset + a_duration);
    EXPECT_GT(b_duration, 0.0);
    EXPECT_STREQ(a_file, "stima-0-6-0-1.00-0-0/descriptor");
    EXPECT_STREQ(b_file, "stimb-0-6-0-1.00-0-0/descriptor");

    // The frame file: the two dummy volumes before the start, the starting
    // trigger at 0, then the swaps, each row whole.
    std::string frames = read_file(dir / "run_frames.tsv");
    std::vector<std::string> rows;
    for (size_t at = 0, end; (end = frames.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(frames.substr(at, end - at));
    ASSERT_GT(rows.size(), 5u);
    EXPECT_EQ(frames.back(), '\n');
    EXPECT_EQ(rows[0], "onset\tevent\tmovie\tframe\tinterval\tmissed");
    for (int k : {1, 2}) {
        EXPECT_EQ(rows[k][0], '-') << rows[k];
        EXPECT_NE(rows[k].find("\ttrigger\tn/a\tn/a\tn/a\tn/a"), std::string::npos) << rows[k];
    }
    EXPECT_EQ(rows[3], "0.000000\ttrigger\tn/a\tn/a\tn/a\tn/a");
    EXPECT_NE(rows[4].find("\tswap\tA\t1\tn/a\tn/a"), std::string::npos) << rows[4];
    EXPECT_NE(frames.find("\tswap\tB\t0\t"), std::string::npos);

    std::string sidecar = read_file(dir / "run_events.json");
    EXPECT_NE(sidecar.find("\"RunEnd\": \"escape\""), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("\"StimuliOrigin\": \"synthesised\""), std::string::npos) << sidecar;
}

// The trigger and button box read as an input device while another window
// has the focus: its pulses start the run, its buttons are logged.
struct InputDeviceWindowRun : WindowRun {
    std::vector<std::string> command() const override {
        return {VEXDRIFT_PROGRAM, "--input", dir / "box", "--trigger", "5", "--skip", "1", "--response-keys", "12",
                "--log", "run", "0"};
    }
    void SetUp() override {
        ASSERT_EQ(mkfifo((dir / "box").c_str(), 0600), 0);
        WindowRun::SetUp();
    }
};

// Records stamped now on the monotonic clock, as the kernel stamps them.
double monotonic_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

TEST_F(InputDeviceWindowRun, StartsOnTheBoxsPulsesWhileAnotherWindowHasTheFocus) {
    // Another window, with the keyboard's focus.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XMapWindow(display, other);
    XSync(display, False);
    ASSERT_TRUE(wait_for(10, [&] {
        XSetInputFocus(display, other, RevertToParent, CurrentTime);
        XSync(display, False);
        return command_output("xdotool getwindowfocus") == std::to_string(other) + "\n";
    })) << "the other window did not take the focus";

    int box = open((dir / "box").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(box, 0) << strerror(errno);
    // Writes a press stamped now and returns the stamp.
    auto send = [&](unsigned short code) {
        double at = monotonic_seconds();
        std::string bytes = evdev_press(at, code);
        EXPECT_EQ(write(box, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return at;
    };
    window_image shot{"", 144, screen_height - 472 - window_height};
    auto take = [&] {
        shot.rgb = screenshot();
        return shot.rgb.size() == static_cast<size_t>(screen_width) * screen_height * 3;
    };
    // The dummy volume leaves the waiting screen; the second starts the run.
    send(KEY_5);
    usleep(300000);
    ASSERT_TRUE(take());
    EXPECT_EQ(waiting_screen_errors(shot), 0) << "the run started on the dummy volume";
    double start = send(KEY_5);
    ASSERT_TRUE(wait_for(20, [&] { return take() && shot.grey(330, 252) == 0; })) << "the box did not start the run";
    usleep(200000);
    double first = send(KEY_1);
    usleep(300000);
    double second = send(KEY_2);
    send(KEY_5);
    usleep(300000);
    EXPECT_EQ(command_output("xdotool getwindowfocus"), std::to_string(other) + "\n");
    close(box);
    ask_to_close(window);
    ASSERT_TRUE(ended_with_status_0());
    XDestroyWindow(display, other);
    XCloseDisplay(display);

    std::string events = read_file(dir / "run_events.tsv");
    std::vector<std::string> rows;
    for (size_t at = 0, end; (end = events.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(events.substr(at, end - at));
    ASSERT_EQ(rows.size(), 4u) << events;
    EXPECT_EQ(rows[0], "onset\tduration\ttrial_type\tpass\tstim_file\tvalue\tresponse_time");
    EXPECT_NE(rows[1].find("\tA\t1\tstima-0-6-0-1.00-0-0/descriptor\tn/a\tn/a"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("\t0.000\tresponse\t1\tn/a\t1\tn/a"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("\t0.000\tresponse\t1\tn/a\t2\tn/a"), std::string::npos) << rows[3];
    // At the times the records were stamped, to the millisecond.
    EXPECT_NEAR(std::stod(rows[2]), first - start, 0.0011) << rows[2];
    EXPECT_NEAR(std::stod(rows[3]), second - start, 0.0011) << rows[3];
    std::string frames = read_file(dir / "run_frames.tsv");
    std::string source = "\tinput:" + (dir / "box");
    EXPECT_NE(frames.find("0.000000\ttrigger\tn/a\tn/a\tn/a\tn/a" + source + "\t5\n"), std::string::npos) << frames;
    EXPECT_NE(frames.find("\tresponse\tn/a\tn/a\tn/a\tn/a" + source + "\t2\n"), std::string::npos);
    std::string sidecar = read_file(dir / "run_events.json");
    EXPECT_NE(sidecar.find("\"RunEnd\": \"window closed\""), std::string::npos) << sidecar;

    bids_run data;
    lay_out_bids_run(data, events, sidecar);
    expect_bids_valid(data);
}

TEST(Window, WithoutADisplayItSaysWhatItTriedAndKeepsTheCache) {
    // No X server listens on display 987 (checked below).
    struct {
        const char* display;  // nullptr: DISPLAY not set
        std::string line_starts, line_ends;
    } cases[] = {
        {nullptr,
         "Couldn't open the window \"quorvel\": no display (DISPLAY is not set; on a machine without a screen use "
         "xvfb-run)\n",
         ""},
        {":987",
         "Couldn't open the window \"quorvel\": no display (cannot open DISPLAY \":987\": no X server accepted the "
         "connection: ",
         "; on a machine without a screen use xvfb-run)\n"},
    };
    struct stat s;
    ASSERT_NE(stat("/tmp/.X11-unix/X987", &s), 0) << "an X server listens on :987";
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    // Without it libwayland complains while SDL looks for a display.
    unsetenv("XDG_RUNTIME_DIR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "DISPLAY not set");
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        scratch_dir dir;
        std::string err;
        child_result r = run_program({VEXDRIFT_PROGRAM, "0"}, dir.path(), "", &err);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        EXPECT_EQ(last.rfind(c.line_starts, 0), 0u) << r.out;
        EXPECT_TRUE(last.size() >= c.line_starts.size() + c.line_ends.size() &&
                    last.compare(last.size() - c.line_ends.size(), std::string::npos, c.line_ends) == 0)
            << last;
        EXPECT_EQ(err, "");
        EXPECT_EQ(r.out.find("Type a number"), std::string::npos);
        EXPECT_EQ(stat((dir / "stima-0-6-0-1.00-0-0/descriptor").c_str(), &s), 0);
        EXPECT_EQ(stat((dir / "stimb-0-6-0-1.00-0-0/data31").c_str(), &s), 0);
    }
}

// A 1024 x 768 screen: the window keeps its place, its top 209 rows above
// the screen, and one warning says so, on a line of its own after the
// progress dots on a console that shows both outputs.
TEST(WindowScreen, WarnsOnceOnALineOfItsOwnWhenTheWindowDoesNotFit) {
    if (!window_programs_present()) return;
    xvfb x({"1024x768x24"});
    setenv("DISPLAY", x.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("XDG_RUNTIME_DIR");
    scratch_dir dir;
    process program({VEXDRIFT_PROGRAM, "0"}, dir.path(), -1, true);
    ASSERT_TRUE(wait_for(180, [&] {
        program.read_available();
        return program.output.find("Type a number\n") != std::string::npos || program.finished();
    })) << program.output;
    ASSERT_FALSE(program.finished()) << program.output;

    // The same start's standard output alone, up to the window: the
    // warning must come between it and the prompt and nowhere else.
    std::string alone;
    {
        scratch_dir other;
        unsetenv("DISPLAY");
        child_result r = run_program({VEXDRIFT_PROGRAM, "0"}, other.path());
        setenv("DISPLAY", x.display.c_str(), 1);
        size_t refusal = r.out.rfind("Couldn't open the window");
        ASSERT_NE(refusal, std::string::npos) << r.out;
        alone = r.out.substr(0, refusal);
    }
    EXPECT_EQ(program.output, alone +
                                  "Warning: the window \"quorvel\" (660 x 505 at 144, 472) does not fit on screen 0 "
                                  "(1024 x 768): the top 209 rows are cut off\n"
                                  "Type a number\n");

    std::string window = command_output("timeout 20 xdotool search --sync --name '^quorvel$' | head -1");
    ASSERT_FALSE(window.empty());
    std::string geometry = command_output("xdotool getwindowgeometry --shell " + window);
    EXPECT_NE(geometry.find("X=144\nY=-209\n"), std::string::npos) << geometry;
    // The fixation square shows at the top of the screen: window rows 246
    // to 258 from its bottom are screen rows 37 to 49 from the top.
    auto grey = [](const std::string& rgb, int column, int row) {
        size_t at = (static_cast<size_t>(row) * 1024 + column) * 3;
        return rgb[at] == rgb[at + 1] && rgb[at + 1] == rgb[at + 2] ? static_cast<unsigned char>(rgb[at]) : -1;
    };
    std::string rgb;
    EXPECT_TRUE(wait_for(20, [&] {
        rgb = screenshot();
        return rgb.size() == 1024u * 768 * 3 && grey(rgb, 468, 37) == 255 && grey(rgb, 479, 49) == 255 &&
               grey(rgb, 467, 37) == 0 && grey(rgb, 468, 36) == 0 && grey(rgb, 480, 49) == 0 && grey(rgb, 479, 50) == 0;
    })) << "the fixation square is not where the window's position puts it";
}

// The window asked for on a chosen screen of an X server with two: screen
// 0 opens, the others are refused with the reason and status 1.
TEST(WindowScreen, OpensOnlyOnAScreenThatItCanUse) {
    if (!programs_present({programs::xvfb})) return;
    xvfb x({"1280x1024x24", "1024x768x24"});
    setenv("DISPLAY", x.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    struct {
        int screen;
        const char* refusal;  // nullptr: the window opens
    } cases[] = {
        {0, nullptr},
        // Both X screens start at (0, 0); SDL would put the window on screen 0.
        {1, "screen 1 lies where screen 0 does, and SDL opens windows only on screen 0"},
        {2, "there is no screen 2: the display has 2 (0 to 1)"},
        {-1, "there is no screen -1: the display has 2 (0 to 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        child_result r = run_child([&] {
            select_screen(c.screen);
            prefposition(144, 802, 472, 976);
            prefsize(660, 505);
            winopen("quorvel");
        });
        if (!c.refusal) {
            EXPECT_TRUE(r.returned) << r.out;
            EXPECT_EQ(r.out, "");
            continue;
        }
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("Couldn't open the window \"quorvel\": ") + c.refusal + "\n");
    }
}

}  // namespace

namespace {

// Waits (up to 3 minutes: the first start synthesises) until the program
// prints its prompt or ends.
bool reaches_prompt(process& program) {
    return wait_for(180, [&] {
        program.read_available();
        return program.output.find("Type a number\n") != std::string::npos || program.finished();
    });
}

// The display options in a window of their own X server: where the picture
// goes, how it is flipped and what grey levels it shows, on the waiting
// screen and on a paused movie frame compared with the cached bytes.
struct display_case {
    const char* name;
    std::vector<std::string> options;  // "{dir}" stands for the run's directory
    int columns, rows;                 // the X screen
    bool fullscreen;
    picture_view view;
    bool logged;                       // with --log run: the refresh check's line and sidecar
};

std::vector<int> levels_of(int (*level)(int)) {
    std::vector<int> table;
    for (int i = 0; i < 256; i++) table.push_back(level(i));
    return table;
}

// A calibration with a raised black level.
int raised_black(int i) { return 20 + i * 235 / 255; }
int exponent_2_2(int i) { return static_cast<int>(std::lround(255.0 * std::pow(i / 255.0, 1 / 2.2))); }

void run_display_case(const display_case& c) {
    xvfb x({std::to_string(c.columns) + "x" + std::to_string(c.rows) + "x24"});
    setenv("DISPLAY", x.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("XDG_RUNTIME_DIR");
    scratch_dir dir;
    std::string calibration;
    for (int i = 0; i < 256; i++) calibration += std::to_string(raised_black(i)) + "\n";
    write_file(dir / "calibration.txt", calibration);
    std::vector<std::string> argv{VEXDRIFT_PROGRAM};
    for (std::string o : c.options) {
        if (o.rfind("{dir}", 0) == 0) o = dir.path() + o.substr(5);
        argv.push_back(o);
    }
    if (c.logged) argv.insert(argv.end(), {"--log", "run"});
    argv.push_back("0");
    process program(argv, dir.path(), -1, true);
    ASSERT_TRUE(reaches_prompt(program)) << program.output;
    ASSERT_FALSE(program.finished()) << program.output;
    EXPECT_EQ(program.output.find("Warning"), std::string::npos) << program.output;
    std::string window = command_output("timeout 20 xdotool search --sync --name '^quorvel$' | head -1");
    ASSERT_FALSE(window.empty());
    window.pop_back();

    // The window: the whole screen, or its usual place; the picture centred
    // on the screen, or the window itself.
    std::string geometry = command_output("xdotool getwindowgeometry --shell " + window);
    int left = 144, top = c.rows - 472 - window_height;
    if (c.fullscreen) {
        EXPECT_NE(geometry.find("X=0\nY=0\nWIDTH=" + std::to_string(c.columns) + "\nHEIGHT=" + std::to_string(c.rows) + "\n"),
                  std::string::npos)
            << geometry;
        left = (c.columns - window_width) / 2;
        top = (c.rows - window_height) / 2;
    }
    window_image shot{"", left, top, c.columns};
    auto take = [&] {
        shot.rgb = screenshot();
        return shot.rgb.size() == static_cast<size_t>(c.columns) * c.rows * 3;
    };
    // Around the picture of a whole-screen window: black.
    auto black_around = [&] {
        int wrong = 0;
        for (int row = 0; row < c.rows; row++)
            for (int column = 0; column < c.columns; column++) {
                if (column >= left && column < left + window_width && row >= top && row < top + window_height) continue;
                size_t at = (static_cast<size_t>(row) * c.columns + column) * 3;
                wrong += shot.rgb[at] != 0 || shot.rgb[at + 1] != 0 || shot.rgb[at + 2] != 0;
            }
        return wrong;
    };
    EXPECT_TRUE(wait_for(20, [&] { return take() && waiting_screen_errors(shot, c.view) == 0; }))
        << waiting_screen_errors(shot, c.view) << " pixels differ from the waiting screen";
    EXPECT_EQ(c.fullscreen ? black_around() : 0, 0);

    program.type("1\n");
    ASSERT_TRUE(wait_for(20, [&] { return take() && waiting_screen_errors(shot, c.view) > 1000; }))
        << "the movie did not start";
    ASSERT_TRUE(pause_and_hold(window, shot, take)) << "F2 did not pause";
    EXPECT_EQ(closest_frame_errors(shot, dir, c.view), 0) << "pixels differ from the closest cached frame as it should be shown";
    EXPECT_EQ(c.fullscreen ? black_around() : 0, 0);

    press(window, "Escape");
    ASSERT_TRUE(wait_for(20, [&] { return program.finished(); }));
    EXPECT_TRUE(WIFEXITED(program.wstatus) && WEXITSTATUS(program.wstatus) == 0);
    program.read_available();
    if (c.logged) {
        EXPECT_NE(program.output.find("vexdrift: refresh measured on "), std::string::npos) << program.output;
        EXPECT_NE(read_file(dir / "run_events.json").find("\"ScreenRefreshRate\": "), std::string::npos);
    }
}

TEST(WindowDisplay, ShowsThePictureWholeScreenMirroredAndThroughAGammaTable) {
    picture_view plain, h, v, hv, file, exponent;
    h.flip_x = true;
    v.flip_y = true;
    hv.flip_x = hv.flip_y = true;
    file.levels = levels_of(raised_black);
    exponent.levels = levels_of(exponent_2_2);
    const display_case cases[] = {
        {"fullscreen", {"--fullscreen"}, 1280, 1024, true, plain, false},
        // Where the plain window does not fit: no warning, the picture whole.
        {"fullscreen on 1024 x 768", {"--fullscreen"}, 1024, 768, true, plain, false},
        {"mirror h", {"--mirror", "h"}, 1280, 1024, false, h, true},
        {"mirror v", {"--mirror", "v"}, 1280, 1024, false, v, false},
        {"mirror hv, fullscreen", {"--mirror", "hv", "--fullscreen"}, 1024, 768, true, hv, false},
        {"gamma from a file", {"--gamma", "{dir}/calibration.txt"}, 1280, 1024, false, file, false},
        {"gamma 2.2", {"--gamma", "2.2"}, 1280, 1024, false, exponent, false},
    };
    for (const display_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_display_case(c);
    }
}

// Swapping under SCHED_FIFO where it is permitted (root), and as a user
// without the permission one line saying so, the run going on.
TEST(WindowDisplay, SwapsAtARealTimePriorityOrSaysWhyNot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as root and as nobody";
    xvfb x;
    setenv("DISPLAY", x.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("XDG_RUNTIME_DIR");
    for (bool as_nobody : {false, true}) {
        SCOPED_TRACE(as_nobody ? "nobody" : "root");
        scratch_dir dir;
        std::vector<std::string> argv{VEXDRIFT_PROGRAM, "--realtime", "0"};
        if (as_nobody) {
            ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
            argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
        }
        process program(argv, dir.path(), -1, true);
        ASSERT_TRUE(reaches_prompt(program)) << program.output;
        ASSERT_FALSE(program.finished()) << program.output;
        program.type("1\n");
        // setpriv runs the program in its own process.
        std::string policy;
        bool fifo = wait_for(5, [&] {
            std::string sched = read_file("/proc/" + std::to_string(program.pid) + "/sched");
            size_t at = sched.find("\npolicy");
            policy = at == std::string::npos ? "" : sched.substr(at + 1, sched.find('\n', at + 1) - at - 1);
            return policy.size() > 0 && policy.back() == '1';
        });
        program.read_available();
        const char* refusal = "vexdrift: real-time priority (SCHED_FIFO 20) refused: Operation not permitted;";
        if (as_nobody) {
            EXPECT_FALSE(fifo) << policy;
            EXPECT_NE(program.output.find(refusal), std::string::npos) << program.output;
            EXPECT_NE(program.output.find("To permit it: sudo adduser "), std::string::npos) << program.output;
        } else {
            EXPECT_TRUE(fifo) << policy;
            EXPECT_EQ(program.output.find("refused"), std::string::npos) << program.output;
        }
        EXPECT_FALSE(program.finished()) << "the run did not go on";
        std::string window = command_output("timeout 20 xdotool search --sync --name '^quorvel$' | head -1");
        press(window.substr(0, window.size() - 1), "Escape");
        ASSERT_TRUE(wait_for(20, [&] { return program.finished(); }));
        EXPECT_TRUE(WIFEXITED(program.wstatus) && WEXITSTATUS(program.wstatus) == 0);
    }
}

}  // namespace

namespace {

// Descriptors of X connections that a timer closes, freeing their places.
std::vector<int> held_connections;
void release_connections(int) {
    for (int fd : held_connections) close(fd);
}

// An X server with no place left for another client refuses SDL's
// connection; SDL then falls back to a driver that shows nothing. The
// window says SDL's own reason and the X server's, and when the server has
// room again a moment later, the second try opens the window.
TEST(WindowStart, SaysWhyTheDisplayRefusedAndTriesOnceMoreWhenItWasBusy) {
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("XDG_RUNTIME_DIR");
    for (bool freed : {false, true}) {
        SCOPED_TRACE(freed ? "room again after 150 ms" : "no room");
        // A server of its own each time: one still letting the last
        // child's connections go would have room too early.
        xvfb x({"1280x1024x24"}, {"-maxclients", "64"});
        setenv("DISPLAY", x.display.c_str(), 1);
        child_result r = run_child([&] {
            dup2(STDOUT_FILENO, STDERR_FILENO);
            while (Display* d = XOpenDisplay(nullptr)) held_connections.push_back(ConnectionNumber(d));
            if (freed) {
                signal(SIGALRM, release_connections);
                itimerval in{{0, 0}, {0, 150000}};
                setitimer(ITIMER_REAL, &in, nullptr);
            }
            winopen("quorvel");
        });
        std::string retry = "the display \"" + x.display + "\" refused the window (only the \"";
        EXPECT_NE(r.out.find(retry), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("; trying once more\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("devindex"), std::string::npos) << r.out;
        if (freed) {
            EXPECT_TRUE(r.returned) << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Couldn't open the window \"quorvel\": no display (cannot open DISPLAY \"" + x.display +
                             "\": the X server refused the connection (SDL: only the \"offscreen\" driver, which shows nothing, "
                             "started; the x11 driver: x11 not available); on a machine without a screen use xvfb-run)\n"),
                  std::string::npos)
            << r.out;
    }
}

}  // namespace

namespace {

// Under a Wayland session the window opens on XWayland: with a display
// option one warning says that timing is not the program's to control; a
// plain start says nothing of it.
TEST(WindowDisplay, WarnsOnceUnderAWaylandSession) {
    xvfb x;
    setenv("DISPLAY", x.display.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("XDG_RUNTIME_DIR");
    // No compositor listens there: SDL opens the window on X, as it does on
    // XWayland.
    setenv("WAYLAND_DISPLAY", "wayland-vexdrift-test", 1);
    const char* warning = "vexdrift: warning: this is an X server inside a Wayland session (XWayland)";
    for (bool with_option : {true, false}) {
        SCOPED_TRACE(with_option ? "--mirror h" : "plain");
        scratch_dir dir;
        std::vector<std::string> argv{VEXDRIFT_PROGRAM, "0"};
        if (with_option) argv.insert(argv.begin() + 1, {"--mirror", "h"});
        process program(argv, dir.path(), -1, true);
        ASSERT_TRUE(reaches_prompt(program)) << program.output;
        size_t first = program.output.find(warning);
        EXPECT_EQ(first != std::string::npos, with_option) << program.output;
        EXPECT_EQ(first == std::string::npos ? first : program.output.find(warning, first + 1), std::string::npos);
    }
    unsetenv("WAYLAND_DISPLAY");
}

}  // namespace

namespace {

// The picture scaled to the degrees asked, in a window of its own X server
// of 1600 x 1200 pixels said to be 40 x 30 cm at 57 cm: each shown pixel
// is the picture's pixel floor((x + 0.5) / factor), y from the bottom,
// mirrored after the scale; the window centred on the screen.
struct scaled_case {
    const char* name;
    double factor;
    bool flip_x;
    const char* patch;  // --photodiode-patch, or null
};

constexpr int big_columns = 1600, big_rows = 1200;

// The grey the plain window shows at (x, y), y from the bottom: frame
// `bytes` magnified 2 x 2 at (80, 2), its fixation square black.
int drawn_grey(const std::string& bytes, int x, int y) {
    if (x < 80 || x >= 580 || y < 2 || y >= 502) return 0;
    int i = (x - 80) / 2, j = (y - 2) / 2;
    if (i >= 122 && i <= 127 && j >= 122 && j <= 127) return 0;
    return static_cast<unsigned char>(bytes[static_cast<size_t>(j) * 250 + i]);
}

int scaled_source(int shown, double factor, int size) {
    return std::min(size - 1, static_cast<int>(std::floor((shown + 0.5) / factor + 1e-6)));
}

// Pixels of the shown window (w x h at screen left, top) that differ from
// frame `bytes` scaled; pixels inside `skip` (a square from the window's
// top-left, side 0: none) are left out.
int scaled_frame_errors(const std::string& rgb, int left, int top, int w, int h, const std::string& bytes,
                        const scaled_case& c, int skip_left, int skip_top, int skip_side) {
    int wrong = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int from_top = h - 1 - y;
            if (x >= skip_left && x < skip_left + skip_side && from_top >= skip_top && from_top < skip_top + skip_side)
                continue;
            int sx = c.flip_x ? w - 1 - x : x;
            int expected = drawn_grey(bytes, scaled_source(sx, c.factor, 660), scaled_source(y, c.factor, 505));
            size_t at = (static_cast<size_t>(top + from_top) * big_columns + left + x) * 3;
            unsigned char r = rgb[at], g = rgb[at + 1], b = rgb[at + 2];
            wrong += !(r == g && g == b && r == expected);
        }
    return wrong;
}

// Pixels of the square (from the window's top-left) that are not `grey`.
int square_errors(const std::string& rgb, int left, int top, int square_left, int square_top, int side, int grey) {
    int wrong = 0;
    for (int y = square_top; y < square_top + side; y++)
        for (int x = square_left; x < square_left + side; x++) {
            size_t at = (static_cast<size_t>(top + y) * big_columns + left + x) * 3;
            wrong += rgb[at] != static_cast<char>(grey) || rgb[at + 1] != static_cast<char>(grey) ||
                     rgb[at + 2] != static_cast<char>(grey);
        }
    return wrong;
}

void run_scaled_case(const scaled_case& c) {
    xvfb x({std::to_string(big_columns) + "x" + std::to_string(big_rows) + "x24"});
    setenv("DISPLAY", x.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("XDG_RUNTIME_DIR");
    scratch_dir dir;
    // The degrees that make the 500-pixel aperture `factor` times larger on
    // pixels of 0.025 cm at 57 cm.
    char degrees[64];
    snprintf(degrees, sizeof degrees, "%.9f", 2 * std::atan(c.factor * 500 * 0.025 / (2 * 57)) * 180 / M_PI);
    std::vector<std::string> argv{VEXDRIFT_PROGRAM, "--screen-size", "40x30", "--distance", "57", "--aperture-deg", degrees};
    if (c.flip_x) argv.insert(argv.end(), {"--mirror", "h"});
    if (c.patch) argv.insert(argv.end(), {"--photodiode-patch", c.patch});
    argv.push_back("0");
    process program(argv, dir.path(), -1, true);
    ASSERT_TRUE(reaches_prompt(program)) << program.output;
    ASSERT_FALSE(program.finished()) << program.output;
    bool whole = c.factor == std::round(c.factor);
    EXPECT_EQ(program.output.find("pixels will be of unequal size") == std::string::npos, whole) << program.output;
    std::string window = command_output("timeout 20 xdotool search --sync --name '^quorvel$' | head -1");
    ASSERT_FALSE(window.empty());
    window.pop_back();

    int w = static_cast<int>(std::lround(660 * c.factor)), h = static_cast<int>(std::lround(505 * c.factor));
    int left = (big_columns - w) / 2, top = (big_rows - h) / 2;
    std::string geometry;
    EXPECT_TRUE(wait_for(20, [&] {
        geometry = command_output("xdotool getwindowgeometry --shell " + window);
        return geometry.find("WIDTH=" + std::to_string(w) + "\nHEIGHT=" + std::to_string(h) + "\n") != std::string::npos;
    })) << geometry;
    EXPECT_NE(geometry.find("X=" + std::to_string(left) + "\nY=" + std::to_string(top) + "\n"), std::string::npos) << geometry;

    std::string rgb;
    auto take = [&] {
        rgb = screenshot();
        return rgb.size() == static_cast<size_t>(big_columns) * big_rows * 3;
    };
    // The patch (tl as the participant sees it: top right on the screen
    // when mirrored left-right), 60 pixels, lit for 120 frames from the
    // start, then black.
    int side = c.patch ? 60 : 0, patch_left = c.flip_x ? w - side : 0;
    program.type("1\n");
    if (c.patch) {
        EXPECT_TRUE(wait_for(20, [&] { return take() && square_errors(rgb, left, top, patch_left, 0, side, 255) == 0; }))
            << "the patch did not light at the start";
        // 120 frames, however long a slow build takes to show them.
        EXPECT_TRUE(wait_for(60, [&] { return take() && square_errors(rgb, left, top, patch_left, 0, side, 0) == 0; }))
            << "the patch did not go black after its frames";
    }
    window_image plain{"", left, top, big_columns};
    ASSERT_TRUE(wait_for(20, [&] {
        if (!take()) return false;
        size_t at = (static_cast<size_t>(top + h / 2) * big_columns + left + w / 2 + 30) * 3;
        return rgb[at] != 0;
    })) << "the movie did not start";
    ASSERT_TRUE(pause_and_hold(window, plain, [&] {
        bool ok = take();
        plain.rgb = rgb;
        return ok;
    })) << "F2 did not pause";
    int best = w * h;
    for (const char* movie : {"stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"})
        for (int k = 0; k < 32; k++) {
            std::string bytes = read_file(dir / movie + "/data" + std::to_string(k));
            ASSERT_EQ(bytes.size(), 62500u);
            best = std::min(best, scaled_frame_errors(rgb, left, top, w, h, bytes, c, patch_left, 0, side));
        }
    EXPECT_EQ(best, 0) << "pixels differ from the closest cached frame scaled " << c.factor << " times";
    if (c.patch) {
        EXPECT_EQ(square_errors(rgb, left, top, patch_left, 0, side, 0), 0) << "the patch is not black between events";
    }

    press(window, "Escape");
    ASSERT_TRUE(wait_for(20, [&] { return program.finished(); }));
    EXPECT_TRUE(WIFEXITED(program.wstatus) && WEXITSTATUS(program.wstatus) == 0);
}

}  // namespace

TEST(WindowDisplay, ScalesThePictureToTheDegreesAskedWithThePatchInItsCorner) {
    if (!window_programs_present()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
    const scaled_case cases[] = {
        {"whole factor 2", 2, false, nullptr},
        {"factor 1.5", 1.5, false, nullptr},
        {"factor 1.5 mirrored, the patch at top left", 1.5, true, "tl:60,120"},
    };
    for (const scaled_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_scaled_case(c);
    }
}
