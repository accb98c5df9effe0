// The lock on a file path that starts take in turns: the stimulus cache's
// entries and a BIDS dataset's shared files.
#include "path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "datafile.h"
#include "internal.h"
#include "safe_file.h"

namespace tool_internal {

namespace {

// A start waits for the lock this long before it says so; then it looks
// at who holds it this often, and tries the lock itself that often.
constexpr auto quiet_wait = std::chrono::seconds(1);
constexpr auto holder_look = std::chrono::milliseconds(500);
constexpr auto lock_try = std::chrono::milliseconds(10);

// The process holding a lock, as the system's lock table names it.
struct lock_holder {
    long pid = 0;  // 0: not known
    std::string command;
    bool stopped = false;
    bool operator!=(const lock_holder& o) const { return pid != o.pid || stopped != o.stopped; }
};

// The name and state of process pid from /proc/PID/stat: "PID (NAME) S ...".
void describe_process(lock_holder& h) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", h.pid);
    std::string text;
    const char* why = nullptr;
    if (!tool_internal::read_text_file(path, 4096, &text, &why)) return;
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= text.size()) return;
    h.command = text.substr(open + 1, close - open - 1);
    char state = text[close + 2];
    h.stopped = state == 'T' || state == 't';
}

// Who holds the flock on the file open as fd: the line of /proc/locks for
// its device and inode that is not a waiter ("->").
lock_holder holder_of(int fd) {
    lock_holder h;
    struct stat info;
    std::string table;
    const char* why = nullptr;
    if (fstat(fd, &info) != 0 || !tool_internal::read_text_file("/proc/locks", 1 << 22, &table, &why)) return h;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> number >> kind) || kind != "FLOCK" || !(fields >> mode >> access >> pid >> where)) continue;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        if (sscanf(where.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) continue;
        if (inode == static_cast<unsigned long long>(info.st_ino) && major_number == major(info.st_dev) &&
            minor_number == minor(info.st_dev)) {
            h.pid = pid;
            describe_process(h);
            return h;
        }
    }
    return h;
}

void say_waiting(const char* path, const char* purpose, const lock_holder& h) {
    tool_internal::before_diagnostic();
    if (h.pid == 0)
        fprintf(stderr, "Waiting for another start, which holds the lock %s; Ctrl-C ends this start\n", path);
    else if (h.stopped)
        fprintf(stderr, "Waiting for process %ld (%s), which holds the lock %s and is stopped: continue it (fg, or "
                        "kill -CONT %ld) or end it; Ctrl-C ends this start\n", h.pid, h.command.c_str(), path, h.pid);
    else
        fprintf(stderr, "Waiting for process %ld (%s), which holds the lock %s while it %s; Ctrl-C ends this start\n",
                h.pid, h.command.c_str(), path, purpose);
}

// Takes the lock on fd, however long another start holds it. A wait of
// more than a second is said on standard error with who holds the lock,
// and said again when that changes: a start stopped with Ctrl-Z in another
// terminal would otherwise hold this one up in silence. Ctrl-C ends the
// wait as it ends the start. False when the file cannot be locked at all.
bool take_lock(int fd, const char* path, const char* purpose) {
    using clock = std::chrono::steady_clock;
    clock::time_point look = clock::now() + quiet_wait;
    lock_holder said;
    bool saying = false;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        if (clock::now() >= look) {
            lock_holder h = holder_of(fd);
            if (!saying || h != said) say_waiting(path, purpose, h);
            said = h;
            saying = true;
            look = clock::now() + holder_look;
        }
        std::this_thread::sleep_for(lock_try);
    }
}

const char* kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a link";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

// Removes what stands at the lock file's name when it is neither a regular
// file nor a directory: a link there would leave every start without the
// lock. Done under a lock on the directory holding it, so that starts
// finding it at the same time remove it once and then share the file one of
// them makes. Said on standard error; false when it cannot be removed.
bool clear_lock_name(const char* path) {
    std::string folder = path;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    descriptor here(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (here.fd >= 0)
        while (flock(here.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    struct stat info;
    if (lstat(path, &info) != 0) return errno == ENOENT;
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return true;  // another start was first
    tool_internal::before_diagnostic();
    if (unlink(path) != 0) {
        fprintf(stderr, "Cannot lock %s: it is %s and cannot be removed (%s); a start with the same parameters may "
                        "make the same stimuli at the same time\n", path, kind_of(info.st_mode), strerror(errno));
        return false;
    }
    fprintf(stderr, "Removed %s at %s, the name of a lock file, and put the lock file there\n", kind_of(info.st_mode),
            path);
    return true;
}

}  // namespace

bool still_ours(const char* path, int fd) {
    struct stat opened, named;
    return fstat(fd, &opened) == 0 && lstat(path, &named) == 0 && opened.st_ino == named.st_ino &&
           opened.st_dev == named.st_dev;
}

lock_file::lock_file(const std::string& path, const char* purpose) : path_(path) {
    for (;;) {
        // Never waits on a pipe at the name, nor follows a link there.
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != ELOOP) fd_ = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        if (fd_ >= 0 && fstat(fd_, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            close(fd_);
            fd_ = -1;
            errno = ELOOP;
        }
        if (fd_ < 0 && errno == ELOOP) {
            if (!clear_lock_name(path_.c_str())) return;
            continue;
        }
        // Where no lock file can be made (a read-only directory), nothing
        // can be stored either: the start goes on without one.
        if (fd_ < 0) return;
        if (!take_lock(fd_, path_.c_str(), purpose)) {
            close(fd_);
            fd_ = -1;
            return;
        }
        // The holder before removed the file on its way out: this lock is
        // then on a file no other process can find, so take the new one.
        if (still_ours(path_.c_str(), fd_)) return;
        close(fd_);
    }
}

lock_file::~lock_file() {
    if (fd_ < 0) return;
    // Removed while still held, so the directory keeps nothing but entries;
    // a process waiting on it sees it gone and makes a new one.
    unlink(path_.c_str());
    close(fd_);
}


}  // namespace tool_internal
