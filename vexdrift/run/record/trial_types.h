// The values of the events' trial_type column: what each means and its HED
// annotation, in one table, so that whatever writes a row names a level
// that the sidecar describes. A, B and pause come in every run; the others
// only in runs whose options make them (a response key, a task's target),
// and the code that writes them declares them to the run log.
#pragma once

#include <string>

struct trial_type_level {
    const char* name;         // as written in trial_type
    const char* description;  // the sidecar's Levels text
    const char* hed;          // its HED string; null for the movies, whose tags depend on the experiment
    bool every_run;
};

// The HED schema the annotations are written for: every tag is in the
// standard schema from 8.0.0 on; the dataset description names this one.
constexpr const char* hed_version = "8.3.0";

// The table, in the sidecar's order, and its length.
extern const trial_type_level trial_type_levels[];
extern const int trial_type_count;

// The level of that name; null when there is none.
const trial_type_level* find_trial_type(const std::string& name);

// The HED string of a level for movies made from the parameters of
// experiment `experiment`, or (from_parameters false) read from datasets
// named on the command line, which may hold anything.
std::string trial_type_hed(const trial_type_level& level, bool from_parameters, int experiment);
