// The road of one start: banner and usage, command line, the two movies in
// memory and packed, then the presentation.
#include "present.h"
#include "vexdrift.h"

void run_vexdrift(int argc, char** argv) {
    print_usage();
    movie_source source = read_command_line(argc, argv);
    prepare_stimuli(source);
    run_presentation();
}
