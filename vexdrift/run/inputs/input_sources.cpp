#include "run/inputs/input_sources.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gl.h"
#include "run/program.h"
#include "run/inputs/serial_port.h"

namespace {

// The keys a trigger or button box types, as the window reports them.
struct key_code {
    unsigned short code;
    char key;
};
constexpr key_code evdev_keys[] = {
    {KEY_1, '1'}, {KEY_2, '2'}, {KEY_3, '3'}, {KEY_4, '4'}, {KEY_5, '5'}, {KEY_6, '6'}, {KEY_7, '7'},
    {KEY_8, '8'}, {KEY_9, '9'}, {KEY_0, '0'}, {KEY_A, 'a'}, {KEY_B, 'b'}, {KEY_C, 'c'}, {KEY_D, 'd'},
    {KEY_E, 'e'}, {KEY_F, 'f'}, {KEY_G, 'g'}, {KEY_H, 'h'}, {KEY_I, 'i'}, {KEY_J, 'j'}, {KEY_K, 'k'},
    {KEY_L, 'l'}, {KEY_M, 'm'}, {KEY_N, 'n'}, {KEY_O, 'o'}, {KEY_P, 'p'}, {KEY_Q, 'q'}, {KEY_R, 'r'},
    {KEY_S, 's'}, {KEY_T, 't'}, {KEY_U, 'u'}, {KEY_V, 'v'}, {KEY_W, 'w'}, {KEY_X, 'x'}, {KEY_Y, 'y'},
    {KEY_Z, 'z'},
};

// A key press in an evdev record; repeats (2) and releases (0) are not.
constexpr int key_pressed = 1;

constexpr long long per_second = 1000000000;

enum class source_kind { window, console, simulated, device, serial };

// A fault a source may repeat thousands of times a second (a stuck box,
// an overrun buffer): said once when first seen, the rest counted and said
// in one line at the run's end.
struct repeated_fault {
    long long count = 0;
    std::string first;  // the line said when it was first seen
};

struct input_source {
    input_source(source_kind k, std::string n) : kind(k), name(std::move(n)) {}
    source_kind kind;
    std::string name;
    int fd = -1;          // -1: not open, or gone
    std::string partial;  // the start of an evdev record not read whole yet
    repeated_fault dropped;  // the kernel's buffer ran over
    repeated_fault refused;  // records stamped at impossible times
    long long last_stamp = 0;  // of the last key press taken
};

std::vector<input_source> sources = {
    {source_kind::window, "window"},
    {source_kind::console, "console"},
    {source_kind::simulated, "simulated"},
};

struct simulated_scanner {
    bool running = false;
    long long first = 0;
    double tr = 0;
    long long sent = 0;  // pulses made so far

    long long pulse(long long k) const { return first + std::llround(static_cast<double>(k) * tr * per_second); }
} scanner;

// Why a path cannot be opened; for a permission, the group that may open
// it and how to join it, since that is what the operator can do about it.
std::string cannot_open(const char* what, const std::string& path, int error) {
    std::string line = std::string("cannot open the ") + what + " " + path + ": " + strerror(error);
    struct stat info;
    if ((error != EACCES && error != EPERM) || stat(path.c_str(), &info) != 0) return line;
    const group* owner = getgrgid(info.st_gid);
    std::string name = owner ? owner->gr_name : std::to_string(info.st_gid);
    line += " (it belongs to the group " + name;
    if (info.st_gid != 0 && (info.st_mode & S_IRGRP))
        return line + ": join it with sudo usermod -aG " + name + " $USER, then log in again)";
    return line + (info.st_gid == 0 ? ", which is root's" : ", which may not read it either") +
           ": a udev rule can give it to a group such as input with MODE=\"0660\"; then join that group)";
}

std::string open_device(const std::string& path, bool grab, int* fd_out) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return cannot_open("input device", path, errno);
    struct stat info;
    std::string refusal;
    if (fstat(fd, &info) != 0) {
        refusal = cannot_open("input device", path, errno);
    } else if (S_ISDIR(info.st_mode)) {
        refusal = "cannot use " + path + " as an input device: it is a directory";
    } else if (S_ISCHR(info.st_mode)) {
        // Key presses stamped by the kernel on the clock the run is timed by.
        int version = 0, clock = CLOCK_MONOTONIC;
        if (ioctl(fd, EVIOCGVERSION, &version) != 0)
            refusal = "cannot use " + path + " as an input device: it is not an evdev device (" + strerror(errno) + ")";
        else if (ioctl(fd, EVIOCSCLOCKID, &clock) != 0)
            refusal = "cannot use " + path + " as an input device: its clock cannot be set to the monotonic one (" +
                      strerror(errno) + ")";
        else if (grab && ioctl(fd, EVIOCGRAB, 1) != 0)
            refusal = "cannot have the input device " + path + " alone (--grab): " + strerror(errno) +
                      (errno == EBUSY ? " (another program has grabbed it)" : "");
    } else if (!S_ISFIFO(info.st_mode)) {
        // A FIFO carries the same records (tests, replays); a plain file
        // would end at once.
        refusal = "cannot use " + path + " as an input device: it is neither an evdev device nor a FIFO";
    }
    if (!refusal.empty()) {
        close(fd);
        return refusal;
    }
    *fd_out = fd;
    return "";
}

