/*
 * Declares the recording options: where the run's files go, the BIDS labels, and the marker port
 * with its codes. Each table entry parses its value into record_options and returns a fault or an
 * empty string. Faults that depend on several options are found afterwards by
 * record_combination_fault.
 */
#include "run/record/record_options.h"

namespace {

// A label of the dataset's file names: letters and digits only.
std::string take_label(const char* option, const std::string& text, std::string& label) {
    // The label is stored even when refused, so the fault message and the stored value agree.
    label = text;
    if (bids_label(text)) return "";
    return std::string(option) + " wants a label of letters and digits only (BIDS), not \"" + text + "\"";
}

}  // namespace

const option_table<record_options>& record_option_table() {
    // Built on first call; the --marker-codes help points into marker_codes_help's static string,
    // which outlives the table.
    static const option_table<record_options> table = {
        {"--log", "PREFIX", offered_to::both, true,
         [](const std::string& v, record_options& o) {
             // An empty prefix is refused here, since an empty log_prefix elsewhere means no log.
             o.log_prefix = v;
             return v.empty() ? std::string("--log wants a file name prefix") : std::string();
         },
         "write PREFIX_events.tsv, PREFIX_events.json and PREFIX_frames.tsv as\n"
         "the run goes, and a summary line on standard error at the end;\n"
         "existing files of that PREFIX are not overwritten"},
        {"--bids", "DIR", offered_to::both, true,
         [](const std::string& v, record_options& o) {
             o.bids.dir = v;
             return v.empty() ? std::string("--bids wants a dataset directory") : std::string();
         },
         "write the run into the BIDS dataset DIR (made when missing): events\n"
         "under sub-LABEL/[ses-LABEL/]func/, the frame log under sourcedata/,\n"
         "each movie under stimuli/; needs --sub and --task; not with --log"},
        {"--sub", "LABEL", offered_to::both, true,
         [](const std::string& v, record_options& o) { return take_label("--sub", v, o.bids.subject); },
         "the participant's label in the dataset (letters and digits)"},
        {"--ses", "LABEL", offered_to::both, true,
         [](const std::string& v, record_options& o) { return take_label("--ses", v, o.bids.session); },
         "the session's label in the dataset (letters and digits)"},
        {"--task", "LABEL", offered_to::both, true,
         [](const std::string& v, record_options& o) { return take_label("--task", v, o.bids.task); },
         "the task's label in the dataset (letters and digits)"},
        {"--run", "N", offered_to::both, true,
         [](const std::string& v, record_options& o) {
             o.bids.run = v;
             // bids_index decides what counts as an index.
             return bids_index(v) ? std::string() : "--run wants a run index (1 or more), not \"" + v + "\"";
         },
         "the run's index in the dataset"},
        {"--allow-new-label", nullptr, offered_to::both, true,
         [](const std::string&, record_options& o) {
             o.allow_new_label = true;
             return std::string();
         },
         "accept a --sub, --ses or --task label that differs from one in the\n"
         "dataset only by letter case or zeros (sub-1 beside sub-01), or a --run\n"
         "that leaves a gap after the last run: refused without it"},
        {"--marker-serial", "PORT[:BAUD]", offered_to::both, true,
         [](const std::string& v, record_options& o) { return read_marker_port(v, o.markers); },
         "send one byte for each event to the serial port PORT (a trigger box\n"
         "for an eye tracker or physiological recorder), raw 8N1 at BAUD\n"
         "(default 115200), right after the swap that shows the event; a byte\n"
         "the port cannot take is counted lost, never waited for"},
        {"--marker-codes", "NAME=CODE,...", offered_to::both, true,
         [](const std::string& v, record_options& o) { return read_marker_codes(v, o.markers); },
         marker_codes_help().c_str()},
    };
    return table;
}

std::string record_combination_fault(const record_options& o) {
    const bids_run_names& b = o.bids;
    // Checks run in this order and only the first fault is returned; --bids with --log is reported
    // even when --sub is also missing.
    if (!b.dir.empty() && !o.log_prefix.empty()) return "--bids and --log both say where the run's files go: give one of them";
    if (!b.dir.empty() && (b.subject.empty() || b.task.empty()))
        return "--bids needs the participant and the task: --sub LABEL --task LABEL";
    if (b.dir.empty() && o.allow_new_label) return "--allow-new-label is for a run in a dataset: give it with --bids DIR";
    // The concatenation is empty only when all four labels are empty.
    if (b.dir.empty() && !(b.subject + b.session + b.task + b.run).empty())
        return "--sub, --ses, --task and --run name the run in a dataset: give it with --bids DIR";
    // codes_given is set only by a successful --marker-codes.
    if (o.markers.codes_given && o.markers.port.empty()) return "--marker-codes sets the bytes --marker-serial sends: give the port";
    return "";
}

bool logs_the_run(const record_options& o) { return !o.log_prefix.empty() || !o.bids.dir.empty(); }
