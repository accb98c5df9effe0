#include "quiet.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

int depth = 0;
// While quiet: the descriptor 1 the program was given, and the scratch file
// holding what the library printed since.
int real_stdout = -1;
int captured = -1;

void write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t put = write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
}

void speak_again() {
    fflush(stdout);
    dup2(real_stdout, 1);
    close(real_stdout);
    close(captured);
    real_stdout = captured = -1;
}

// At exit inside a quiet scope: the library's reason, and what came before it.
void replay_at_exit() {
    if (real_stdout < 0) return;
    fflush(stdout);
    if (lseek(captured, 0, SEEK_SET) == 0) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(captured, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0) write_all(real_stdout, buffer, static_cast<size_t>(got));
    }
    speak_again();
}

}  // namespace

library_quiet::library_quiet() {
    if (depth++ > 0) return;
    static const bool registered = atexit(replay_at_exit) == 0;
    if (!registered) return;  // the library's lines then show: untidy, nothing lost
    fflush(stdout);
    int scratch = memfd_create("library-output", MFD_CLOEXEC);
    if (scratch < 0) return;
    int saved = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || dup2(scratch, 1) < 0) {
        if (saved >= 0) close(saved);
        close(scratch);
        return;
    }
    real_stdout = saved;
    captured = scratch;
}

library_quiet::~library_quiet() {
    if (--depth > 0 || real_stdout < 0) return;
    speak_again();
}