std::string open_serial(const std::string& port, int baud, int* fd_out) {
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return cannot_open("serial port", port, errno);
    std::string refusal;
    if (!isatty(fd)) refusal = "cannot use " + port + " as a serial port: it is not a terminal (" + strerror(errno) + ")";
    else if (std::string fault = make_serial_raw(fd, baud); !fault.empty())
        refusal = "cannot use " + port + " as a serial port: " + fault;
    if (!refusal.empty()) {
        close(fd);
        return refusal;
    }
    *fd_out = fd;
    return "";
}

void went_away(input_source& s, int index, long long now, const std::string& reason, std::vector<lost_input>& lost) {
    before_message();
    fprintf(stderr, "%s: %s went away (%s); the run goes on without it\n", program_name(), s.name.c_str(), reason.c_str());
    close(s.fd);
    s.fd = -1;
    s.partial.clear();
    lost.push_back({index, now, reason});
}

void note_fault(repeated_fault& f, const std::string& line) {
    if (f.count++ == 0) {
        f.first = line;
        before_message();
        fprintf(stderr, "%s: %s\n", program_name(), line.c_str());
    }
}

// A record's time on the clock the run is timed by, in nanoseconds, or
// why it cannot be one: a replay or a faulty driver may stamp anything,
// and one wild time would make onsets of years and pulses missed by the
// billion. Before the clock began (the machine's start), more than a minute
// ahead of `now`, or beyond what nanoseconds hold: refused.
constexpr long long most_ahead = 60 * per_second;

const char* implausible_time(long long seconds, long long microseconds, long long now, long long* when) {
    if (microseconds < 0 || microseconds >= 1000000) return "its microseconds are not below a second";
    if (seconds < 0) return "that is before the machine started";
    // Checked before multiplying: seconds of 2^62 overflow nanoseconds.
    if (seconds > (LLONG_MAX - 999999999) / per_second) return "that is beyond any clock";
    long long at = seconds * per_second + microseconds * 1000;
    if (now >= 0 && at - now > most_ahead) return "that is more than a minute ahead of the clock";
    *when = at;
    return nullptr;
}

// Key presses of evdev records; records may be split across reads of a
// FIFO, so whole ones only, the rest kept for the next read. The work per
// record is the same however many came before it.
void take_records(input_source& s, int index, long long now, const char* bytes, size_t count,
                  std::vector<key_event>& events) {
    constexpr size_t record = sizeof(input_event);
    s.partial.append(bytes, count);
    size_t whole = s.partial.size() / record * record;
    for (size_t at = 0; at < whole; at += record) {
        ::input_event e;
        std::memcpy(&e, s.partial.data() + at, record);
        // The kernel's buffer ran over: presses were lost, pulses too.
        if (e.type == EV_SYN && e.code == SYN_DROPPED)
            note_fault(s.dropped, s.name + " lost key presses: they came faster than they were read");
        char key = e.type == EV_KEY && e.value == key_pressed ? evdev_key(e.code) : 0;
        if (!key) continue;
        long long seconds = static_cast<long long>(e.input_event_sec);
        long long microseconds = static_cast<long long>(e.input_event_usec);
        long long when = 0;
        if (const char* why = implausible_time(seconds, microseconds, now, &when)) {
            note_fault(s.refused,
                       s.name + " gave a key press stamped " + std::to_string(seconds) + " s " +
                           std::to_string(microseconds) + " us: " + why + "; such presses are left out");
            continue;
        }
        events.push_back({when, key, index});
        s.last_stamp = when;
    }
    s.partial.erase(0, whole);
}

// The letters and digits a serial port received, timed at the read.
void take_characters(int index, long long now, const char* bytes, size_t count, std::vector<key_event>& events) {
    for (size_t k = 0; k < count; k++) {
        unsigned char c = static_cast<unsigned char>(bytes[k]);
        if (isalnum(c)) events.push_back({now, static_cast<char>(tolower(c)), index});
    }
}

