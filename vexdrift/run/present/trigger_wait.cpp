#include "run/present/trigger_wait.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "gl.h"
#include "run/present/display_check.h"
#include "run/present/run_exit.h"
#include "run/task/fixation_task.h"
#include "run/interrupts.h"
#include "run/inputs/input_sources.h"
#include "run/options/options.h"
#include "run/program.h"
#include "run/record/markers.h"
#include "run/record/photodiode.h"
#include "run/record/run_log.h"

namespace {

// Window events that arrived while the run waited for its trigger, handed
// to the run loop first, in their order.
struct held_event {
    unsigned short device;
    short value;
};
constexpr int max_held = 256;
held_event held[max_held];
int held_count = 0;
int held_taken = 0;

// The wait looks at the console and the window this often at least.
constexpr int look_ms = 100;
// A pulse later than this many repetition times after the last is missed.
constexpr double missed_pulse_factor = 1.5;
// Intervals measured before they stand for the repetition time, when the
// options state none.
constexpr size_t intervals_to_measure = 3;
constexpr double per_second = 1e9;

// Events read from the sources and not yet taken, in the order of their times.
std::deque<key_event> pending;

// Pulses seen, for the check of missed ones during the run: how many, the
// last, and the latest intervals, whose median is the repetition time
// measured. A window of the latest keeps the work per pulse the same
// however many came (a stuck box sends thousands a second).
constexpr size_t intervals_kept = 63;
long long pulses_seen = 0;
long long last_pulse = 0;
long long latest_intervals[intervals_kept];
double measured_tr = 0;
// Responses during the run, and those that hit a target of the task.
int responses_in_run = 0, hits_in_run = 0;
bool run_started = false;
long long run_began = 0;
long long warned_after = -1;
constexpr int gaps_to_say = 10;
int gaps_said = 0;

// Set for the runs of a session (see reset_trigger_wait).
bool console_by_line = false;

bool simulating() { return options.simulated_tr > 0; }
bool is_trigger_key(char key) { return key && options.trigger_keys.find(key) != std::string::npos; }
bool is_response_key(char key) { return key && options.response_keys.find(key) != std::string::npos; }

// In a rehearsal the simulated scanner alone makes pulses.
// The simulated scanner's pulses come without a key; its presses (a
// rehearsal's simulated responses) with the response key.
bool is_pulse(const key_event& e) {
    return simulating() ? e.source == simulated_source && e.key == 0 : is_trigger_key(e.key);
}
bool is_response(const key_event& e) { return is_response_key(e.key); }

bool reads_sources() { return !options.inputs.empty() || !options.serials.empty() || simulating(); }

void count_pulse(long long at) {
    if (pulses_seen > 0)
        latest_intervals[static_cast<size_t>(pulses_seen - 1) % intervals_kept] = at - last_pulse;
    pulses_seen++;
    last_pulse = at;
    long long intervals = pulses_seen - 1;
    if (intervals < static_cast<long long>(intervals_to_measure)) return;
    size_t n = static_cast<size_t>(std::min<long long>(intervals, intervals_kept));
    long long sorted[intervals_kept];
    std::copy(latest_intervals, latest_intervals + n, sorted);
    std::nth_element(sorted, sorted + n / 2, sorted + n);
    measured_tr = static_cast<double>(sorted[n / 2]) / per_second;
}

// The repetition time the pulses should keep: stated, simulated, or measured.
double expected_tr() {
    if (options.stated_tr > 0) return options.stated_tr;
    if (simulating()) return options.simulated_tr;
    return measured_tr;
}

// Read up to this time: the log may write the rows before it.
long long inputs_read_until = 0;

void take_sources(long long now) {
    std::vector<key_event> fresh;
    std::vector<lost_input> lost;
    inputs_read_until = read_input_sources(now, fresh, lost);
    pending.insert(pending.end(), fresh.begin(), fresh.end());
    for (const lost_input& l : lost) log_input_lost(l.at, input_source_name(l.source), l.reason);
}

// What the console gave while the run waited for its trigger.
enum class console_input { blank, start, closed };

// Reads what the console has: a non-blank character starts the run, as
// the number read of the plain start would return on it.
console_input read_console() {
    char buffer[256];
    // A session reads one line a run: the rest is the next prompt's.
    if (console_by_line) {
        bool any = false;
        for (;;) {
            char c = 0;
            ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR && !interrupt_caught()) continue;
            if (n <= 0) return any ? console_input::start : console_input::closed;
            if (c == '\n') return any ? console_input::start : console_input::blank;
            if (!isspace(static_cast<unsigned char>(c))) any = true;
        }
    }
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return console_input::closed;
        for (ssize_t i = 0; i < n; i++)
            if (!isspace(static_cast<unsigned char>(buffer[i]))) return console_input::start;
        return console_input::blank;
    }
}

