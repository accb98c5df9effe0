// A virtual X server of the benchmark's own, for the benchmarks that open
// the window on a machine without a display.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Starts Xvfb on a free display and points DISPLAY at it; ends the process
// when it does not start. Returns its process, for stop_xvfb.
inline pid_t start_xvfb(const char* bench) {
    int fds[2];
    if (pipe(fds) != 0) exit(1);
    pid_t xvfb = fork();
    if (xvfb == 0) {
        close(fds[0]);
        char fd[16];
        snprintf(fd, sizeof fd, "%d", fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {0};
    ssize_t got = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (got <= 0) {
        printf("%s: Xvfb did not start\n", bench);
        exit(1);
    }
    char display[24];
    snprintf(display, sizeof display, ":%d", atoi(number));
    setenv("DISPLAY", display, 1);
    printf("started Xvfb on %s\n", display);
    return xvfb;
}

inline void stop_xvfb(pid_t xvfb) {
    if (xvfb <= 0) return;
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
}
