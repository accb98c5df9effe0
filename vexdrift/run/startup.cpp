// The road of one start: options, banner and usage, command line, the two
// movies in memory and packed, then the presentation.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "run/bids_dataset.h"
#include "run/options.h"
#include "run/present.h"
#include "run/run_log.h"
#include "run/start.h"

void run_vexdrift(int argc, char** argv) {
    std::vector<char*> args = start_options(argc, argv, program_kind::vexdrift);
    int count = static_cast<int>(args.size()) - 1;
    print_usage();
    movie_source source = read_command_line(count, args.data());
    warn_about_arguments(count, args.data());
    prepare_stimuli(source);
    if (options.prepare) {
        fflush(stdout);
        if (cache_store_failed) {
            fprintf(stderr, "vexdrift: the stimuli are not stored; the next start will make them again\n");
            exit(1);
        }
        exit(0);
    }
    store_bids_stimuli();
    log_stimuli(source == movie_source::parameters, true);
    run_presentation();
}
