// The console's progress dots, kept apart from diagnostics.
#include <cstdio>

#include "internal.h"

namespace tool_internal {

namespace {
bool dots_open = false;
}

void progress_dot() {
    printf(".");
    fflush(stdout);
    dots_open = true;
}

void progress_line_end() {
    printf("\n");
    dots_open = false;
}

void before_diagnostic() {
    if (dots_open) progress_line_end();
    fflush(stdout);
}

}  // namespace tool_internal