std::string plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

void say_what_is_awaited() {
    std::string dummies = options.skip > 0 ? "; " + plural(options.skip, "dummy volume", "dummy volumes") + " first" : "";
    if (simulating()) {
        fprintf(stderr,
                "%s: rehearsal: a number on the console (or a key in the window) starts the simulated scanner, a pulse "
                "every %.3f s%s\n",
                program_name(), options.simulated_tr, dummies.c_str());
        return;
    }
    const std::string& keys = options.trigger_keys;
    std::string listed;
    for (size_t k = 0; k < keys.size(); k++)
        listed += std::string(k == 0 ? "" : k + 1 == keys.size() ? " or " : ", ") + keys[k];
    std::vector<std::string> names = opened_source_names();
    std::string from;
    for (const std::string& name : names) from += ", " + name;
    if (!from.empty()) from = " (window" + from + ")";
    fprintf(stderr, "%s: waiting for trigger key%s %s%s%s\n", program_name(), keys.size() == 1 ? "" : "s",
            listed.c_str(), from.c_str(), dummies.c_str());
}

void start_rehearsal(long long at, bool* console) {
    start_simulated_scanner(at, options.simulated_tr);
    // Its number given, the console has nothing more to say.
    *console = false;
    fprintf(stderr, "%s: simulated scanner started\n", program_name());
}

[[noreturn]] void end_before_start(run_end how) {
    say_repeated_input_faults();
    log_run_end(read_monotonic_clock(), how);
    finish_run(how);
}

void began(long long at) {
    run_started = true;
    run_began = at;
}

// One pulse, response or lost source during the run.
void take_running(const key_event& e) {
    // A light sensor's report is neither a pulse nor a response.
    if (e.source != simulated_source && is_photodiode_key(e.key)) {
        photodiode_report(e.at, input_source_name(e.source), e.key);
    } else if (is_pulse(e)) {
        count_pulse(e.at);
        log_trigger(e.at, input_source_name(e.source), e.key);
    } else if (is_response(e)) {
        response_score score = score_fixation_press(e.at);
        responses_in_run++;
        hits_in_run += score.hit;
        log_response(e.at, input_source_name(e.source), e.key, score);
        send_marker_now(marker::response);
    }
}

// A pulse overdue by more than half a repetition time: said once per gap,
// at the moment it is overdue. After the volumes the protocol states, the
// scan has ended as planned.
void check_missed_pulse(long long now) {
    double tr = expected_tr();
    if (!run_started || pulses_seen == 0 || tr <= 0) return;
    if (options.volumes > 0 && pulses_seen >= options.volumes) return;
    long long last = last_pulse;
    if (last == warned_after || static_cast<double>(now - last) <= missed_pulse_factor * tr * per_second) return;
    warned_after = last;
    // A faulty box may leave a gap after every burst: the first gaps are
    // said, the rest left to the audit of the run's end.
    if (++gaps_said > gaps_to_say) return;
    before_message();
    fprintf(stderr, "%s: a trigger is missing: none for %.3f s since the one at %.3f s (TR %.3f s)%s\n", program_name(),
            static_cast<double>(now - last) / per_second, static_cast<double>(last - run_began) / per_second, tr,
            gaps_said == gaps_to_say ? "; further gaps are not said, the triggers' summary at the end counts them" : "");
}

}  // namespace

void queue_scanner_keys() {
    if (simulating()) {
        for (char key = '0'; key <= '9'; key++) qdevice(key_device(key));
        for (char key = 'a'; key <= 'z'; key++) qdevice(key_device(key));
        return;
    }
    for (char key : options.trigger_keys) qdevice(key_device(key));
    for (char key : options.response_keys) qdevice(key_device(key));
}

