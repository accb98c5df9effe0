#include "run/inputs/serial_port.h"

#include <termios.h>

#include <cerrno>
#include <cstring>

namespace {

struct baud_speed {
    int baud;
    speed_t speed;
};

constexpr baud_speed baud_speeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000}, {4000000, B4000000},
};

const baud_speed* find_baud(int baud) {
    for (const baud_speed& b : baud_speeds)
        if (b.baud == baud) return &b;
    return nullptr;
}

std::string system_fault(const char* call) { return std::string(call) + ": " + strerror(errno); }

}  // namespace

bool serial_baud_supported(int baud) { return find_baud(baud) != nullptr; }

std::string make_serial_raw(int fd, int baud) {
    const baud_speed* b = find_baud(baud);
    if (!b) return "no terminal speed for " + std::to_string(baud) + " baud";
    termios t;
    if (tcgetattr(fd, &t) != 0) return system_fault("tcgetattr");
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // A byte at a time; the descriptor is non-blocking, so a read with
    // nothing there fails with EAGAIN. (VMIN 0 would read as an end of
    // file, which is how a hung-up port reads.)
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, b->speed) != 0 || cfsetospeed(&t, b->speed) != 0) return system_fault("cfsetspeed");
    if (tcsetattr(fd, TCSANOW, &t) != 0) return system_fault("tcsetattr");
    // tcsetattr succeeds when any one change took: check that all did.
    termios set;
    if (tcgetattr(fd, &set) != 0) return system_fault("tcgetattr");
    if (cfgetispeed(&set) != b->speed || (set.c_cflag & (CSIZE | PARENB | CSTOPB)) != CS8 || (set.c_lflag & ICANON))
        return "the port did not take raw 8N1 at " + std::to_string(baud) + " baud";
    tcflush(fd, TCIFLUSH);
    return "";
}
