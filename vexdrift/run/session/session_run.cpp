/*
 * Runs a whole session of a plan in one process, one run after another, with the operator choosing
 * what happens between runs. run_session reads the plan and builds every distinct run's options
 * and synthetic command line before anything is shown. It then locks and reads the record, turns
 * rows left running into stopped ones, takes the recorded order or chooses one, and counts which
 * places of the order are done. Next it prepares the remaining runs' movies in forked children and
 * opens the input devices once. For each run it sets the global options, saves a running row,
 * plays the run and fills the row from the run's log. The file-scope session and steps are shared
 * by these helpers and by run_end_seen; the record is saved after every change, so the same
 * command can resume.
 */
#include "run/session/session_run.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "gl.h"
#include "run/design_check.h"
#include "run/inputs/input_sources.h"
#include "run/interrupts.h"
#include "run/options/config_files.h"
#include "run/present/display_check.h"
#include "run/present/present.h"
#include "run/present/trigger_wait.h"
#include "run/record/bids_dataset.h"
#include "run/record/log_format.h"
#include "run/session/session_order.h"
#include "run/session/session_plan.h"
#include "run/session/session_record.h"
#include "run/sidecar_json.h"
#include "run/task/fixation_task.h"
#include "stimulus/stimulus.h"
#include "safe_file.h"

namespace {

// One run of the session ready to start: its options as the plan and the
// command line give them, its command line as a single run's would be.
struct run_setup {
    // Points into the plan's runs, so the plan must outlive the setup. Repeated entries of one
    // name share the setup built for the first.
    const planned_run* planned = nullptr;
    run_options options;
    settings_sources sources;
    // The char pointers handed to read_settings and open_bids_run point into these strings, so the
    // strings must not change while those words are in use.
    std::vector<std::string> argument_texts;  // the synthetic command line's words
    std::vector<std::string> positional;      // argv[0] first
};

// The session's state while it runs: the record and where it stands.
struct session_state {
    bids_run_names names;
    std::string record_path;
    std::vector<session_row> rows;
    int current_row = -1;  // the row of the run playing, or -1
    int lock = -1;         // the session's lock
} session;

// Set first thing in run_session; refuse prints the usage through it.
const session_start_steps* steps = nullptr;

// stdout is flushed first, so its pending lines come out before this stderr line.
void say(const std::string& line) {
    fflush(stdout);
    fprintf(stderr, "%s: session: %s\n", program_name(), line.c_str());
}

// Status 2 marks a fault in how the program was called and adds the usage; status 1 marks a fault
// met while running. Never returns.
[[noreturn]] void refuse(const std::string& line, int status) {
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program_name(), line.c_str());
    if (status == 2) {
        steps->print_usage();
        fflush(stdout);
    }
    exit(status);
}

void save_record() {
    std::string fault;
    if (!write_session_record(session.record_path, session.rows, &fault)) {
        fprintf(stderr, "%s: %s\n", program_name(), fault.c_str());
        // A session whose record cannot be kept could not be resumed.
        exit(1);
    }
}

// Folders from the dataset down to the record's.
void make_record_folder(const std::string& record_path) {
    // For "/d/sourcedata/sub-01/x_session.tsv" the folder is "/d/sourcedata/sub-01". The loop
    // makes "/", "/d" and "/d/sourcedata" in turn, treating an existing one as no fault, and the
    // last mkdir makes the folder itself.
    std::string folder = record_path.substr(0, record_path.rfind('/'));
    for (size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1)) {
        std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) refuse("cannot make " + part + ": " + strerror(errno), 1);
    }
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) refuse("cannot make " + folder + ": " + strerror(errno), 1);
}

