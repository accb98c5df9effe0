// The road of one start of vexdrift2: the banner and command line of
// vexdrift, synthesis without storing, three movies packed, presentation.
#include "internal.h"
#include "vexdrift2.h"

void start_vexdrift2(int argc, char** argv) {
    synthesis_precision = precision::single;
    invert_movie_b = flip_it;

    print_usage();
    // Two dataset names would lead to synthesis from the initial settings,
    // whose contrast of 0 gives no noise to draw.
    if (argc >= 2 && names_datasets(argv[1]))
        tool_internal::fail(1, "vexdrift2 reads no datasets: start it with an experiment number, not %.60s\n",
                            argv[1]);
    read_command_line(argc, argv);
    synthesise_movies();
    pack_movies();
}
