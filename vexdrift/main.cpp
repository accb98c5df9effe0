/*
 * Hands the whole program, arguments included, to run_vexdrift.
 */
#include "run/start/start.h"

int main(int argc, char** argv) { run_vexdrift(argc, argv); }
