#include "run/record/log_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Every movie is a visual stimulus; the movies of the experiments are grey
// random noise.
constexpr const char* movie_event = "Sensory-event, Experimental-stimulus, Visual-presentation, ";
constexpr const char* noise_movie = "(Movie, Random, Grayscale), ";

// What tells movie A from movie B in each experiment (0 rings, 1
// pinwheels, 2 checkerboard, 3 contrast): the regions of A are defined by
// motion alone; B shows one surface alone, or in the contrast experiment
// rings defined by brightness.
struct movie_tags {
    const char* a;
    const char* b;
};
constexpr movie_tags experiment_tags[] = {
    {"(Pattern, Label/Rings), Condition-variable/Motion-defined", "Condition-variable/Single-surface"},
    {"(Pattern, Label/Pinwheels), Condition-variable/Motion-defined", "Condition-variable/Single-surface"},
    {"(Pattern, Label/Checkerboard), Condition-variable/Motion-defined", "Condition-variable/Single-surface"},
    {"(Pattern, Label/Rings), Condition-variable/Motion-defined",
     "(Pattern, Label/Rings, Luminance), Condition-variable/Luminance-defined"},
};
constexpr int experiments = sizeof experiment_tags / sizeof experiment_tags[0];

// The names after those of `line`, joined by tabs.
std::string joined(std::string line, const char* const* names, int count) {
    for (int k = 0; k < count; k++) line += std::string(line.empty() ? "" : "\t") + names[k];
    return line;
}

}  // namespace

std::string events_header(bool responses, bool measured) {
    std::string line = joined("", event_columns, event_column_count);
    if (responses) line = joined(line, event_response_columns, event_response_column_count);
    return measured ? joined(line, &event_measured_column, 1) : line;
}

std::string frames_header(bool inputs) {
    std::string line = joined("", frame_columns, frame_column_count);
    return inputs ? joined(line, frame_input_columns, frame_input_column_count) : line;
}

lag_figures figures_of_lags(const std::vector<long long>& lags_ns) {
    lag_figures f;
    if (lags_ns.empty()) return f;
    f.count = static_cast<int>(lags_ns.size());
    long long sum = 0, lowest = lags_ns[0], highest = lags_ns[0];
    for (long long lag : lags_ns) {
        sum += lag;
        lowest = std::min(lowest, lag);
        highest = std::max(highest, lag);
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(f.count);
    double squares = 0;
    for (long long lag : lags_ns) {
        const double d = static_cast<double>(lag) - mean;
        squares += d * d;
    }
    f.mean = mean / 1e9;
    f.sd = f.count > 1 ? std::sqrt(squares / static_cast<double>(f.count - 1)) / 1e9 : 0;
    f.minimum = static_cast<double>(lowest) / 1e9;
    f.maximum = static_cast<double>(highest) / 1e9;
    return f;
}

std::string missed_refresh_description() {
    char factor[32];
    snprintf(factor, sizeof factor, "%g", missed_factor);
    return std::string("In the frames file, a swap interval above ") + factor +
           " times the median of the intervals up to and including it; the first swap after a pause has none";
}

std::string hit_rule_description() {
    char text[256];
    snprintf(text, sizeof text,
             "a hit answers the target whose onset it follows by %g to %g s (paused time left out), the first press "
             "only; n/a for a false alarm and for a press while paused, which is not scored",
             hit_from_seconds, hit_until_seconds);
    return text;
}

const trial_type_level trial_type_levels[] = {
    {level::a, "movie A: regions defined by motion", nullptr, true},
    {level::b, "movie B: the control movie", nullptr, true},
    {level::pause, "nothing drawn; the last frame stays on screen", "Experiment-control, Pause", true},
    // How the run ended: a row only when the sidecar could not say it (a
    // full disk), so described in every sidecar beforehand.
    {level::completed, "the run ended after its last block", "Experiment-control, Halt, Label/Completed", true},
    {level::escape, "the run was ended with Escape",
     "Experiment-control, Halt, (Experimenter, (Press, Keyboard-key)), Label/Escape", true},
    {level::window_closed, "the run was ended by closing the window", "Experiment-control, Halt, Label/Window-closed", true},
    // Declared by the run that ends so.
    {level::interrupted, "the run was ended from its terminal: Ctrl-C, the terminal closed, or a kill (SIGINT, SIGHUP, SIGTERM)",
     "Experiment-control, Halt, Label/Interrupted", false},
    {level::response, "a response key pressed by the participant",
     "Agent-action, Participant-response, (Experiment-participant, (Press, Keyboard-key))", false},
    {level::target, "a target of the fixation task shown at the fixation mark",
     "Sensory-event, Experimental-stimulus, Target, Visual-presentation, (Square, Label/Fixation-mark)", false},
};
const int trial_type_count = sizeof trial_type_levels / sizeof trial_type_levels[0];

const trial_type_level* find_trial_type(const std::string& name) {
    for (const trial_type_level& level : trial_type_levels)
        if (name == level.name) return &level;
    return nullptr;
}

std::string trial_type_hed(const trial_type_level& level, bool from_parameters, int experiment) {
    if (level.hed) return level.hed;
    bool a = std::string(level.name) == level::a;
    // An experiment without a stimulus of its own, or datasets of any
    // content: only which movie it was.
    if (!from_parameters || experiment < 0 || experiment >= experiments)
        return std::string(movie_event) + "Movie, Condition-variable/" + (a ? "Movie-A" : "Movie-B");
    const movie_tags& tags = experiment_tags[experiment];
    return std::string(movie_event) + noise_movie + (a ? tags.a : tags.b);
}
