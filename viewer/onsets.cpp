/*
 * Turns the events files of one or more runs into onset files for analysis packages. runs_under
 * gathers the files, reads each through parse_events and groups its rows into conditions with
 * onsets_of. It takes each run's TR and volume count from --tr or the run's sidecar, then gives
 * every run the same conditions in one order. write_onsets renders FSL, AFNI, SPM or design-matrix
 * text for each run or condition, and only then makes the output folder and writes the files. The
 * design matrix samples each condition convolved with a double-gamma response, computed in closed
 * form from gamma distribution functions.
 */
#include "onsets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "datafile.h"
#include "html.h"
#include "image_files.h"
#include "movie.h"
#include "timing.h"

namespace {

// Events files are a row a block, target and press: megabytes at most.
constexpr size_t max_events_bytes = 64 << 20;
// A folder is searched this deep for events files (dataset, participant,
// session, func).
constexpr int max_search_depth = 6;

// Appended after A, B and pause only when the task's rows are asked for; otherwise onsets_of skips
// a row of either type.
const char* const task_conditions[] = {"target", "response"};

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// P(k, t), the regularised lower incomplete gamma function of a whole shape k.
double gamma_cdf(int k, double t) {
    // A zero, negative or NaN time gives 0, since the negated test is also true for NaN.
    if (!(t > 0)) return 0.0;
    // For a whole shape, P(k, t) = 1 - e^-t (1 + t + t^2/2! + ... + t^(k-1)/(k-1)!), and term
    // carries t^j/j! from one j to the next. Shape 1 leaves sum at 1 and gives 1 - e^-t.
    double term = 1.0, sum = 1.0;
    for (int j = 1; j < k; j++) {
        term *= t / j;
        sum += term;
    }
    return 1.0 - std::exp(-t) * sum;
}

// The gamma density of a whole shape k at unit scale.
double gamma_density(int k, double t) {
    if (!(t > 0)) return 0.0;
    // Computes t^(k-1) e^-t / (k-1)! in logs, lgamma(k) being log((k-1)!), so that t^15 for the
    // undershoot cannot overflow at large t.
    return std::exp((k - 1) * std::log(t) - t - std::lgamma(static_cast<double>(k)));
}

constexpr int peak_shape = 6, undershoot_shape = 16;
constexpr double undershoot_ratio = 1.0 / 6.0;
// Each unit-scale density integrates to 1, so their difference integrates to 1 - 1/6 = 5/6;
// dividing by it gives the response unit area.
constexpr double hrf_area = 1.0 - undershoot_ratio;

double hrf(double t) {
    return (gamma_density(peak_shape, t) - undershoot_ratio * gamma_density(undershoot_shape, t)) / hrf_area;
}

std::string seconds_text(double s) { return format("%.3f", s); }

void read_events(const std::string& path, std::vector<block_event>* events) {
    std::string text, error;
    const char* why = nullptr;
    if (!tool_internal::read_text_file(path.c_str(), max_events_bytes, &text, &why))
        inspect_fail("cannot read %s: %s", path.c_str(), why);
    if (!parse_events(text, events, &error)) inspect_fail("%s: %s", path.c_str(), error.c_str());
}

// Depth 0 is the folder given, and folders deeper than max_search_depth are not listed. Entries
// are sorted before the descent, so the files come out in name order whatever order readdir
// returns. sourcedata and derivatives are skipped at every level, and a folder that cannot be
// listed ends the process.
void find_events_files(const std::string& dir, int depth, std::vector<std::string>* out) {
    if (depth > max_search_depth) return;
    DIR* d = opendir(dir.c_str());
    if (!d) inspect_fail("cannot list %s", dir.c_str());
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name == "." || name == ".." || name == "sourcedata" || name == "derivatives") continue;
        std::string path = dir + "/" + name;
        struct stat info;
        // lstat reports a symbolic link as a link, so links to folders or files are neither
        // descended nor collected; an entry that vanished since the listing is passed over.
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) find_events_files(path, depth + 1, out);
        else if (S_ISREG(info.st_mode) && ends_with(name, "_events.tsv")) out->push_back(path);
    }
}

}  // namespace

