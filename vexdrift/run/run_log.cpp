/*
 * Writes a run's log as three files: a tab-separated events file of blocks and pauses, a frames
 * file of swaps and triggers, and a JSON sidecar rebuilt whole from the shared log_state each time
 * it changes. open_run_log must come first. Until it succeeds, and after log_run_end, every other
 * entry point returns at once because state.open is false. Triggers that arrive before
 * log_run_start are held until the start time is known. After that, log_swap, log_pause and
 * log_resume drive the current row, and close_row turns it into an events row while tallying
 * per-block figures for the sidecar and the closing summary.
 */
#include "run/run_log.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <queue>
#include <vector>

#include "config.h"
#include "run/program.h"

namespace {

// Nanoseconds per rounding unit: event times are kept to the millisecond, frame times to the
// microsecond.
constexpr long long per_millisecond = 1000000;
constexpr long long per_microsecond = 1000;
// A swap is late when its interval exceeds this many times the median.
constexpr double missed_factor = 1.5;
// Swap rows are handed to the system at least this often.
constexpr size_t frame_batch_bytes = 4096;

// Column names, written as the first row of each table right after the file is created.
constexpr const char* events_header = "onset\tduration\ttrial_type\tpass\tstim_file\n";
constexpr const char* frames_header = "onset\tevent\tmovie\tframe\tinterval\tmissed\n";

// One log file: rows collect in `pending` and reach the file whole, so a
// killed run never leaves half a row. A write that fails is reported once
// and the file is given up; the run goes on.
struct log_file {
    std::string path;
    int fd = -1;
    std::string pending;
    bool failed = false;

    // Rows are dropped once the file is closed (fd is -1) or has failed, so callers need not check
    // either.
    void add(const char* row) {
        if (fd >= 0 && !failed) pending += row;
    }
    // Loops because write may take only part of the buffer, and retries on EINTR. Any other error,
    // or a zero-byte write, marks the file failed. pending is cleared even on failure, so rows
    // that could not be written are lost rather than retried.
    void flush() {
        size_t done = 0;
        while (fd >= 0 && !failed && done < pending.size()) {
            ssize_t n = write(fd, pending.data() + done, pending.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fprintf(stderr, "%s: the log %s could not be written: %s\n", program_name(), path.c_str(),
                        n < 0 ? strerror(errno) : "nothing written");
                failed = true;
            } else {
                done += static_cast<size_t>(n);
            }
        }
        pending.clear();
    }
    // A close error is reported only if no write failure was reported before, which keeps the
    // one-message rule. fd is reset either way, so later add and flush calls do nothing.
    void close_file() {
        flush();
        if (fd >= 0 && close(fd) != 0 && !failed) {
            fprintf(stderr, "%s: the log %s could not be written: %s\n", program_name(), path.c_str(), strerror(errno));
            failed = true;
        }
        fd = -1;
    }
};

// The median of every interval so far: the lower half in a max-heap, the
// upper half in a min-heap, so each swap costs a logarithm, not a sort.
struct running_median {
    // Room for half an hour at 60 Hz before either heap grows in a run.
    static constexpr size_t room = 1 << 16;
    // An empty vector with room already reserved, used as the storage each heap is built over.
    static std::vector<long long> reserved() {
        std::vector<long long> v;
        v.reserve(room);
        return v;
    }
    std::priority_queue<long long> lower;
    std::priority_queue<long long, std::vector<long long>, std::greater<long long>> upper;

    // Called once when the log opens, so pushes during the run do not reallocate until more than
    // room values are held.
    void make_room() {
        lower = decltype(lower)(std::less<long long>(), reserved());
        upper = decltype(upper)(std::greater<long long>(), reserved());
    }

    // Keeps lower either equal in size to upper or one larger, so lower.top() is the median of an
    // odd count. Example: adding 16667, 16668 and 33000 leaves lower {16667, 16668} and upper
    // {33000}, so the median is 16668.
    void add(long long v) {
        if (lower.empty() || v <= lower.top()) lower.push(v);
        else upper.push(v);
        if (lower.size() > upper.size() + 1) {
            upper.push(lower.top());
            lower.pop();
        } else if (upper.size() > lower.size()) {
            lower.push(upper.top());
            upper.pop();
        }
    }
    // Returns 0 before any value is added; with an even count it averages the two middle values.
    double median() const {
        if (lower.empty()) return 0;
        if (lower.size() > upper.size()) return static_cast<double>(lower.top());
        return (static_cast<double>(lower.top()) + static_cast<double>(upper.top())) / 2;
    }
};

struct log_state {
    bool open = false;
    log_file events, frames;
    std::string sidecar_path;
    std::string command_line;
    run_log_settings settings;

