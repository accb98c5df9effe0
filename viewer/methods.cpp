/*
 * Turns a session's logs into a methods paragraph. run_methods_command reads each run's events
 * file and looks up its sidecar, then hands the list to methods_paragraph. methods_paragraph
 * appends sentences in a fixed order: software, stimulus, display, design, run ends, fixation task
 * and timing. The helpers in the anonymous namespace reduce one value over all runs to text. The
 * string "not recorded" acts as a sentinel that across and total return and that or_else and total
 * test for, so the spelling must stay the same in all three places.
 */
#include "methods.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "datafile.h"
#include "html.h"
#include "movie.h"
#include "onsets.h"

namespace {

// The values the runs recorded, as "X", "X to Y", or "not recorded"; with
// how many runs did not record it when some did.
std::string across(const std::vector<methods_run>& runs, double (*value)(const methods_run&), const char* fmt,
                   const char* unit = "") {
    // Only non-NaN values are kept, because a NaN from the sidecar reader marks a run that lacks
    // the value.
    std::vector<double> seen;
    for (const methods_run& r : runs) {
        double v = value(r);
        if (!std::isnan(v)) seen.push_back(v);
    }
    if (seen.empty()) return "not recorded";
    auto [lo, hi] = std::minmax_element(seen.begin(), seen.end());
    // Low and high are compared after formatting, so values that round alike read as one. With
    // "%.0f", 59.998 and 60.001 both give "60".
    std::string low = format(fmt, *lo), high = format(fmt, *hi);
    std::string text = low == high ? low + unit : low + " to " + high + unit;
    // Runs that gave NaN are counted here. For 3 runs with 2 recorded, the text ends " (not
    // recorded for 1 run)".
    size_t missing = runs.size() - seen.size();
    if (missing > 0) text += format(" (not recorded for %zu run%s)", missing, missing == 1 ? "" : "s");
    return text;
}

// A count over the runs: the total, and the range per run when they differ.
std::string total(const std::vector<methods_run>& runs, double (*value)(const methods_run&)) {
    double sum = 0;
    bool any = false;
    for (const methods_run& r : runs) {
        double v = value(r);
        if (!std::isnan(v)) {
            sum += v;
            any = true;
        }
    }
    if (!any) return "not recorded";
    // The per-run range comes from across at whole numbers. "Same" means it holds neither " to "
    // nor "not recorded". Runs of 3 and 5 give "8 (3 to 5 per run)", and a single run never gets
    // the suffix.
    std::string per_run = across(runs, value, "%.0f");
    bool same = per_run.find(" to ") == std::string::npos && per_run.find("not recorded") == std::string::npos;
    return format("%.0f", sum) + (runs.size() > 1 && !same ? " (" + per_run + " per run)" : "");
}

// The text in its sentence, or what to say instead when no run recorded it.
std::string or_else(const std::string& value, const std::string& before, const std::string& after,
                    const std::string& otherwise) {
    // The match is exact, so a partly recorded value such as "60 Hz (not recorded for 1 run)"
    // still takes the sentence form.
    return value == "not recorded" ? otherwise : before + value + after;
}

// The distinct texts the runs recorded, joined; "" when none.
std::string distinct(const std::vector<methods_run>& runs, std::string (*value)(const methods_run&)) {
    // The std::set both removes duplicates and sorts, so the texts are joined in lexical order
    // with " or ", and runs that give "" are dropped.
    std::set<std::string> seen;
    for (const methods_run& r : runs) {
        std::string v = value(r);
        if (!v.empty()) seen.insert(v);
    }
    std::string text;
    for (const std::string& v : seen) text += (text.empty() ? "" : " or ") + v;
    return text;
}

double number(const methods_run& r, std::initializer_list<const char*> path) { return sidecar_number(r.sidecar, path); }

// Blocks as shown: rows of A and B, a row resumed after a pause counted
// once; a pass is counted at each block of A.
int blocks_of(const methods_run& r, const char* only = nullptr) {
    // Consecutive events of the same type count as one block. Non-A/B events such as a pause are
    // skipped without resetting last, so A, pause, A is one block. A, B, A, B gives 4 blocks, or 2
    // with only "A".
    int blocks = 0;
    std::string last;
    for (const block_event& e : r.events) {
        if (e.type != "A" && e.type != "B") continue;
        if (e.type != last && (!only || e.type == only)) blocks++;
        last = e.type;
    }
    return blocks;
}

// Gives the latest end (onset plus duration) among A, B and pause events that have a duration. An
// event at 10 s lasting 20 s ends at 30. It is NaN when no such event exists.
double run_seconds(const methods_run& r) {
    double end = NAN;
    for (const block_event& e : r.events)
        if ((e.type == "A" || e.type == "B" || e.type == "pause") && !std::isnan(e.duration))
            end = std::isnan(end) ? e.onset + e.duration : std::max(end, e.onset + e.duration);
    return end;
}

int count_of(const methods_run& r, const char* type) {
    int n = 0;
    // The comparison yields a bool, which adds 0 or 1.
    for (const block_event& e : r.events) n += e.type == type;
    return n;
}

double missed_refreshes(const methods_run& r) {
    // The result is NaN when the array is absent. An empty array gives 0, which total then reports
    // as a recorded zero. Entries without a numeric "Missed" are skipped.
    const nlohmann::json* blocks = sidecar_member(r.sidecar, {"Run", "MissedRefreshPerBlock"});
    if (!blocks || !blocks->is_array()) return NAN;
    double sum = 0;
    for (const nlohmann::json& b : *blocks)
        if (b.is_object() && b.contains("Missed") && b["Missed"].is_number()) sum += b["Missed"].get<double>();
    return sum;
}

double trigger_faults(const methods_run& r) {
    const nlohmann::json* faults = sidecar_member(r.sidecar, {"Run", "Triggers", "OffByMoreThanTenPercent"});
    // Each entry of the array is one fault, so the count is the array's size.
    return faults && faults->is_array() ? static_cast<double>(faults->size()) : NAN;
}

}  // namespace