// Conditions are made in the order A, B, then pause when any row is a pause, then target and
// response when with_task is set. Each kept row is appended to its condition, so duplicate rows
// give duplicate onsets.
run_onsets onsets_of(const std::vector<block_event>& events, bool with_task) {
    run_onsets run;
    bool paused = false;
    for (const block_event& e : events) paused = paused || e.type == "pause";
    std::vector<std::string> names{"A", "B"};
    if (paused) names.push_back("pause");
    if (with_task)
        for (const char* t : task_conditions) names.push_back(t);
    for (const std::string& n : names) run.conditions.push_back({n, {}, {}});
    for (const block_event& e : events) {
        auto c = std::find_if(run.conditions.begin(), run.conditions.end(),
                              [&](const condition_events& k) { return k.name == e.type; });
        if (c == run.conditions.end()) continue;  // the row naming how the run ended, or the task's without --onsets-with-task
        // Responses are instants: they are kept even with an n/a duration and written with
        // duration 0 whatever the row says.
        bool instant = e.type == "response";
        if (std::isnan(e.duration) && !instant) {
            run.left_out.push_back(format("%s at %.3f s has no duration (n/a): the run was killed during it?",
                                          e.type.c_str(), e.onset));
            continue;
        }
        c->onsets.push_back(e.onset);
        c->durations.push_back(instant ? 0.0 : e.duration);
    }
    return run;
}

// Both distribution functions tend to 1, so a long step settles at (1 - 1/6) / (5/6) = 1; at t of
// 0 or below both are 0, and so is the response.
double hrf_step_response(double t) {
    return (gamma_cdf(peak_shape, t) - undershoot_ratio * gamma_cdf(undershoot_shape, t)) / hrf_area;
}

double convolved(const condition_events& c, double t) {
    double sum = 0.0;
    for (size_t i = 0; i < c.onsets.size(); i++) {
        // A block of duration d at onset o is a step up at o minus a step up at o + d. For o = 10
        // and d = 20, sampled at t = 50, that is S(40) - S(20).
        double from = t - c.onsets[i];
        // An event of no duration is an impulse of unit area.
        sum += c.durations[i] > 0 ? hrf_step_response(from) - hrf_step_response(from - c.durations[i]) : hrf(from);
    }
    return sum;
}

// Writes a row per event, giving onset, duration and weight 1, in the order the events were read.
std::string fsl_text(const condition_events& c) {
    if (c.onsets.empty()) return "0\t0\t0\n";  // FSL's empty explanatory variable
    std::string text;
    for (size_t i = 0; i < c.onsets.size(); i++)
        text += seconds_text(c.onsets[i]) + "\t" + seconds_text(c.durations[i]) + "\t1\n";
    return text;
}

std::string afni_text(const std::vector<run_onsets>& runs, const std::string& condition) {
    std::string text;
    for (const run_onsets& r : runs) {
        std::string row;
        for (const condition_events& c : r.conditions)
            if (c.name == condition)
                for (size_t i = 0; i < c.onsets.size(); i++)
                    row += (row.empty() ? "" : " ") + seconds_text(c.onsets[i]) + ":" + seconds_text(c.durations[i]);
        text += (row.empty() ? "*" : row) + "\n";
    }
    return text;
}

// Produces a MATLAB script of cell arrays with one entry per condition in the run's order. A
// condition with no events gives the empty vector [] in onsets and durations.
std::string spm_text(const run_onsets& run) {
    std::string names, onsets, durations;
    for (const condition_events& c : run.conditions) {
        std::string on, dur;
        for (size_t i = 0; i < c.onsets.size(); i++) {
            on += (i ? " " : "") + seconds_text(c.onsets[i]);
            dur += (i ? " " : "") + seconds_text(c.durations[i]);
        }
        names += (names.empty() ? "" : ", ") + ("'" + c.name + "'");
        onsets += (onsets.empty() ? "" : ", ") + ("[" + on + "]");
        durations += (durations.empty() ? "" : ", ") + ("[" + dur + "]");
    }
    return "% The conditions of " + run.stem + " for SPM's multiple conditions, in seconds from the run's\n"
           "% start (set the design's units to seconds). Written by vexdrift-inspect from " + path_name(run.events_path) +
           ".\nnames = {" + names + "};\nonsets = {" + onsets + "};\ndurations = {" + durations + "};\nsave('" +
           run.stem + "_conditions.mat', 'names', 'onsets', 'durations');\n";
}

