// The progress the console shows while movies are made or stored.
#include <cstdio>

#include "stimulus/stimulus.h"

void print_dot() {
    printf(".");
    fflush(stdout);
}
