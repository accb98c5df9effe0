/*
 * Runs the vexdrift2 start-up, then hands control to the presentation.
 */
#include "run/present/present.h"
#include "vexdrift2.h"

int main(int argc, char** argv) {
    start_vexdrift2(argc, argv);
    run_presentation();
}
