// The road of one start: options, banner and usage, command line, the two
// movies in memory and packed, then the presentation.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "internal.h"
#include "run/record/bids_dataset.h"
#include "run/start/start_options.h"
#include "run/present/present.h"
#include "run/record/run_log.h"
#include "run/session/session_run.h"
#include "run/start/start.h"

void run_vexdrift(int argc, char** argv) {
    // run_session ends the process with its own status, so the lines below run only when no
    // session is asked.
    if (session_asked(argc, argv))
        run_session(argc, argv, {read_command_line, warn_about_arguments, log_settings, print_usage, end_preparing});
    std::vector<char*> args = start_options(argc, argv, program_kind::vexdrift);
    // The positional vector ends with a null pointer, left out of the count but still passed as
    // argv's terminator.
    int count = static_cast<int>(args.size()) - 1;
    print_usage();
    // Without positional arguments this ends the process with status 0, after the usage above.
    movie_source source = read_command_line(count, args.data());
    warn_about_arguments(count, args.data());
    prepare_stimuli(source, options.prepare ? movie_use::store : movie_use::show);
    // With --prepare the start ends here, before the dataset's stimuli are stored or the
    // presentation runs.
    if (options.prepare) end_preparing();
    store_bids_stimuli();
    // The log names the datasets shown only when they hold what is shown.
    log_stimuli(source == movie_source::parameters, cache_shortfall().empty());
    run_presentation();
}

void end_preparing() {
    tool_internal::before_diagnostic();
    const std::string& why = cache_shortfall();
    // An empty shortfall means both entries are ready; otherwise cache_store_failed tells a failed
    // store from entries left as they are.
    if (why.empty()) {
        fprintf(stderr, "%s: the stimuli are ready: %s and %s, %s\n", program_name(), stra, strb,
                stimuli_origin == movie_origin::loaded ? "loaded and checked" : "made and stored");
        exit(0);
    }
    fprintf(stderr, "%s: the stimuli are not stored: %s; %s\n", program_name(), why.c_str(),
            cache_store_failed ? "the next start will make them again"
                               : "the entries under these names stay as they are, and every start with these "
                                 "parameters makes its own movies until they are removed");
    exit(1);
}
