/*
 * Keeps one line of figures on a terminal descriptor. begin picks the descriptor and width and
 * clears the line at process exit. update_status_line formats with status_text, cuts the text to
 * the width and rewrites the line in place only when it changed. clear_status_line erases it.
 * Until begin runs the descriptor is -1, and updates and clears do nothing.
 */
#include "run/present/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "run/program.h"

namespace {

constexpr long long update_interval = 250000000;  // nanoseconds: four times a second at most

int status_fd = -1;  // -1: off
int columns = 0;
// Whether the line is on screen now: a clear resets it, so the same text is written again at the
// next update.
bool drawn = false;
long long last_update = 0;
// The first update is due at once, whatever last_update holds.
bool updated_once = false;
std::string last_text;
long long writes = 0;

// The bytes out in one write; a terminal that takes fewer (or none) costs
// the line, never the run.
void put(const std::string& bytes) {
    ssize_t n;
    do {
        n = write(status_fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    writes++;
}

void take_away() { clear_status_line(); }

void at_exit() { clear_status_line(); }

void begin(int fd, int width) {
    status_fd = fd;
    columns = width;
    drawn = false;
    updated_once = false;
    last_text.clear();
    writes = 0;
    set_message_guard(take_away);
    // Registered once, though each run of a session calls begin.
    static bool registered = false;
    if (!registered) atexit(at_exit);
    registered = true;
}

}  // namespace

std::string status_text(const status_figures& f) {
    char text[256];
    int n = snprintf(text, sizeof text, "block %d/%d %c  %d s/%d s", f.block, f.blocks, f.condition, f.seconds,
                     f.run_seconds);
    auto add = [&](const char* format, auto... values) {
        // Once the text is cut at 255 characters, n is past the buffer and every later figure is
        // dropped.
        if (n >= 0 && n < static_cast<int>(sizeof text)) n += snprintf(text + n, sizeof text - n, format, values...);
    };
    if (f.pulses) {
        add("  triggers %d", f.triggers);
        if (f.measured_tr > 0) add(" (TR %.3f s)", f.measured_tr);
    }
    if (f.missed_refreshes >= 0) add("  missed refreshes %lld", f.missed_refreshes);
    if (f.responses_on) add("  responses %d", f.responses);
    if (f.task_on) add("  task %d/%d", f.task_hits, f.task_targets);
    return text;
}

void begin_status_line(bool turned_off) {
    if (turned_off || !isatty(STDERR_FILENO)) return;
    winsize size{};
    // A failed size query leaves width 0, and the line is never cut.
    int width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    begin(STDERR_FILENO, width);
}

void begin_status_line_on(int fd, int width) { begin(fd, width); }

bool status_line_on() { return status_fd >= 0; }

bool status_line_due(long long now) { return status_fd >= 0 && (!updated_once || now - last_update >= update_interval); }

void update_status_line(long long now, const status_figures& f) {
    if (status_fd < 0) return;
    last_update = now;
    updated_once = true;
    std::string text = status_text(f);
    // Within the terminal's width: a wrapped line could not be rewritten in place.
    if (columns > 1 && static_cast<int>(text.size()) >= columns) text.resize(static_cast<size_t>(columns - 1));
    if (drawn && text == last_text) return;
    last_text = text;
    drawn = true;
    // The carriage return goes back to the line's start, and the escape erases what a longer
    // earlier text left.
    put("\r" + text + "\033[K");
}

void clear_status_line() {
    if (status_fd < 0 || !drawn) return;
    drawn = false;
    put("\r\033[K");
}

long long status_line_writes() { return writes; }