    // These mirror log_stimuli's arguments. Until described is set, the sidecar leaves out the
    // stimulus members.
    bool described = false;
    bool from_parameters = false;
    bool stored = false;

    // start is the run's origin in nanoseconds. Triggers pressed before it is known are kept in
    // early_triggers.
    bool started = false;
    long long start = 0;
    std::vector<long long> early_triggers;

    // The row being shown: a block (movie 'A' or 'B') or a pause ('P').
    char shown = 0;
    int shown_pass = 0;
    long long shown_since = 0;

    // -1 means there is no swap to measure from: before the first swap and after a resume.
    long long last_swap = -1;
    running_median intervals;
    long long swaps = 0;
    long long missed = 0;
    std::string block_durations;
    // Refreshes missed in the block on show, and in each block closed: a
    // lab can drop a block rather than the run.
    long long block_missed = 0;
    std::string missed_per_block, missed_per_block_json;

    // JSON members handed in by log_display and inserted verbatim into the sidecar.
    std::string display_presentation, display_run;

    run_end end = run_end::incomplete;
};

log_state state;

// "-1.234567" from nanoseconds: seconds with `digits` decimals (3 or 6),
// rounded to the nearest unit, in integers so nothing drifts. A value, not
// a heap string: rows are made on every swap.
struct seconds_field {
    char text[32];
};
// Rounds the magnitude half away from zero, then prints whole seconds and the zero-padded
// remainder. Example: -1234567890 ns in milliseconds gives 1235 units and "-1.235". -400000 ns
// rounds to 0 units and prints "0.000" with no minus sign. per_second follows from unit, so digits
// must match it: 3 for milliseconds, 6 for microseconds.
seconds_field seconds_text(long long ns, long long unit, int digits) {
    bool negative = ns < 0;
    long long magnitude = negative ? -ns : ns;
    long long units = (magnitude + unit / 2) / unit;
    long long per_second = unit == per_millisecond ? 1000 : 1000000;
    seconds_field f;
    snprintf(f.text, sizeof f.text, "%s%lld.%0*lld", negative && units ? "-" : "", units / per_second, digits,
             units % per_second);
    return f;
}
// Rounds half away from zero, so negative times mirror positive ones: 16666500 ns is 16667
// microseconds, and -16666500 ns is -16667.
long long to_units(long long ns, long long unit) { return (ns < 0 ? ns - unit / 2 : ns + unit / 2) / unit; }

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

// Any value not matched in the switch, incomplete included, falls through to "incomplete".
const char* end_name(run_end how) {
    switch (how) {
    case run_end::completed: return "completed";
    case run_end::escape: return "escape";
    case run_end::window_closed: return "window closed";
    case run_end::display_refused: return "display refused";
    case run_end::incomplete: break;
    }
    return "incomplete";
}

// Kernel name, release and machine from uname, or "unknown" if uname fails.
std::string operating_system() {
    utsname u;
    if (uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

// JSON has no NaN or infinity, so a non-finite value is written as a quoted string; finite values
// get up to nine significant digits.
std::string number_json(double v) {
    if (!std::isfinite(v)) return json_string(std::to_string(v));
    char text[32];
    snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// Replaces the sidecar whole: written under a temporary name and renamed
// over it, so a reader never sees half of one.
void write_sidecar() {
    // The first failure among open, write, close and rename sets ok to false and keeps its errno
    // as the reason. The temporary file is then removed and the previous sidecar stays in place. A
    // failure is only reported; the run goes on.
    std::string text = sidecar_text();
    std::string temporary = state.sidecar_path + ".partial";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    int reason = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    if (ok && rename(temporary.c_str(), state.sidecar_path.c_str()) != 0) {
        ok = false;
        reason = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        fprintf(stderr, "%s: the log %s could not be written: %s\n", program_name(), state.sidecar_path.c_str(),
                strerror(reason));
    }
}

// BIDS wants a file under the dataset's stimuli/: the descriptor of the
// dataset directory shown, which is there once the directories are copied.
std::string stim_file(char movie) {
    // Pauses, and movies not shown from stored datasets, have no file and get "n/a".
    if (!state.stored || movie == 'P') return "n/a";
    return std::string(movie == 'A' ? stra : strb) + "/descriptor";
}

// Ends the row being shown at `at` and writes it.
void close_row(long long at) {
    // Does nothing when no row is open, so the first swap, a resume and the run's end can call it
    // freely. Onset and end are each rounded to milliseconds before the duration is taken, so one
    // row's onset plus duration equals the next row's onset exactly. Example: a row shown from
    // 0.0004 s to 30.0006 s gives onset 0.000 and duration 30.001.
    if (!state.shown) return;
    long long onset = to_units(state.shown_since - state.start, per_millisecond);
    long long end = to_units(at - state.start, per_millisecond);
    // Guards against an `at` earlier than shown_since, which would give a negative duration.
    long long duration = std::max(0LL, end - onset);
    char row[512];
    snprintf(row, sizeof row, "%s\t%s\t%s\t%d\t%s\n", seconds_text(onset * per_millisecond, per_millisecond, 3).text,
             seconds_text(duration * per_millisecond, per_millisecond, 3).text,
             state.shown == 'P' ? "pause" : state.shown == 'A' ? "A" : "B", state.shown_pass,
             stim_file(state.shown).c_str());
    state.events.add(row);
    // The frames file is flushed here too, so both tables are on disk up to the same block
    // boundary.
    state.events.flush();
    state.frames.flush();
    // Only movie blocks feed the summary and the per-block misses; a pause's count is discarded by
    // the reset below.
    if (state.shown != 'P') {
        state.block_durations += std::string(" ") + state.shown + " " +
                                 seconds_text(duration * per_millisecond, per_millisecond, 3).text;
        state.missed_per_block += std::string(" ") + state.shown + " " + std::to_string(state.block_missed);
        state.missed_per_block_json += std::string(state.missed_per_block_json.empty() ? "" : ", ") +
                                       "{\"TrialType\": \"" + state.shown + "\", \"Pass\": " +
                                       std::to_string(state.shown_pass) + ", \"Onset\": " +
                                       seconds_text(onset * per_millisecond, per_millisecond, 3).text +
                                       ", \"Missed\": " + std::to_string(state.block_missed) + "}";
    }
    // Clearing shown marks that no row is open, and block_missed restarts for the next block.
    state.block_missed = 0;
    state.shown = 0;
}

// Only records the row; nothing is written until close_row ends it.
void open_row(char what, int pass, long long at) {
    state.shown = what;
    state.shown_pass = pass;
    state.shown_since = at;
}

// Times count from the run's start, so triggers held from before it get negative onsets.
void trigger_row(long long at) {
    char row[64];
    snprintf(row, sizeof row, "%s\ttrigger\tn/a\tn/a\tn/a\tn/a\n", seconds_text(at - state.start, per_microsecond, 6).text);
    state.frames.add(row);
}

// O_EXCL makes the open fail when the file exists, so an earlier log is never overwritten.
int create_exclusive(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

}  // namespace

void open_run_log(const std::string& prefix, int argc, char** argv, const run_log_settings& settings) {
    // Resets every field, so a second open starts from a fresh state.
    state = log_state();
    state.settings = settings;
    state.events.path = prefix + "_events.tsv";
    state.frames.path = prefix + "_frames.tsv";
    state.sidecar_path = prefix + "_events.json";
    for (int i = 0; i < argc; i++) state.command_line += (i ? " " : "") + std::string(argv[i]);

    // All three or none: a refused start leaves nothing behind.
    std::vector<std::string> made;
    // Comparing addresses tells which of the three paths is being created.
    for (const std::string* path : {&state.events.path, &state.frames.path, &state.sidecar_path}) {
        int fd = create_exclusive(*path);
        if (fd < 0) {
            int reason = errno;
            // Files already made in this call are removed, so a refusal leaves none of the three
            // behind.
            for (const std::string& m : made) unlink(m.c_str());
            fprintf(stderr, "%s: cannot write the log %s: %s\n", program_name(), path->c_str(), strerror(reason));
            exit(1);
        }
        made.push_back(*path);
        // The sidecar's descriptor is closed, because write_sidecar replaces that file by renaming
        // a new one over it.
        if (path == &state.events.path) state.events.fd = fd;
        else if (path == &state.frames.path) state.frames.fd = fd;
        else close(fd);
    }
    state.open = true;
    // Two batches of room, so appending rows until the flush at frame_batch_bytes does not
    // reallocate.
    state.frames.pending.reserve(2 * frame_batch_bytes);
    state.intervals.make_room();
    state.events.add(events_header);
    state.events.flush();
    state.frames.add(frames_header);
    state.frames.flush();
    // Written at once, so the run has a valid sidecar from the start, with RunEnd "incomplete".
    write_sidecar();
}

bool run_log_open() { return state.open; }

void log_stimuli(bool from_parameters, bool stored) {
    if (!state.open) return;
    // The sidecar is rewritten because its stimulus members appear only once described is true.
    state.described = true;
    state.from_parameters = from_parameters;
    state.stored = stored;
    write_sidecar();
}

void log_trigger(long long at) {
    if (!state.open) return;
    // Before the start the time is only kept, since its onset needs start.
    if (!state.started) {
        state.early_triggers.push_back(at);
        return;
    }
    trigger_row(at);
    state.frames.flush();
}

void log_run_start(long long at, bool by_trigger) {
    if (!state.open) return;
    state.started = true;
    state.start = at;
    // Held triggers are written in the order they came. With by_trigger, the starting trigger
    // follows at onset 0.
    for (long long t : state.early_triggers) trigger_row(t);
    if (by_trigger) trigger_row(at);
    state.frames.flush();
}

void log_swap(long long at, char movie, int frame, int pass) {
    if (!state.open) return;
    // A change of movie or pass closes the current row and opens one at this swap. So does the
    // first swap after the start or after a resume, since shown is 0 then.
    if (state.shown != movie || state.shown_pass != pass) {
        close_row(at);
        open_row(movie, pass, at);
    }
    char row[128];
    seconds_field onset = seconds_text(at - state.start, per_microsecond, 6);
    // The first swap, or the first after a resume, has no interval, and nothing is added to the
    // median.
    if (state.last_swap < 0) {
        snprintf(row, sizeof row, "%s\tswap\t%c\t%d\tn/a\tn/a\n", onset.text, movie, frame);
    } else {
        // The interval, in microseconds, joins the median before the test, so it is compared with
        // a median that includes it. Example: with a median of 16668 µs, a 33000 µs interval is
        // late because it exceeds 25002.
        long long interval = to_units(at - state.last_swap, per_microsecond);
        state.intervals.add(interval);
        bool late = static_cast<double>(interval) > missed_factor * state.intervals.median();
        state.missed += late;
        state.block_missed += late;
        snprintf(row, sizeof row, "%s\tswap\t%c\t%d\t%s\t%d\n", onset.text, movie, frame,
                 seconds_text(interval * per_microsecond, per_microsecond, 6).text, late ? 1 : 0);
    }
    state.last_swap = at;
    state.swaps++;
    state.frames.add(row);
    // Swap rows are flushed in batches; close_row flushes the rest at each block boundary.
    if (state.frames.pending.size() >= frame_batch_bytes) state.frames.flush();
}

void log_pause(long long at) {
    // A pause while already paused is ignored, and the pause keeps the block's pass number.
    if (!state.open || state.shown == 'P') return;
    int pass = state.shown_pass;
    close_row(at);
    open_row('P', pass, at);
}

void log_resume(long long at) {
    // Acts only while paused; after close_row no row is open.
    if (!state.open || state.shown != 'P') return;
    close_row(at);
    // The next swap opens the block again; its interval spans the pause.
    state.last_swap = -1;
}

void log_run_end(long long at, run_end how) {
    if (!state.open) return;
    // Rows are finished and both tables closed before the sidecar is rewritten with the end.
    close_row(at);
    state.end = how;
    state.events.close_file();
    state.frames.close_file();
    write_sidecar();
    double median = state.intervals.median();
    char rate[32] = "n/a";
    // The median is in microseconds, so 1e6 / median is the rate: 16667 µs gives "60.00 Hz". With
    // no intervals the median is 0 and the rate stays "n/a".
    if (median > 0) snprintf(rate, sizeof rate, "%.2f Hz", 1e6 / median);
    fprintf(stderr,
            "%s: run ended (%s): %lld frames shown, measured refresh %s, %lld missed; block durations (s):%s; missed "
            "refreshes per block:%s\n",
            program_name(), end_name(how), state.swaps, rate, state.missed,
            state.block_durations.empty() ? " none" : state.block_durations.c_str(),
            state.missed_per_block.empty() ? " none" : state.missed_per_block.c_str());
    // From here on, every routine but open_run_log does nothing.
    state.open = false;
}

void log_display(const std::string& presentation_members, const std::string& run_members) {
    if (!state.open) return;
    state.display_presentation = presentation_members;
    state.display_run = run_members;
    write_sidecar();
}

std::string sidecar_text() {
    // Built only from the current state, so each write_sidecar yields the whole file anew.
    std::string j = "{\n";
    j += "  \"onset\": {\"LongName\": \"Onset\", \"Description\": \"Time of the first buffer swap that showed the block, "
         "from the start of the run (the trigger key or console number that started it), on a monotonic clock\", "
         "\"Units\": \"s\"},\n";
    j += "  \"duration\": {\"LongName\": \"Duration\", \"Description\": \"Until the first swap of the next block, or "
         "until the pause, Escape, window close or end of the run that cut the block short\", \"Units\": \"s\"},\n";
    j += "  \"trial_type\": {\"LongName\": \"Block\", \"Description\": \"The movie shown, or a pause (F2 to F1)\", "
         "\"Levels\": {\"A\": \"movie A: regions defined by motion\", \"B\": \"movie B: the control movie\", "
         "\"pause\": \"nothing drawn; the last frame stays on screen\"}},\n";
    j += "  \"pass\": {\"LongName\": \"Pass\", \"Description\": \"The pass of A then B the row belongs to, 1 first\"},\n";
    j += "  \"stim_file\": {\"LongName\": \"Stimulus dataset\", \"Description\": \"The descriptor of the dataset directory the "
         "movie was shown from (copy the directories into stimuli/); n/a when the movies were not stored, and for pauses\"},\n";
    // Display members, when given, are appended inside StimulusPresentation after the software
    // fields.
    j += "  \"StimulusPresentation\": {\"OperatingSystem\": " + json_string(operating_system()) +
         ", \"SoftwareName\": " + json_string(program_name()) + ", \"SoftwareVersion\": " +
         json_string(VEXDRIFT_VERSION) +
         (state.display_presentation.empty() ? "" : ", " + state.display_presentation) + "},\n";
    // What BIDS has no field for goes into one object of its own: a key
    // of the events sidecar that is not a BIDS field describes a column.
    std::vector<std::string> run;
    // Members are gathered first so that, when joined below, commas fall only between them.
    run.push_back("\"CommandLine\": " + json_string(state.command_line));
    // Stimulus members appear only after log_stimuli. Parameters appear only when the command line
    // gave them, and cache names only for stored datasets.
    if (state.described) {
        if (state.from_parameters) {
            run.push_back("\"StimulusParameters\": {\"Experiment\": " + std::to_string(expt_no) +
                          ", \"RingsOrPinwheels\": " + std::to_string(NRINGS) + ", \"Static2\": " +
                          std::to_string(STATIC2) + ", \"Speed\": " + number_json(static_cast<double>(SPEED)) +
                          ", \"Offset1\": " + std::to_string(offset1) + ", \"Offset2\": " + std::to_string(offset2) + "}");
        }
        run.push_back("\"MovieSize\": {\"Width\": " + std::to_string(xdim) + ", \"Height\": " + std::to_string(ydim) +
                      ", \"Frames\": " + std::to_string(zdim) + "}");
        if (state.stored) run.push_back("\"CacheNames\": [" + json_string(stra) + ", " + json_string(strb) + "]");
        run.push_back(std::string("\"StimuliOrigin\": \"") +
                      (stimuli_origin == movie_origin::loaded ? "loaded" : "synthesised") + "\"");
    }
    run.push_back(std::string("\"BlockClock\": \"") +
                  (state.settings.exact_blocks ? "monotonic, 30.000 s blocks timed to the frame from the run's start"
                                        : "whole seconds of the wall clock") +
                  "\"");
    run.push_back("\"TriggerKeys\": " + json_string(state.settings.trigger_keys));
    run.push_back("\"SkippedTriggers\": " + std::to_string(state.settings.skip));
    run.push_back("\"MissedRefresh\": \"In the frames file, a swap interval above 1.5 times the median of the "
                  "intervals up to and including it; the first swap after a pause has none\"");
    // Present only once a movie block has closed.
    if (!state.missed_per_block_json.empty())
        run.push_back("\"MissedRefreshPerBlock\": [" + state.missed_per_block_json + "]");
    if (!state.display_run.empty()) run.push_back(state.display_run);
    run.push_back(std::string("\"RunEnd\": \"") + end_name(state.end) + "\"");
    j += "  \"Run\": {\n";
    for (size_t i = 0; i < run.size(); i++) j += "    " + run[i] + (i + 1 < run.size() ? ",\n" : "\n");
    j += "  }\n";
    return j + "}\n";
}
