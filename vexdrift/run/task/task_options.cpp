/*
 * Reads the fixation task's command-line options into a task_options, checks which of them only
 * make sense beside others, and writes the task's settings into the run log's sidecar. Each reader
 * takes the option's text and returns an empty string on success or the message to show, and
 * task_option_table ties each option name to its reader and help text. task_combination_fault
 * reads flags set by several readers, so it is meant to run after all of them.
 */
#include "run/task/task_options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "stimulus/display_sizes.h"

namespace {

// MIN,MAX seconds between the fixation task's targets.
std::string read_task_interval(const std::string& v, task_options& o) {
    // Set before the text is checked, so it records that the option appeared, whatever its value.
    o.interval_given = true;
    double low = 0, high = 0;
    size_t comma = v.find(',');
    // Both halves must be plain positive decimals up to 1e6, so text with no comma, or text like
    // "2," is refused; "2,6" gives low 2 and high 6.
    if (comma == std::string::npos || !read_positive_number(v.substr(0, comma), low, 1e6) ||
        !read_positive_number(v.substr(comma + 1), high, 1e6))
        return "--fixation-task-interval wants MIN,MAX in seconds (such as 2,6), not \"" + v + "\"";
    char bounds[160];
    snprintf(bounds, sizeof bounds, "from %g s (a hit's window, so that a press answers one target) to %g s (a block)",
             shortest_interval, longest_task_interval);
    if (low > high) return "--fixation-task-interval " + v + ": MIN is larger than MAX";
    // A MIN below hit_until_seconds (1.5) could put one press in two targets' hit windows, and a
    // MAX above 30 is longer than a block; "1,6" is refused here, "1.5,30" is taken.
    if (low < shortest_interval || high > longest_task_interval)
        return "--fixation-task-interval " + v + ": the intervals must lie " + bounds;
    o.task_range = {low, high};
    return "";
}

// A seed of the task's schedule: a whole number from 0 to largest_seed.
std::string read_seed(const std::string& v, task_options& o) {
    // At most ten digits keeps strtoull inside unsigned long long, and the value is then held to
    // largest_seed, so "4294967296" passes the digit test but is refused below; a sign, a space or
    // empty text never passes.
    bool digits = !v.empty() && v.size() <= 10 && v.find_first_not_of("0123456789") == std::string::npos;
    unsigned long long seed = digits ? strtoull(v.c_str(), nullptr, 10) : 0;
    if (!digits || seed > largest_seed)
        return "--seed wants a whole number from 0 to " + std::to_string(largest_seed) + ", not \"" + v + "\"";
    o.seed = seed;
    o.seed_given = true;
    return "";
}

// A number of the whole text, finite, from low to high.
bool read_number_within(const std::string& text, double low, double high, double& value) {
    // strtod would skip leading spaces on its own, so they are refused here; the end check refuses
    // trailing text, and isfinite refuses "inf" and "nan".
    if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v < low || v > high) return false;
    value = v;
    return true;
}

// RATE[,DELAY] of the simulated presses.
std::string read_simulated_responses(const std::string& v, task_options& o) {
    o.responses_simulated = true;
    size_t comma = v.find(',');
    // With no comma, substr(0, npos) is the whole text and the delay keeps its default: "0.8"
    // gives rate 0.8 and delay 0.45, while "0.8,0.6" sets the delay to 0.6.
    double rate = 0, delay = o.response_delay;
    if (!read_number_within(v.substr(0, comma), 0, 1, rate) ||
        (comma != std::string::npos && !read_number_within(v.substr(comma + 1), 0, longest_simulated_delay, delay)))
        return "--simulate-responses wants RATE[,DELAY]: a share of targets answered from 0 to 1, and seconds "
               "after each (default 0.45, at most " + std::to_string(static_cast<int>(longest_simulated_delay)) +
               "), not \"" + v + "\"";
    o.response_rate = rate;
    o.response_delay = delay;
    return "";
}

}  // namespace

const option_table<task_options>& task_option_table() {
    // Function-local static, built on the first call and shared by every later one.
    static const option_table<task_options> table = {
        {"--fixation-task", nullptr, offered_to::both, true,
         [](const std::string&, task_options& o) {
             o.fixation_task = true;
             return std::string();
         },
         "the fixation square turns red for 200 ms at random moments, as often in\n"
         "A as in B, and the participant presses a response key (--response-keys,\n"
         "else any letter or digit but the trigger keys); targets, responses and\n"
         "scores per condition go into the log"},
        {"--fixation-task-interval", "MIN,MAX", offered_to::both, true, read_task_interval,
         "seconds between the task's targets, uniform from MIN to MAX (default\n"
         "2,6; MIN at least 1.5)"},
        {"--seed", "N", offered_to::both, true, read_seed,
         "seed of the task's schedule (0 to 4294967295); without it one is taken\n"
         "from the clock; either way it is printed and logged"},
        {"--simulate-responses", "RATE[,DELAY]", offered_to::both, true, read_simulated_responses,
         "for a rehearsal with --simulate-scanner and --fixation-task: the\n"
         "program presses a response key itself, answering each target DELAY s\n"
         "after it (default 0.45) with probability RATE (0 to 1), drawn from the\n"
         "seed; the presses are scored and logged as from the source simulated"},
    };
    return table;
}

std::string task_combination_fault(const task_options& o, const input_options& inputs) {
    // The checks run in this order and only the first fault found is returned; if both --seed and
    // --fixation-task-interval come without the task, --seed is the one named.
    if (!o.fixation_task && (o.seed_given || o.interval_given))
        return std::string(o.seed_given ? "--seed" : "--fixation-task-interval") +
               " is for the fixation task's schedule: give --fixation-task";
    // Written as a negation, so any TR that is not above zero counts as no rehearsal.
    if (o.responses_simulated && !(inputs.simulated_tr > 0))
        return "--simulate-responses is for rehearsals: give it with --simulate-scanner TR";
    if (o.responses_simulated && !o.fixation_task)
        return "--simulate-responses answers the fixation task's targets: give --fixation-task";
    return "";
}

sidecar_json task_sidecar_members(const task_options& o) {
    sidecar_json j;
    // Seeds are at most largest_seed, so this integer stays exact in any JSON reader.
    j["Seed"] = o.seed;
    j["IntervalSeconds"] = sidecar_json::array({sidecar_number(o.task_range.min), sidecar_number(o.task_range.max)});
    j["TargetDuration"] = sidecar_number(target_seconds);
    j["BlockEdgeSeconds"] = sidecar_number(block_edge_seconds);
    j["HitWindowSeconds"] = sidecar_json::array({sidecar_number(hit_from_seconds), sidecar_number(hit_until_seconds)});
    j["Change"] = target_change;
    j["Schedule"] = schedule_text;
    if (o.responses_simulated)
        j["SimulatedResponses"] = {
            {"Rate", sidecar_number(o.response_rate)},
            {"Delay", sidecar_number(o.response_delay)},
            {"Description", "a rehearsal: nobody pressed; the program pressed a response key itself, answering each "
                            "target Delay s after its onset with probability Rate, drawn from the seed; these "
                            "presses are the frame rows whose source is simulated, scored as any press"}};
    return j;
}