// The participant's place in participants.tsv (1 first); a participant not
// there yet gets the place the next row will have.
int participant_place(const std::string& dir, const std::string& participant, bool* listed) {
    // A missing or unreadable table reads as empty, so the participant is place 1 and not listed.
    // The first line is the header, blank lines are not counted, and only the first column is
    // compared. With sub-01 and sub-02 listed, sub-02 gets 2 and is listed, while sub-05 gets 3
    // and is not.
    std::ifstream table(dir + "/participants.tsv");
    std::string line;
    int rows = 0;
    bool header = true;
    *listed = false;
    while (std::getline(table, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (header) {
            header = false;
            continue;
        }
        if (line.empty()) continue;
        rows++;
        if (line.substr(0, line.find('\t')) == participant) {
            *listed = true;
            return rows;
        }
    }
    return rows + 1;
}

// The order recorded when the session began, so that a resumed session
// keeps it whatever the participants table says now.
bool recorded_order(const std::string& sidecar, std::vector<std::string>& order, std::string& reason) {
    // The sidecar is parsed without throwing. A malformed file, a missing Order, or an Order that
    // is not an array counts as no recorded order. Entries that are not strings are dropped, and
    // an Order with no names left also counts as none. reason is replaced only when OrderReason is
    // a string.
    std::ifstream in(sidecar);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    sidecar_json j = sidecar_json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("Order") || !j["Order"].is_array()) return false;
    order.clear();
    for (const auto& name : j["Order"])
        if (name.is_string()) order.push_back(name.get<std::string>());
    if (j.contains("OrderReason") && j["OrderReason"].is_string()) reason = j["OrderReason"].get<std::string>();
    return !order.empty();
}

void write_sidecar(const session_plan& plan, const std::vector<std::string>& order, const std::string& reason,
                   bool rehearsal) {
    sidecar_json j = sidecar_json::object();
    // Only the plan's file name is kept: the part after the last slash, or the whole path when
    // there is no slash.
    j["Plan"] = plan.path.substr(plan.path.rfind('/') == std::string::npos ? 0 : plan.path.rfind('/') + 1);
    j["PlanSHA256"] = plan.sha256;
    j["Order"] = order;
    j["OrderReason"] = reason;
    j["Participant"] = session.names.subject;
    // JSON null when the session has no label.
    j["Session"] = session.names.session.empty() ? sidecar_json(nullptr) : sidecar_json(session.names.session);
    j["Task"] = session.names.task;
    j["Rehearsal"] = rehearsal;
    const std::pair<const char*, const char*> described[] = {
        {"planned_run", "The plan's name of the run."},
        {"run_index", "The BIDS run index written; n/a for a skipped run."},
        {"files", "The events file written, relative to the dataset."},
        {"start_time", "Wall-clock time of the run's start, ISO 8601 with offset."},
        {"ended", "completed, escape, window_closed, interrupted, stopped (found unfinished on resume), skipped, or running."},
        {"duration", "Seconds from the run's start to its end."},
        {"triggers", "Scanner pulses counted, dummy volumes included."},
        {"measured_tr", "Median interval between pulses, seconds."},
        {"missed_pulses", "Pulses missed, from intervals more than 10 % off the median."},
        {"doubled_pulses", "Pulses doubled, from intervals more than 10 % off the median."},
        {"missed_refreshes", "Swaps that missed a display refresh."},
        {"responses", "The participant's button presses during the run."},
        {"hits", "Hits of the fixation task per condition, hits/targets."},
        {"warnings", "The run's warnings, joined with \"; \"."},
        {"note", "repeated: the operator repeated this run (a later row repeats it); rehearsal."},
    };
    // Each column also gets a top-level key holding an object with its Description, beside the
    // keys above.
    for (const auto& [column, text] : described) j[column] = {{"Description", text}};
    std::string out = j.dump(2) + "\n";
    int error = 0;
    std::string path = session_sidecar_path(session.names);
    // This runs before any movie is prepared, so a sidecar that cannot be written ends the start
    // early.
    if (!tool_internal::replace_file(path, out.data(), out.size(), &error, true))
        refuse("cannot write the session record's sidecar " + path + ": " + strerror(error), 1);
}

