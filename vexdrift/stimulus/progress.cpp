// The progress the console shows while movies are made or stored.
#include "internal.h"
#include "stimulus/stimulus.h"

void print_dot() { tool_internal::progress_dot(); }