// Writes a header of volume, time and one column per condition, then one row per volume. With
// volumes at 0 only the header is written.
std::string design_tsv_text(const run_onsets& run) {
    std::string text = "volume\ttime";
    for (const condition_events& c : run.conditions) text += "\t" + c.name;
    text += "\n";
    for (int v = 0; v < run.volumes; v++) {
        // Each volume at its start, counted from the pulse that started the run.
        double t = v * run.tr;
        text += format("%d\t%.3f", v, t);
        for (const condition_events& c : run.conditions) text += format("\t%.6f", convolved(c, t));
        text += "\n";
    }
    return text;
}

// Each input form yields at least one file or ends the process, so the vector returned is never
// empty.
std::vector<run_onsets> runs_under(const std::string& path, bool with_task, double tr) {
    std::vector<std::string> files;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        find_events_files(path, 0, &files);
        if (files.empty()) inspect_fail("%s holds no events file (*_events.tsv) outside sourcedata/", path.c_str());
    } else if (ends_with(path, "_events.tsv")) {
        files.push_back(path);
    } else if (ends_with(path, "_frames.tsv")) {
        for (const std::string& place : events_file_places(path))
            if (stat(place.c_str(), &info) == 0) {
                files.push_back(place);
                break;
            }
        if (files.empty()) inspect_fail("no events file found for %s", path.c_str());
    } else {
        files.push_back(path + "_events.tsv");
    }
    std::vector<run_onsets> runs;
    for (const std::string& file : files) {
        std::vector<block_event> events;
        read_events(file, &events);
        run_onsets r = onsets_of(events, with_task);
        r.events_path = file;
        r.stem = path_name(file);
        r.stem.resize(r.stem.size() - std::string("_events.tsv").size());
        run_sidecar s = find_run_sidecar({file});
        double measured = sidecar_number(s, {"Run", "Triggers", "MeasuredRepetitionTime"});
        double stated = sidecar_number(s, {"Run", "Triggers", "StatedRepetitionTime"});
        // The precedence is --tr above 0, then the measured repetition time, then the stated one,
        // else 0 for unknown. These > 0 tests, like the volume ones below, count a zero, negative
        // or NaN value as not recorded.
        r.tr = tr > 0 ? tr : measured > 0 ? measured : stated > 0 ? stated : 0;
        double volumes = sidecar_number(s, {"Run", "Triggers", "VolumesFromStart"});
        double stated_volumes = sidecar_number(s, {"Run", "Triggers", "StatedVolumes"});
        // A count is used only when it lies between 0 and a million, both excluded, and it is
        // truncated: 120.0 gives 120.
        r.volumes = volumes > 0 && volumes < 1e6 ? static_cast<int>(volumes)
                    : stated_volumes > 0 && stated_volumes < 1e6 ? static_cast<int>(stated_volumes) : 0;
        if (r.volumes == 0 && r.tr > 0) {
            // Not recorded: as many as cover the last event.
            double end = 0;
            for (const condition_events& c : r.conditions)
                for (size_t i = 0; i < c.onsets.size(); i++) end = std::max(end, c.onsets[i] + c.durations[i]);
            // The 1e-9 slack keeps an exact cover exact. A last event ending at 240 s with a TR of
            // 2 s gives 120 volumes even if the division lands within 1e-9 above 120, while 241 s
            // gives ceil(120.5) = 121. A run with no events gives 0.
            r.volumes = static_cast<int>(std::ceil(end / r.tr - 1e-9));
        }
        runs.push_back(r);
    }
    // Conditions any run has, in every run, so that the runs line up.
    for (run_onsets& r : runs)
        for (const run_onsets& other : runs)
            for (const condition_events& c : other.conditions)
                if (std::none_of(r.conditions.begin(), r.conditions.end(),
                                 [&](const condition_events& k) { return k.name == c.name; }))
                    r.conditions.push_back({c.name, {}, {}});
    // In one order everywhere: A, B, pause, target, response.
    auto rank = [](const std::string& name) {
        // Names outside the list rank 5, after all of them; the stable sort keeps equal ranks in
        // their existing order.
        const char* order[] = {"A", "B", "pause", "target", "response"};
        for (int k = 0; k < 5; k++)
            if (name == order[k]) return k;
        return 5;
    };
    for (run_onsets& r : runs)
        std::stable_sort(r.conditions.begin(), r.conditions.end(),
                         [&](const condition_events& a, const condition_events& b) { return rank(a.name) < rank(b.name); });
    return runs;
}