run_start wait_for_trigger() {
    say_what_is_awaited();
    const int total = options.skip + 1;
    int seen = 0;
    bool console = true;
    for (;;) {
        while (!pending.empty()) {
            key_event e = pending.front();
            pending.pop_front();
            if (is_response(e)) log_response(e.at, input_source_name(e.source), e.key);
            if (!is_pulse(e)) continue;
            count_pulse(e.at);
            if (++seen == total) {
                fprintf(stderr, "%s: trigger %d of %d: run started\n", program_name(), seen, total);
                began(e.at);
                return {e.at, true, input_source_name(e.source), e.key};
            }
            fprintf(stderr, "%s: trigger %d of %d (dummy volume)\n", program_name(), seen, total);
            log_trigger(e.at, input_source_name(e.source), e.key);
        }
        std::vector<int> fds = input_descriptors();
        int timeout = look_ms;
        // A simulated pulse is made on time, not at the next look.
        if (long long next = next_simulated_pulse(); next >= 0)
            timeout = static_cast<int>(std::clamp((next - read_monotonic_clock() + 999999) / 1000000, 0LL,
                                                  static_cast<long long>(look_ms)));
        // The waiting screen goes on being swapped while the refresh is measured.
        int ready = wait_while_measuring(timeout, console, fds.data(), static_cast<int>(fds.size()));
        if (interrupt_caught()) end_before_start(run_end::interrupted);
        if (ready & console_ready) {
            console_input got = read_console();
            if (got == console_input::start) {
                long long at = read_monotonic_clock();
                if (simulating()) {
                    start_rehearsal(at, &console);
                } else {
                    fprintf(stderr, "%s: number typed on the console: run started\n", program_name());
                    began(at);
                    return {at, false, "console", 0};
                }
            } else if (got == console_input::closed) {
                // A console at its end (a start from a script, or with no
                // input) cannot type a number: the trigger alone starts the run.
                console = false;
                fprintf(stderr, "%s: the console has no input: %s\n", program_name(),
                        simulating() ? "a key in the window starts the simulated scanner" : "waiting for the trigger alone");
            }
        }
        if (reads_sources()) take_sources(read_monotonic_clock());
        if (ready != 0) continue;
        // One window event per wait, so the console is watched between them.
        if (qtest()) {
            short value = 0;
            unsigned short device = qread(&value);
            // Escape or the close button: the run never starts.
            if (device == ESCKEY) end_before_start(run_end::escape);
            char key = device_key(device);
            if (key && value && simulating() && !simulated_scanner_running()) {
                start_rehearsal(read_monotonic_clock(), &console);
                continue;
            }
            if (key && (is_trigger_key(key) || is_response_key(key))) {
                // A key's release means nothing.
                if (value) pending.push_back({read_monotonic_clock(), key, window_source});
                continue;
            }
            if (held_count < max_held) held[held_count++] = {device, value};
        }
    }
}

bool event_waiting() { return held_taken < held_count || qtest(); }

unsigned short next_event(short* value) {
    if (held_taken < held_count) {
        *value = held[held_taken].value;
        return held[held_taken++].device;
    }
    return qread(value);
}

void take_window_key(unsigned short device) {
    char key = device_key(device);
    if (!key || !(is_trigger_key(key) || is_response_key(key))) return;
    take_running({read_monotonic_clock(), key, window_source});
}

bool scanner_events_watched() { return waits_for_pulses(options) || uses_scanner_inputs(options); }

void take_scanner_events() {
    long long now = read_monotonic_clock();
    if (reads_sources()) take_sources(now);
    else inputs_read_until = now;
    // A rehearsal's presses take the path of a device's, in time order.
    for (long long at; simulated_press_due(now, &at);) {
        key_event press{at, options.response_keys.empty() ? '1' : options.response_keys[0], simulated_source};
        pending.insert(std::upper_bound(pending.begin(), pending.end(), press,
                                        [](const key_event& a, const key_event& b) { return a.at < b.at; }),
                       press);
    }
    while (!pending.empty()) {
        take_running(pending.front());
        pending.pop_front();
    }
    log_inputs_read(inputs_read_until);
    check_missed_pulse(now);
}

scanner_tally scanner_tally_so_far() {
    return {static_cast<int>(pulses_seen), measured_tr, responses_in_run, hits_in_run};
}

void reset_trigger_wait() {
    held_count = held_taken = 0;
    pending.clear();
    pulses_seen = 0;
    last_pulse = 0;
    measured_tr = 0;
    responses_in_run = hits_in_run = 0;
    run_started = false;
    run_began = 0;
    warned_after = -1;
    gaps_said = 0;
    inputs_read_until = 0;
    console_by_line = true;
    stop_simulated_scanner();
    // What the devices and the window gave between runs is no part of the
    // next one: presses while the operator chose are dropped.
    if (reads_sources()) {
        std::vector<key_event> dropped;
        std::vector<lost_input> lost;
        read_input_sources(read_monotonic_clock(), dropped, lost);
    }
    while (qtest()) {
        short value = 0;
        qread(&value);
    }
}