// Reads until the source has nothing more; a flood is taken in parts, so
// the frame step is never held up for long.
constexpr int most_reads = 16;

// False when the source has more than was read.
bool read_source(input_source& s, int index, long long now, std::vector<key_event>& events, std::vector<lost_input>& lost) {
    for (int reads = 0; reads < most_reads; reads++) {
        char buffer[64 * sizeof(input_event)];
        ssize_t n = read(s.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // Unplugged (ENODEV), at the end of a FIFO, or a hung-up terminal
        // (its end, or EIO).
        if (n <= 0) {
            went_away(s, index, now, n == 0 ? "end of file" : strerror(errno), lost);
            return true;
        }
        if (s.kind == source_kind::device) take_records(s, index, now, buffer, static_cast<size_t>(n), events);
        else take_characters(index, now, buffer, static_cast<size_t>(n), events);
    }
    return false;
}

// "1,234,567": counts of a flood are read at a glance.
std::string grouped(long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t k = 0; k < digits.size(); k++) {
        if (k && (digits.size() - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return out;
}

}  // namespace

std::vector<std::string> repeated_input_faults() {
    std::vector<std::string> lines;
    for (const input_source& s : sources)
        for (const repeated_fault* f : {&s.dropped, &s.refused})
            if (f->count > 1) lines.push_back(f->first + " ... and " + grouped(f->count - 1) + " more");
    return lines;
}

void say_repeated_input_faults() {
    for (const std::string& line : repeated_input_faults()) {
        before_message();
        fprintf(stderr, "%s: %s\n", program_name(), line.c_str());
    }
}

long long refused_input_records() {
    long long n = 0;
    for (const input_source& s : sources) n += s.refused.count;
    return n;
}

char evdev_key(unsigned code) {
    for (const key_code& k : evdev_keys)
        if (k.code == code) return k.key;
    return 0;
}

const std::string& input_source_name(int source) { return sources.at(static_cast<size_t>(source)).name; }

std::vector<std::string> opened_source_names() {
    std::vector<std::string> names;
    for (const input_source& s : sources)
        if (s.kind == source_kind::device || s.kind == source_kind::serial) names.push_back(s.name);
    return names;
}

std::string open_input_sources(const std::vector<std::string>& devices, bool grab,
                               const std::vector<serial_request>& ports) {
    for (const std::string& path : devices) {
        input_source s{source_kind::device, "input:" + path};
        if (std::string refusal = open_device(path, grab, &s.fd); !refusal.empty()) return refusal;
        sources.push_back(s);
    }
    for (const serial_request& port : ports) {
        input_source s{source_kind::serial, "serial:" + port.port};
        if (std::string refusal = open_serial(port.port, port.baud, &s.fd); !refusal.empty()) return refusal;
        sources.push_back(s);
    }
    return "";
}

std::vector<int> input_descriptors() {
    std::vector<int> fds;
    for (const input_source& s : sources)
        if (s.fd >= 0) fds.push_back(s.fd);
    return fds;
}

void start_simulated_scanner(long long first, double tr) {
    scanner.running = true;
    scanner.first = first;
    scanner.tr = tr;
    scanner.sent = 0;
}

bool simulated_scanner_running() { return scanner.running; }

void stop_simulated_scanner() { scanner.running = false; }

long long next_simulated_pulse() { return scanner.running ? scanner.pulse(scanner.sent) : -1; }

long long read_input_sources(long long now, std::vector<key_event>& events, std::vector<lost_input>& lost) {
    size_t first_new = events.size();
    long long complete = now;
    for (size_t k = 0; k < sources.size(); k++) {
        input_source& s = sources[k];
        // Only what poll finds ready: a FIFO whose writer has not come yet
        // reads as an end of file, but polls as nothing to read.
        pollfd ready{s.fd, POLLIN, 0};
        if (s.fd < 0 || poll(&ready, 1, 0) <= 0) continue;
        // A device stamps its records in order: one with more to read has
        // given all it will up to its last press read. A port's bytes are
        // timed at their read, none before `now`.
        if (!read_source(s, static_cast<int>(k), now, events, lost) && s.kind == source_kind::device)
            complete = std::min(complete, s.last_stamp);
    }
    while (scanner.running && scanner.pulse(scanner.sent) <= now) {
        events.push_back({scanner.pulse(scanner.sent), 0, simulated_source});
        scanner.sent++;
    }
    std::stable_sort(events.begin() + static_cast<long>(first_new), events.end(),
                     [](const key_event& a, const key_event& b) { return a.at < b.at; });
    return complete;
}
