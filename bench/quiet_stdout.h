// The routines under test print progress and messages on standard output;
// while one lives, that output goes to /dev/null instead of the report.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class quiet_stdout {
public:
    quiet_stdout() {
        fflush(stdout);
        saved_ = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~quiet_stdout() {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    quiet_stdout(const quiet_stdout&) = delete;
    quiet_stdout& operator=(const quiet_stdout&) = delete;

private:
    int saved_;
};