std::vector<std::string> write_onsets(onsets_format format, const std::vector<run_onsets>& runs,
                                      const std::string& outdir) {
    std::vector<std::pair<std::string, std::string>> files;  // path, text
    switch (format) {
    case onsets_format::fsl:
        for (const run_onsets& r : runs)
            for (const condition_events& c : r.conditions)
                files.push_back({outdir + "/" + r.stem + "_" + c.name + ".txt", fsl_text(c)});
        break;
    case onsets_format::afni:
        // The conditions come from the first run. runs_under gives every run the same names in the
        // same order, so each .1D file has a row for every run.
        for (const condition_events& c : runs.front().conditions)
            files.push_back({outdir + "/" + c.name + ".1D", afni_text(runs, c.name)});
        break;
    case onsets_format::spm:
        for (const run_onsets& r : runs) files.push_back({outdir + "/" + r.stem + "_conditions.m", spm_text(r)});
        break;
    case onsets_format::tsv:
        for (const run_onsets& r : runs) {
            if (!(r.tr > 0))
                inspect_fail("%s: the TR is not recorded in its sidecar (no trigger pulses, no --tr at the run); "
                             "give it with --tr SECONDS", r.events_path.c_str());
            files.push_back({outdir + "/" + r.stem + "_design.tsv", design_tsv_text(r)});
        }
        break;
    }
    // Nothing is made before every file's text is.
    make_output_dir(outdir.c_str());
    std::vector<std::string> written;
    for (const auto& [file, text] : files) {
        write_page(file, text);
        written.push_back(file);
    }
    return written;
}

// Any format name other than fsl, afni or spm selects tsv. Refusals end the process inside
// runs_under and write_onsets, so the only status returned here is 0.
int run_onsets_command(const char* format_name, const char* path, const char* outdir, bool with_task, double tr) {
    std::string f = format_name;
    onsets_format format = f == "fsl" ? onsets_format::fsl : f == "afni" ? onsets_format::afni
                         : f == "spm" ? onsets_format::spm : onsets_format::tsv;
    std::vector<run_onsets> runs = runs_under(path, with_task, tr);
    for (const run_onsets& r : runs) {
        printf("%s: %s", r.stem.c_str(), r.events_path.c_str());
        for (const condition_events& c : r.conditions) printf(", %zu %s", c.onsets.size(), c.name.c_str());
        if (r.tr > 0) printf("; TR %.3f s, %d volumes", r.tr, r.volumes);
        printf("\n");
        for (const std::string& why : r.left_out)
            fprintf(stderr, "vexdrift-inspect: warning: %s: %s; left out\n", r.events_path.c_str(), why.c_str());
    }
    // The .1D files do not name their runs, so the row order is printed for matching them.
    if (format == onsets_format::afni) {
        printf("AFNI's files hold a row per run, in this order:");
        for (const run_onsets& r : runs) printf(" %s", r.stem.c_str());
        printf("\n");
    }
    for (const std::string& file : write_onsets(format, runs, outdir)) printf("Wrote %s\n", file.c_str());
    return 0;
}
