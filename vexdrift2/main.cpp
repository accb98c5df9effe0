#include "vexdrift2.h"

int main(int argc, char** argv) { run_vexdrift2(argc, argv); }