// The command line of one run: the program, the command line's options
// (the session's own left out), then the run's positional arguments.
run_setup setup_run(const planned_run& planned, const session_plan& plan, int argc, char** argv) {
    // Copies argv but drops --session and --order-row with their values, in both the separate and
    // the = form, then adds "--" and the plan's arguments. For vexdrift --session p.toml --bids /d
    // --sub 01 with arguments [0, 6], the words are vexdrift --bids /d --sub 01 -- 0 6.
    run_setup r;
    r.planned = &planned;
    r.argument_texts.push_back(argv[0]);
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--session" || arg == "--order-row") {
            i++;
            continue;
        }
        if (arg.rfind("--session=", 0) == 0 || arg.rfind("--order-row=", 0) == 0) continue;
        r.argument_texts.push_back(arg);
    }
    r.argument_texts.push_back("--");
    for (const std::string& a : planned.arguments) r.argument_texts.push_back(a);
    std::vector<char*> words;
    for (std::string& w : r.argument_texts) words.push_back(w.data());
    // The layer handed to read_settings beside the command line holds this run's plan settings
    // followed by --task with the plan's task, each named as coming from the plan's file.
    settings_layer layer;
    layer.file = {plan.path, plan.text};
    layer.settings = planned.settings;
    layer.settings.push_back({"--task", {plan.task}, plan.path});
    option_outcome o = read_settings(static_cast<int>(words.size()), words.data(), program_kind::vexdrift, r.options,
                                     r.sources, &layer);
    // A run whose options do not lead to a run refuses the whole session with status 2, before
    // anything is opened.
    if (o.action != option_outcome::run)
        refuse("the run " + planned.name + " of the plan: " + (o.message.empty() ? "not a run" : o.message), 2);
    r.positional = o.positional;
    return r;
}

// The positional arguments of a run, argv[0] first, for the start's steps.
std::vector<char*> positional_words(run_setup& r) {
    // Ends with a null pointer, as argv does, so callers pass the size minus one as the count.
    std::vector<char*> words;
    for (std::string& w : r.positional) words.push_back(w.data());
    words.push_back(nullptr);
    return words;
}

// Makes or checks the run's movies in a process of its own, as --prepare
// does: the noise of a fresh process, whatever runs came before.
void prepare_movies(run_setup& r) {
    // Both streams are flushed before fork, so no buffered text is printed by both processes.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child < 0) refuse(std::string("cannot prepare the movies: ") + strerror(errno), 1);
    if (child == 0) {
        // The child closes its copy of the lock descriptor, then takes the run's options with
        // prepare on before reading the run's positional arguments.
        if (session.lock >= 0) close(session.lock);
        options = r.options;
        options.prepare = true;
        std::vector<char*> words = positional_words(r);
        movie_source source = steps->read_command_line(static_cast<int>(words.size()) - 1, words.data());
        prepare_stimuli(source, movie_use::store);
        steps->end_preparing();
        _exit(1);  // not reached: a preparing child never goes on as the session
    }
    int status = 0;
    // waitpid is retried when a signal breaks it. Only a normal exit with status 0 counts as the
    // movies being ready.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        refuse("the movies of the run " + r.planned->name + " are not ready; the session is not started", 1);
}

// The movies of the run before, let go before the next run's are loaded:
// a session holds one pair at a time, as a single start does.
void release_movies() {
    // Each pointer is freed only when set and is nulled afterwards, so a call before the first
    // run, or a second call, frees nothing twice.
    if (lstimulusa) free_frame_table(lstimulusa, zdim);
    if (lstimulusb) free_frame_table(lstimulusb, zdim);
    if (stimulusa) free_sequence(stimulusa, xdim, ydim, zdim);
    if (stimulusb) free_sequence(stimulusb, xdim, ydim, zdim);
    lstimulusa = lstimulusb = nullptr;
    stimulusa = stimulusb = nullptr;
}

// How a run ended, in the record's words.
const char* ended_word(run_end how) {
    // display_refused and incomplete, and any value the switch does not name, are recorded as
    // stopped.
    switch (how) {
    case run_end::completed: return "completed";
    case run_end::escape: return "escape";
    case run_end::window_closed: return "window_closed";
    case run_end::interrupted: return "interrupted";
    case run_end::display_refused:
    case run_end::incomplete: break;
    }
    return "stopped";
}