std::string methods_paragraph(const std::vector<methods_run>& runs) {
    std::string p;
    // A run with no software name contributes "" and is dropped by distinct. Otherwise the version
    // is appended after a space.
    std::string software = distinct(runs, [](const methods_run& r) {
        std::string name = sidecar_text(r.sidecar, {"StimulusPresentation", "SoftwareName"});
        return name.empty() ? name : name + " " + sidecar_text(r.sidecar, {"StimulusPresentation", "SoftwareVersion"});
    });
    p += "Stimuli were presented with " + (software.empty() ? std::string("software whose name was not recorded") : software) + ". ";

    // The stimulus.
    std::string experiment = distinct(runs, [](const methods_run& r) {
        static const char* const names[] = {"rings", "pinwheel sectors", "a checkerboard", "a contrast pattern"};
        double e = number(r, {"Run", "StimulusParameters", "Experiment"});
        double n = number(r, {"Run", "StimulusParameters", "RingsOrPinwheels"});
        // An Experiment outside 0 to 3, or missing, gives "", so that run adds no kind. Kinds 0
        // and 1 are prefixed with the count: Experiment 1 with 8 gives "8 pinwheel sectors".
        if (std::isnan(e) || e < 0 || e > 3) return std::string();
        return e <= 1 ? format("%.0f %s", n, names[static_cast<int>(e)]) : std::string(names[static_cast<int>(e)]);
    });
    std::string width = across(runs, [](const methods_run& r) { return number(r, {"Run", "MovieSize", "Width"}); }, "%.0f");
    // Whether the width was recorded decides whether the whole size clause appears or "(its size
    // not recorded)" replaces it.
    p += "Each stimulus was a movie " +
         or_else(width, "of ", " x " + across(runs, [](const methods_run& r) { return number(r, {"Run", "MovieSize", "Height"}); }, "%.0f") +
                               " pixels and " +
                               across(runs, [](const methods_run& r) { return number(r, {"Run", "MovieSize", "Frames"}); }, "%.0f") +
                               " frames",
                 "(its size not recorded)") +
         " of blurred random noise (the noise's contrast and blur are not recorded in the logs), played forward "
         "and backward in turn and seen through a circular aperture" +
         or_else(across(runs, [](const methods_run& r) { return number(r, {"Run", "VisualAngle", "ApertureDiameterDegrees"}); }, "%.2f", " deg"),
                 " of ", " (" + across(runs, [](const methods_run& r) { return number(r, {"Run", "VisualAngle", "ApertureDiameterPixels"}); }, "%.0f", " screen pixels") +
                             ") around a black fixation square of " +
                             across(runs, [](const methods_run& r) { return number(r, {"Run", "VisualAngle", "FixationSideDegrees"}); }, "%.2f", " deg") +
                             " (" + across(runs, [](const methods_run& r) { return number(r, {"Run", "VisualAngle", "FixationSidePixels"}); }, "%.1f", " pixels") + ")",
                 " around a black fixation square (their sizes in degrees not recorded: the runs were started without "
                 "--screen-size and --distance)") + ". ";
    p += "In movie A, " + (experiment.empty() ? std::string("regions (their kind not recorded)") : experiment) +
         " showed one noise surface and the rest of the aperture another, the two moving at speed " +
         across(runs, [](const methods_run& r) { return number(r, {"Run", "StimulusParameters", "Speed"}); }, "%.2f") +
         " (the program's speed parameter), so that the regions differed in motion alone; movie B showed the second surface alone. ";
    std::string mirror = distinct(runs, [](const methods_run& r) { return sidecar_text(r.sidecar, {"Run", "Mirror"}); });
    std::string gamma = distinct(runs, [](const methods_run& r) { return sidecar_text(r.sidecar, {"Run", "GammaTable", "Source"}); });
    // or_else passes "" as the tail, so the text that follows goes straight on after the rate.
    p += or_else(across(runs, [](const methods_run& r) { return number(r, {"StimulusPresentation", "ScreenRefreshRate"}); }, "%.3f", " Hz"),
                 "The display's refresh was measured at ", "", "The display's refresh rate was not recorded") +
         "; the picture was " + (mirror.empty() ? std::string("not mirrored") : "mirrored " + mirror) + "; " +
         (gamma.empty() ? std::string("no gamma table was loaded") : "the gamma table " + gamma + " was loaded") + ". ";

    // The design.
    int blocks = 0, passes = 0;
    std::vector<double> durations;
    for (const methods_run& r : runs) {
        // A resumed row counts once per run, and passes are the A blocks summed over all runs.
        blocks += blocks_of(r);
        passes += blocks_of(r, "A");
        for (const block_event& e : r.events) {
            if (e.type == "A" || e.type == "B") durations.push_back(e.duration);
        }
    }
    // NaN durations are dropped before sorting. The median takes index size/2, the upper of the
    // two middle values for an even count: [19.9, 20, 20, 20.1] gives 20.000.
    std::vector<double> whole;
    for (double d : durations)
        if (!std::isnan(d)) whole.push_back(d);
    std::sort(whole.begin(), whole.end());
    p += format("Blocks of A and B alternated, %s s each (the median of the blocks shown), %d blocks in %d passes of A "
                "then B in all over %zu run%s",
                whole.empty() ? "a length not recorded" : format("%.3f", whole[whole.size() / 2]).c_str(), blocks,
                passes, runs.size(), runs.size() == 1 ? "" : "s");
    std::string tr = across(runs, [](const methods_run& r) { return number(r, {"Run", "Triggers", "MeasuredRepetitionTime"}); }, "%.3f", " s");
    // A recorded TR brings in the dummy-volume and volume clauses. Without it, one sentence says
    // neither was recorded.
    p += or_else(tr, "; each run started on a scanner trigger after " +
                         across(runs, [](const methods_run& r) { return number(r, {"Run", "SkippedTriggers"}); }, "%.0f", " dummy volumes") +
                         ", and the trigger audit measured a TR of ",
                 " and " + across(runs, [](const methods_run& r) { return number(r, {"Run", "Triggers", "VolumesFromStart"}); }, "%.0f", " volumes") +
                     " from the start",
                 "; the TR and the volumes were not recorded (no trigger pulses were audited)") + ". ";
    // Counts runs per end description in first-seen order. The linear search keeps that order,
    // which a map would not.
    std::vector<std::pair<std::string, int>> ends;
    for (const methods_run& r : runs) {
        std::string how = run_end_words(r.sidecar);
        auto at = std::find_if(ends.begin(), ends.end(), [&](const auto& e) { return e.first == how; });
        if (at == ends.end()) ends.push_back({how, 1});
        else at->second++;
    }
    if (runs.size() == 1) {
        p += "The run's end: " + ends[0].first + ". ";
    } else {
        std::string list;
        for (size_t k = 0; k < ends.size(); k++)
            list += (k == 0 ? "" : k + 1 == ends.size() ? " and " : ", ") + format("%d ", ends[k].second) + ends[k].first;
        p += format("Of the %zu runs, ", runs.size()) + list + ". ";
    }

    // The task.
    int targets[2] = {0, 0}, hits[2] = {0, 0}, task_runs = 0;
    double task_minutes = 0;
    for (const methods_run& r : runs) {
        // Runs without a single target event are left out entirely, so their length does not lower
        // the rate per minute.
        if (count_of(r, "target") == 0) continue;
        task_runs++;
        task_summary t = summarise_task(r.events);
        // Index 0 is reported below as A and index 1 as B.
        for (int k = 0; k < 2; k++) {
            targets[k] += t.scores[k].targets;
            hits[k] += t.scores[k].hits;
        }
        double s = run_seconds(r);
        // The minutes come from run_seconds over task runs only. 30 targets over 10 minutes reads
        // "3.0 a minute".
        if (!std::isnan(s)) task_minutes += s / 60;
    }
    if (task_runs == 0) {
        p += "No fixation task was recorded. ";
    } else {
        // 27 hits of 30 gives "90 % (27 of 30 targets)". Zero targets gives "no targets" rather
        // than a division.
        auto rate = [](int h, int t) { return t ? format("%.0f %% (%d of %d targets)", 100.0 * h / t, h, t) : std::string("no targets"); };
        p += format("Participants watched for targets at fixation (%.1f a minute, each shown for ", (targets[0] + targets[1]) / task_minutes) +
             across(runs, [](const methods_run& r) { return number(r, {"Run", "FixationTask", "TargetDuration"}); }, "%.3f", " s") +
             ") and pressed a button; hits were " + rate(hits[0], targets[0]) + " in A and " + rate(hits[1], targets[1]) +
             " in B. ";
    }

    // Timing quality.
    p += "Timing: missed refreshes during the blocks, " + total(runs, missed_refreshes) +
         "; trigger intervals more than 10 % off the TR (a missed or doubled pulse), " + total(runs, trigger_faults) +
         "; the display's onset lag was not recorded (no photodiode measurement in the logs).";
    return p + "\n";
}

int run_methods_command(const char* path) {
    std::vector<methods_run> runs;
    for (const run_onsets& o : runs_under(path, false, 0)) {
        methods_run r;
        r.stem = o.stem;
        r.sidecar = find_run_sidecar({o.events_path});
        std::string text, error;
        const char* why = nullptr;
        // The events file is read up to 64 << 20 bytes (64 MiB). inspect_fail exits, so a single
        // unreadable or unparsable file ends the whole command.
        if (!tool_internal::read_text_file(o.events_path.c_str(), 64 << 20, &text, &why)) inspect_fail("cannot read %s: %s", o.events_path.c_str(), why);
        if (!parse_events(text, &r.events, &error)) inspect_fail("%s: %s", o.events_path.c_str(), error.c_str());
        // A run without a sidecar is still kept, and its sidecar values come out as not recorded.
        if (r.sidecar.path.empty())
            fprintf(stderr, "vexdrift-inspect: warning: %s has no sidecar: most of its values are not recorded\n",
                    o.events_path.c_str());
        runs.push_back(std::move(r));
    }
    // The paragraph goes to stdout in one piece after all runs are read. Every failure has already
    // exited, so 0 is the only status returned here.
    fputs(methods_paragraph(runs).c_str(), stdout);
    return 0;
}
