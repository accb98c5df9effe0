#include "run/start/start_options.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "checksum.h"
#include "config.h"
#include "gl.h"
#include "run/design_check.h"
#include "run/inputs/input_sources.h"
#include "run/options/config_files.h"
#include "run/present/display_check.h"
#include "run/record/bids_dataset.h"
#include "run/record/markers.h"
#include "run/start/start.h"
#include "run/task/task_options.h"

namespace {

// --prepare opens no window: say which of the options given it leaves
// without effect.
void warn_unused_with_prepare() {
    std::string unused;
    for (const std::string& name : options.given)
        if (run_only_option(name) && unused.find(name) == std::string::npos)
            unused += (unused.empty() ? "" : ", ") + name;
    if (!unused.empty())
        fprintf(stderr, "%s: --prepare opens no window: %s %s no effect\n", program_name(), unused.c_str(),
                unused.find(',') == std::string::npos ? "has" : "have");
}

// The trigger box, the buttons and the serial ports: a refused one ends
// the start (status 1) before anything is written.
void open_devices() {
    std::string refusal = open_input_sources(options.inputs, options.grab, options.serials);
    if (refusal.empty()) refusal = open_marker_port(options.markers);
    if (refusal.empty()) return;
    fprintf(stderr, "%s: %s\n", program_name(), refusal.c_str());
    exit(1);
}

// The run log next to its prefix, or the run in its dataset.
void open_records(int argc, char** argv) {
    if (!options.log_prefix.empty()) open_run_log(options.log_prefix, argc, argv, log_settings(options));
    if (!options.bids.dir.empty()) open_bids_run(options.bids, argc, argv, log_settings(options));
}

// With the TR stated, whether the run's blocks suit it, said before the
// run waits for its start, while the protocol can still change.
void say_design_check() {
    if (!(options.stated_tr > 0)) return;
    fprintf(stderr, "%s: %s\n", program_name(),
            design_words(check_block(static_cast<double>(options.block_length), options.stated_tr)).c_str());
}

}  // namespace

std::vector<char*> take_options(int argc, char** argv, program_kind kind) {
    set_program(kind);
    // Whole lines reach standard output as they are printed, so that a
    // message on standard error follows the lines before it, also when
    // both streams go to one file; the bytes are the same.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The configuration files are read before the command line, which
    // overrides them option by option.
    option_outcome o = read_settings(argc, argv, kind, options, settings_in_force);
    switch (o.action) {
    case option_outcome::help:
        print_usage();
        print_options_help();
        fflush(stdout);
        exit(0);
    case option_outcome::version:
        printf("%s %s\n", program_name(), VEXDRIFT_VERSION);
        fflush(stdout);
        exit(0);
    case option_outcome::error:
        fprintf(stderr, "%s: %s\n", program_name(), o.message.c_str());
        print_usage();
        fflush(stdout);
        exit(2);
    case option_outcome::run: break;
    }
    if (options.show_config) {
        fputs(settings_text(settings_in_force).c_str(), stdout);
        if (!settings_in_force.refusal.empty())
            fprintf(stderr, "%s: a run with these settings is refused: %s\n", program_name(),
                    settings_in_force.refusal.c_str());
        fflush(stdout);
        exit(0);
    }
    // Kept for the rest of the process: the run configuration may point into them.
    static std::vector<std::string> kept;
    kept = std::move(o.positional);
    std::vector<char*> positional;
    for (std::string& s : kept) positional.push_back(s.data());
    positional.push_back(nullptr);
    return positional;
}

std::vector<char*> start_options(int argc, char** argv, program_kind kind) {
    std::vector<char*> positional = take_options(argc, argv, kind);
    if (options.prepare) {
        warn_unused_with_prepare();
        return positional;
    }
    // Without arguments the program only shows its usage: no run to open.
    bool a_run = static_cast<int>(positional.size()) - 1 >= 2;
    // The devices first: a refused one leaves no log behind.
    if (a_run) open_devices();
    // The schedule's seed, when none is given: known before the log says it.
    if (options.fixation_task && !options.seed_given) options.seed = clock_seed();
    if (a_run) open_records(argc, argv);
    if (a_run) say_design_check();
    if (options.screen >= 0) select_screen(options.screen);
    apply_display_options(options);
    return positional;
}

run_log_settings log_settings(const run_options& o) {
    run_log_settings settings;
    settings.exact_blocks = o.exact_blocks;
    settings.trigger_keys = o.trigger_keys;
    settings.skip = o.skip;
    settings.pulses = waits_for_pulses(o);
    // Patch onsets and markers are rows naming their source and value, as
    // the inputs' rows do.
    settings.input_columns = uses_scanner_inputs(o) || o.patch_corner >= 0 || !o.markers.port.empty();
    settings.input_sources = opened_source_names();
    settings.response_keys = o.response_keys;
    settings.simulated_tr = o.simulated_tr;
    settings.stated_tr = o.stated_tr > 0 ? o.stated_tr : o.simulated_tr;
    settings.volumes = o.volumes;
    if (!o.markers.port.empty()) settings.marker_members = marker_sidecar_members(o.markers);
    settings.photodiode_key = o.photodiode_key;
    settings.fixation_task = o.fixation_task;
    settings.allow_new_label = o.allow_new_label;
    if (o.block_length_given) settings.block_seconds = o.block_length;
    if (o.fixation_task) settings.task_members = task_sidecar_members(o);
    // A run set up by configuration files says which, by their checksums,
    // and where each setting came from; without one the sidecar is as it was.
    if (!settings_in_force.files.empty()) {
        sidecar_json files = sidecar_json::array();
        for (const config_file_read& f : settings_in_force.files) {
            files.push_back({{"Path", f.path}, {"SHA256", text_sha256(f.text)}});
            settings.configuration_texts.push_back(f.text);
        }
        sidecar_json origins = sidecar_json::object();
        for (const setting_origin& s : settings_in_force.settings) origins[s.name.substr(2)] = s.origin;
        settings.configuration_members = {{"ConfigurationFiles", files}, {"SettingOrigins", origins}};
    }
    return settings;
}