// fixed(2.0, 4) gives "2.0000".
std::string fixed(double v, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The figures of the run that just ended into its row.
void fill_row(session_row& row, run_end how) {
    // ended is always set. When the run's log never started, the other fields keep what the row
    // had, which is n/a for a fresh row. A measured TR of zero or below is written as n/a.
    // Warnings are joined with "; ", and are n/a when there are none.
    run_log_summary s = last_run_summary();
    row["ended"] = ended_word(how);
    if (!s.started) return;
    row["start_time"] = run_log_start_time();
    row["duration"] = fixed(s.duration, 3);
    row["triggers"] = std::to_string(s.pulses);
    row["measured_tr"] = s.measured_tr > 0 ? fixed(s.measured_tr, 4) : "n/a";
    row["missed_pulses"] = std::to_string(s.missed_pulses);
    row["doubled_pulses"] = std::to_string(s.doubled_pulses);
    row["missed_refreshes"] = std::to_string(s.missed_refreshes);
    row["responses"] = std::to_string(scanner_tally_so_far().responses);
    row["hits"] = s.hits.empty() ? "n/a" : s.hits;
    std::string warnings;
    for (const std::string& w : s.warnings) warnings += (warnings.empty() ? "" : "; ") + w;
    row["warnings"] = warnings.empty() ? "n/a" : warnings;
}

// The window's close button ends the process: the row says so first.
void run_end_seen(run_end how) {
    // Registered with on_run_end in run_session. Outside a run current_row is -1, and nothing is
    // written.
    if (session.current_row < 0) return;
    fill_row(session.rows[static_cast<size_t>(session.current_row)], how);
    save_record();
}

// The operator's choice between runs.
enum class choice { go_on, repeat, skip, quit };

// One key from the operator's terminal (raw, when standard input is one),
// else one line: its first character, '\n' for an empty line, 0 at the end.
char operator_key() {
    fflush(stdout);
    // Raw mode clears ICANON and ECHO and sets VMIN to 1, so a single key returns without Enter
    // and without echo. The terminal's settings are restored before returning. A read broken by a
    // signal is retried unless it was the caught interrupt. '\r' is mapped to '\n', so Enter reads
    // the same whichever one the terminal sends.
    if (isatty(STDIN_FILENO)) {
        termios before{};
        tcgetattr(STDIN_FILENO, &before);
        termios raw = before;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        char c = 0;
        ssize_t n;
        do {
            n = read(STDIN_FILENO, &c, 1);
        } while (n < 0 && errno == EINTR && !interrupt_caught());
        tcsetattr(STDIN_FILENO, TCSANOW, &before);
        if (n <= 0) return 0;
        return c == '\r' ? '\n' : c;
    }
    // Not a terminal: reads to the end of a line and keeps the first character that is not blank.
    // So "  r" gives 'r', and an empty line gives '\n'. At end of input it returns what was seen
    // so far, or 0 if nothing was.
    char first = 0;
    for (;;) {
        char c = 0;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR && !interrupt_caught()) continue;
        if (n <= 0) return first;
        if (c == '\n') return first ? first : '\n';
        if (!first && c != ' ' && c != '\t' && c != '\r') first = c;
    }
}

// Asks again until the key means something. A 0 from end of input quits, and s is accepted only
// while a run is left.
choice ask_operator(const std::string& next) {
    for (;;) {
        say(next.empty() ? "no run left: Enter ends the session, r repeats the run just ended, q ends it"
                         : "next: " + next + ". Enter: its trigger wait; r: repeat the run just ended; s: skip " + next +
                               "; q: end the session");
        char key = operator_key();
        // Checked after the key is read, so an interrupt during the wait ends the session whatever
        // key came back.
        if (interrupt_caught()) return choice::quit;
        switch (key) {
        case '\n': return choice::go_on;
        case 'r': case 'R': return choice::repeat;
        case 's': case 'S':
            if (!next.empty()) return choice::skip;
            break;
        case 'q': case 'Q': case 0: return choice::quit;
        default: break;
        }
        // Printable ASCII keys are named; any other key is called typed.
        say(std::string("the key ") + (key >= 0x20 && key < 0x7f ? std::string(1, key) : std::string("typed")) +
            " means nothing here");
    }
}

