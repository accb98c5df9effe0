// Table-driven checks of routines that end the process: each case runs in a
// child and must exit (not return, not crash) with the status and exactly
// the standard output given.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"

struct process_end_case {
    const char* name;
    std::function<void()> call;
    std::string out;
};

inline void expect_process_ends(const std::vector<process_end_case>& cases, int status) {
    for (const process_end_case& c : cases) {
        SCOPED_TRACE(c.name);
        child_result r = run_child(c.call);
        EXPECT_TRUE(r.exited && !r.returned);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.out, c.out);
    }
}
