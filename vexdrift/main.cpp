#include "run/start.h"

int main(int argc, char** argv) { run_vexdrift(argc, argv); }
