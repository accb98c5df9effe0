// Onsets for the analysis packages: the blocks of one or more runs, read
// from their events files, written as FSL's three-column files, AFNI's
// stimulus-times files, SPM's multiple conditions, or a design matrix
// sampled at the TR with each condition convolved with the canonical
// double-gamma haemodynamic response. Pauses and early ends are taken as
// the events file records them: a block cut short ends where it was cut,
// a pause is a condition of its own.
#pragma once

#include <string>
#include <vector>

#include "run_sidecar.h"
#include "timing_log.h"

// One condition's events in a run, seconds from the run's start.
struct condition_events {
    std::string name;  // A, B, pause, target, response
    std::vector<double> onsets, durations;
};

struct run_onsets {
    std::string stem;         // the events file's name without _events.tsv
    std::string events_path;
    std::vector<condition_events> conditions;  // A and B always, the rest when any run has them
    std::vector<std::string> left_out;         // rows that could not be used, and why
    double tr = 0;            // s; 0: not known
    int volumes = 0;          // 0: not known
};

// The conditions of a run's events: A and B, pause, and with `with_task`
// target and response. Rows of no duration (n/a) are left out and named.
run_onsets onsets_of(const std::vector<block_event>& events, bool with_task);

// The canonical double-gamma haemodynamic response, as its running
// integral: the response to a step at 0, seen t s later. Its parts are
// gamma densities of shape 6 (the peak) and 16 (the undershoot) at unit
// scale, the second taken 1/6 as strong, the whole scaled so that a block
// long enough rises to 1.
double hrf_step_response(double t);
// A condition convolved with it, at time t.
double convolved(const condition_events& c, double t);

// The files of each format, written into outdir (made when missing).
// FSL: STEM_COND.txt per run and condition ("0 0 0" for none); AFNI:
// COND.1D, a row per run of onset:duration pairs ("*" for none); SPM:
// STEM_conditions.m per run; tsv: STEM_design.tsv per run (needs the TR).
// Returns the paths written.
enum class onsets_format { fsl, afni, spm, tsv };
std::vector<std::string> write_onsets(onsets_format format, const std::vector<run_onsets>& runs,
                                      const std::string& outdir);

// The text of one file, for the tests.
std::string fsl_text(const condition_events& c);
std::string afni_text(const std::vector<run_onsets>& runs, const std::string& condition);
std::string spm_text(const run_onsets& run);
std::string design_tsv_text(const run_onsets& run);

// The runs under PATH: an events file, a log prefix (PREFIX_events.tsv),
// a frame log, or a folder of a dataset searched for events files (not
// under sourcedata/), in name order; with their sidecars' TR and volumes,
// or `tr` when it is above 0. Refusals end the process with status 1.
std::vector<run_onsets> runs_under(const std::string& path, bool with_task, double tr);

// vexdrift-inspect --onsets: returns the exit status.
int run_onsets_command(const char* format, const char* path, const char* outdir, bool with_task, double tr);