void say_run_ended(const session_row& row) {
    std::string text = "run " + row["planned_run"] + (row["run_index"] == "n/a" ? "" : " (run-" + row["run_index"] + ")") +
                       " ended: " + row["ended"];
    // A row whose duration is n/a never started, so only how it ended is reported.
    if (row["duration"] != "n/a") {
        text += ", " + row["duration"] + " s, triggers " + row["triggers"] + ", measured TR " + row["measured_tr"] +
                " s, missed pulses " + row["missed_pulses"] + ", doubled " + row["doubled_pulses"] +
                ", missed refreshes " + row["missed_refreshes"] + ", responses " + row["responses"];
        if (row["hits"] != "n/a") text += ", hits " + row["hits"];
        if (row["warnings"] != "n/a") text += "; warnings: " + row["warnings"];
    } else {
        text += ", before its start: no files kept";
    }
    say(text);
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    // An empty list shows as none.
    return text.empty() ? "none" : text;
}

}  // namespace

// True only when the command line parses to a run and names a session plan.
bool session_asked(int argc, char** argv) {
    run_options given;
    option_outcome o = take_command_line(argc, argv, program_kind::vexdrift, given);
    return o.action == option_outcome::run && !given.session_plan.empty();
}

void run_session(int argc, char** argv, const session_start_steps& start_steps) {
    steps = &start_steps;
    set_program(program_kind::vexdrift);
    // stdout is made line-buffered, so each line comes out at once between the stderr lines of
    // say.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    // What the command line gives the session: the dataset and the
    // participant; the plan names the rest.
    run_options given;
    option_outcome o = take_command_line(argc, argv, program_kind::vexdrift, given);
    if (given.bids.dir.empty() || given.bids.subject.empty())
        refuse("--session needs the dataset and the participant: --bids DIR --sub LABEL [--ses LABEL]", 2);
    // positional[0] is the program itself, so any further positional argument is one the plan
    // should give.
    if (o.positional.size() > 1)
        refuse("--session takes its runs' arguments from the plan, not \"" + o.positional[1] + "\"", 2);
    // given.given holds the options named on the command line. These four belong to single runs
    // and are refused with status 2.
    for (const char* own : {"--prepare", "--log", "--run", "--task"})
        if (std::find(given.given.begin(), given.given.end(), own) != given.given.end())
            refuse(std::string(own) + " is not for a session: " +
                       (std::string(own) == "--task" ? "the plan names the task" :
                        std::string(own) == "--run" ? "each run takes the next free index" :
                        std::string(own) == "--prepare" ? "a session prepares its movies itself" : "the runs go into --bids DIR"),
                   2);
    session_plan plan;
    std::string fault = read_session_plan(given.session_plan, plan);
    if (!fault.empty()) refuse(fault, 2);

    session.names = given.bids;
    session.names.task = plan.task;
    while (session.names.dir.size() > 1 && session.names.dir.back() == '/') session.names.dir.pop_back();

    // Every run's options and arguments, before anything is shown.
    std::vector<run_setup> setups;
    for (const planned_run& planned : plan.runs) {
        // Only the first entry of each name gets a setup; repeats of that name in the plan use it.
        if (find_planned_run(plan, planned.name) != &planned) continue;
        setups.push_back(setup_run(planned, plan, argc, argv));
    }
    // Falls back to the first setup for a name that has none.
    auto setup_of = [&](const std::string& name) -> run_setup& {
        for (run_setup& r : setups)
            if (r.planned->name == name) return r;
        return setups.front();
    };
    // A participant, session or task label beside a near one in the dataset
    // is refused before the first run, as a single --bids start refuses it.
    fault = label_fault(session.names, given.allow_new_label);
    if (!fault.empty()) refuse(fault, 1);

    session.record_path = session_record_path(session.names);
    make_record_folder(session.record_path);
    // The lock is taken before the record is read, so two starts never both read the record and
    // then rewrite it.
    if (!lock_session(session.record_path, &session.lock, &fault)) refuse(fault, 1);
    if (!read_session_record(session.record_path, session.rows, &fault)) refuse(fault, 1);
    // A row left running is a run a kill or a power cut stopped.
    bool stopped = false;
    for (session_row& row : session.rows)
        if (row["ended"] == "running") {
            row["ended"] = "stopped";
            stopped = true;
            // Stopped before its start: its files are taken back as a
            // single start's are, and the index is free again.
            bids_run_names n = session.names;
            n.run = row["run_index"];
            if (bids_index(n.run) && bids_run_unbegun(n)) row["run_index"] = row["files"] = "n/a";
        }
    // Saved only when some row was changed.
    if (stopped) save_record();

    // The order: the one recorded when the session began, else this
    // participant's.
    std::vector<std::string> plan_names;
    for (const planned_run& r : plan.runs) plan_names.push_back(r.name);
    std::vector<std::string> order;
    std::string reason;
    // The recorded order is used only when the record already has rows; a record with no rows
    // chooses the order again. Every name in a recorded order must still be in the plan.
    if (!session.rows.empty() && recorded_order(session_sidecar_path(session.names), order, reason)) {
        reason = "the order recorded when the session began: " + reason;
        for (const std::string& name : order)
            if (!find_planned_run(plan, name)) refuse("the session record's order names the run " + name + ", which the plan has not", 1);
    } else {
        // A positive --order-row overrides the participant's place in participants.tsv.
        int row = given.order_row;
        std::string row_reason;
        if (row > 0) {
            row_reason = "--order-row " + std::to_string(row);
        } else {
            bool listed = false;
            // The label is looked up with its sub- prefix, since that is what the table's first
            // column is compared against.
            row = participant_place(session.names.dir, "sub-" + session.names.subject, &listed);
            row_reason = "sub-" + session.names.subject + (listed ? " is participant " : " will be participant ") +
                         std::to_string(row) + " in participants.tsv";
        }
        // A fault from choose_order belongs to the plan, so it is reported with the plan's path
        // and status 2.
        order_choice c = choose_order(plan_names, plan.order, plan.orders, row, row_reason);
        if (!c.fault.empty()) refuse(plan.path + ": " + c.fault, 2);
        order = c.runs;
        reason = c.reason;
    }
    say("order " + joined(order) + ": " + reason);

    // What is done: each completed run, not repeated, fills the first of
    // its name's places in the order.
    std::map<std::string, int> done_count;
    // Done rows are counted per name, and each one fills the earliest place of its name. For
    // example, the order rings, wedges, rings with one done rings row gives done [rings] and left
    // [wedges, rings].
    for (const session_row& row : session.rows)
        if (session_row_done(row)) done_count[row["planned_run"]]++;
    std::vector<std::string> done, left;
    for (const std::string& name : order) {
        if (done_count[name] > 0) {
            done_count[name]--;
            done.push_back(name);
        } else {
            left.push_back(name);
        }
    }
    if (!session.rows.empty()) say("resumed: done " + joined(done) + "; left " + joined(left));
    // A session with every place done exits 0 before the sidecar, the movies or any device are
    // touched.
    if (left.empty()) {
        say("every run of the plan is done");
        exit(0);
    }
    bool rehearsal = false;
    // The session is a rehearsal when any run simulates the scanner with a positive simulated_tr.
    for (const run_setup& r : setups) rehearsal = rehearsal || r.options.simulated_tr > 0;
    // The sidecar is rewritten on every start, once the order is known and before any movie is
    // prepared.
    write_sidecar(plan, order, reason, rehearsal);

    // Every movie made or loaded now, so that no run waits for synthesis.
    std::vector<std::string> prepared;
    for (const std::string& name : left) {
        run_setup& r = setup_of(name);
        // A run that appears more than once in what is left is prepared only once.
        if (std::find(prepared.begin(), prepared.end(), name) != prepared.end()) continue;
        say("preparing the movies of " + name);
        prepare_movies(r);
        prepared.push_back(name);
    }

    // The scanner room's devices, the window and the interrupts: once.
    options = setup_of(left.front()).options;
    std::string refusal = open_input_sources(options.inputs, options.grab, options.serials);
    if (!refusal.empty()) refuse(refusal, 1);
    if (options.screen >= 0) select_screen(options.screen);
    apply_display_options(options);
    catch_interrupts();
    on_run_end(run_end_seen);
    bool window_open = false;

    std::string just_ended;
    // The loop goes on after the last run so the operator can still repeat it. just_ended is empty
    // only before the first run of this start.
    while (!left.empty() || !just_ended.empty()) {
        if (!just_ended.empty()) {
            choice c = ask_operator(left.empty() ? "" : left.front());
            // An interrupt while waiting leaves the loop for the interrupted exit below.
            if (interrupt_caught()) break;
            if (c == choice::quit) {
                say("ended by the operator; the same command resumes it");
                exit(0);
            }
            if (c == choice::repeat) {
                // The latest row of the run just ended that is not a skip is marked repeated, so
                // it no longer counts as done. The run then goes back to the front of what is
                // left.
                for (size_t k = session.rows.size(); k-- > 0;)
                    if (session.rows[k]["planned_run"] == just_ended && session.rows[k]["ended"] != "skipped") {
                        session.rows[k]["note"] = "repeated";
                        break;
                    }
                save_record();
                left.insert(left.begin(), just_ended);
            } else if (c == choice::skip) {
                // A skip writes a row holding only the name and skipped, then drops the next run
                // and asks again, with just_ended unchanged.
                session_row row;
                row["planned_run"] = left.front();
                row["ended"] = "skipped";
                session.rows.push_back(row);
                save_record();
                say("skipped " + left.front());
                left.erase(left.begin());
                continue;
            }
            // Enter with nothing left ends the session as complete.
            if (c == choice::go_on && left.empty()) break;
        }
        std::string name = left.front();
        left.erase(left.begin());
        run_setup& r = setup_of(name);

        // The run's own options, movies and files, as a single start has them.
        options = r.options;
        // The global options and their sources are replaced by this run's, so the previous run's
        // options do not carry over.
        settings_in_force = r.sources;
        // Without a given seed, a fixation task takes a fresh seed from the clock for each run.
        if (options.fixation_task && !options.seed_given) options.seed = clock_seed();
        std::vector<char*> words = positional_words(r);
        int count = static_cast<int>(words.size()) - 1;
        // The previous run's movies are freed before this run's command line is read and its
        // movies are loaded.
        release_movies();
        movie_source source = steps->read_command_line(count, words.data());
        steps->warn_about_arguments(count, words.data());
        prepare_stimuli(source, movie_use::show);
        // Each run takes the next free BIDS run index, so a repeated run gets a new one.
        options.bids.run = std::to_string(next_free_run(options.bids));
        std::vector<char*> all;
        for (std::string& w : r.argument_texts) all.push_back(w.data());
        // open_bids_run is given the run's full synthetic command line rather than the session's
        // own.
        open_bids_run(options.bids, static_cast<int>(all.size()), all.data(), steps->log_settings(options));
        if (options.stated_tr > 0)
            fprintf(stderr, "%s: %s\n", program_name(),
                    design_words(check_block(static_cast<double>(block_seconds), options.stated_tr)).c_str());
        apply_display_options(options);
        store_bids_stimuli();
        log_stimuli(source == movie_source::parameters, cache_shortfall().empty());

        // The row is saved as running before the window opens and the run plays, so a process
        // killed mid-run leaves a row that the next start marks stopped.
        session_row row;
        row["planned_run"] = name;
        row["run_index"] = options.bids.run;
        row["files"] = bids_events_file(options.bids);
        row["ended"] = "running";
        if (options.simulated_tr > 0) row["note"] = "rehearsal";
        session.rows.push_back(row);
        session.current_row = static_cast<int>(session.rows.size()) - 1;
        save_record();
        // The attempt number counts every row of the record, including skipped rows and rows from
        // earlier starts.
        say("run " + name + " as run-" + options.bids.run + " (attempt " + std::to_string(session.rows.size()) + " of the session)");

        // The window opens on the first run played and stays open for the rest of the session.
        if (!window_open) {
            open_presentation();
            window_open = true;
        }
        stop_fixation_task();
        run_end how = play_run();
        session_row& ended = session.rows[static_cast<size_t>(session.current_row)];
        fill_row(ended, how);
        // A run whose log never started also gives up its index and files in the record.
        if (!run_log_started()) {
            // As a single start takes back a run that never began.
            take_back_unstarted_bids_run();
            ended["run_index"] = "n/a";
            ended["files"] = "n/a";
        }
        // current_row is cleared before the save, so a run-end callback between runs writes
        // nothing.
        session.current_row = -1;
        save_record();
        say_run_ended(ended);
        // An interrupted run ends the loop; the interrupt is reported below, and the session can
        // be resumed.
        if (how == run_end::interrupted) break;
        just_ended = name;
    }
    if (interrupt_caught()) {
        say("interrupted; the same command resumes it");
        exit_interrupted();
    }
    say("complete: every run of the plan is done");
    exit(0);
}
