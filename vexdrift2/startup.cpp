// The road of one start of vexdrift2: the options, banner and command line
// of vexdrift, synthesis without storing, three movies packed, presentation.
#include <vector>

#include "internal.h"
#include "run/record/bids_dataset.h"
#include "run/start/start_options.h"
#include "run/record/run_log.h"
#include "run/start/start.h"
#include "vexdrift2.h"

void start_vexdrift2(int argc, char** argv) {
    synthesis_precision = precision::single;
    invert_movie_b = flip_it;

    std::vector<char*> args = start_options(argc, argv, program_kind::vexdrift2);
    int count = static_cast<int>(args.size()) - 1;
    print_usage();
    // Two dataset names would lead to synthesis from the initial settings,
    // whose contrast of 0 gives no noise to draw.
    if (count >= 2 && names_datasets(args[1]))
        tool_internal::fail(1, "vexdrift2 reads no datasets: start it with an experiment number, not %.60s\n",
                            args[1]);
    read_command_line(count, args.data());
    warn_about_arguments(count, args.data());
    synthesise_movies();
    pack_movies();
    store_bids_stimuli();
    log_stimuli(true, false);
}
