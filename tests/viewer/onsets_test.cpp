// Onsets for the analysis packages: two runs of a dataset, the first with a
// pause and an early end (Escape during the second A), written in each
// format and compared with files worked out by hand from the events; the
// design matrix's regressors against the response integrated step by step.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "onsets.h"

namespace {

const std::string events_header = "onset\tduration\ttrial_type\tpass\tstim_file\tvalue\tresponse_time\n";

// A from 0.017 for 30 s; B from 30.017, cut at 42.017 by a pause of 5 s,
// then on to 65.017; A again, cut at 75.5 by Escape. A target in the first
// A, answered; a press during the pause; the row that names the end.
const std::string paused_run = events_header +
                               "0.017\t30.000\tA\t1\tstima\tn/a\tn/a\n"
                               "5.017\t0.200\ttarget\t1\tn/a\tn/a\tn/a\n"
                               "5.500\t0.000\tresponse\t1\tn/a\t1\t0.483\n"
                               "30.017\t12.000\tB\t1\tstimb\tn/a\tn/a\n"
                               "42.017\t5.000\tpause\t1\tn/a\tn/a\tn/a\n"
                               "44.000\t0.000\tresponse\t1\tn/a\t1\tn/a\n"
                               "47.017\t18.000\tB\t1\tstimb\tn/a\tn/a\n"
                               "65.017\t10.483\tA\t2\tstima\tn/a\tn/a\n"
                               "75.500\t0.000\tescape\t2\tn/a\tn/a\tn/a\n";
// The second run: one whole pass.
const std::string whole_run = events_header +
                              "0.016\t30.000\tA\t1\tstima\tn/a\tn/a\n"
                              "30.016\t30.000\tB\t1\tstimb\tn/a\tn/a\n";
// The first run's sidecar: a TR of 2 s measured over 38 volumes.
const std::string paused_sidecar =
    R"({"Run": {"Triggers": {"Pulses": 40, "MeasuredRepetitionTime": 2.0, "VolumesFromStart": 38}, "RunEnd": "escape"}})";

struct dataset_of_two {
    scratch_dir dir;
    std::string func;
    dataset_of_two() {
        func = dir / "ds/sub-01/func";
        std::filesystem::create_directories(func);
        std::filesystem::create_directories(dir / "ds/sourcedata/sub-01/func");
        write_file(func + "/sub-01_task-mb_run-1_events.tsv", paused_run);
        write_file(func + "/sub-01_task-mb_run-1_events.json", paused_sidecar);
        write_file(func + "/sub-01_task-mb_run-2_events.tsv", whole_run);
        // Not a run of its own: the frame logs under sourcedata/ are not searched.
        write_file(dir / "ds/sourcedata/sub-01/func/sub-01_task-mb_run-1_events.tsv", whole_run);
    }
};

child_result inspect(const std::vector<std::string>& args, const std::string& cwd, std::string* err) {
    std::vector<std::string> argv{INSPECT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, "", err);
}

// Each format's files, as an analyst would type them from the events.
TEST(Onsets, EachFormatHoldsTheBlocksAsTheEventsRecordThem) {
    struct file_case {
        const char* path;  // under out/
        std::string text;
    };
    struct format_case {
        std::vector<std::string> options;
        std::vector<file_case> files;
        std::vector<std::string> absent;
    };
    const std::string r1 = "sub-01_task-mb_run-1", r2 = "sub-01_task-mb_run-2";
    const format_case cases[] = {
        {{"--onsets", "fsl"},
         {{"sub-01_task-mb_run-1_A.txt", "0.017\t30.000\t1\n65.017\t10.483\t1\n"},
          {"sub-01_task-mb_run-1_B.txt", "30.017\t12.000\t1\n47.017\t18.000\t1\n"},
          {"sub-01_task-mb_run-1_pause.txt", "42.017\t5.000\t1\n"},
          {"sub-01_task-mb_run-2_A.txt", "0.016\t30.000\t1\n"},
          {"sub-01_task-mb_run-2_B.txt", "30.016\t30.000\t1\n"},
          // No pause in the second run: FSL's empty file.
          {"sub-01_task-mb_run-2_pause.txt", "0\t0\t0\n"}},
         {"sub-01_task-mb_run-1_target.txt", "sub-01_task-mb_run-1_escape.txt"}},
        {{"--onsets", "afni", "--onsets-with-task"},
         {{"A.1D", "0.017:30.000 65.017:10.483\n0.016:30.000\n"},
          {"B.1D", "30.017:12.000 47.017:18.000\n30.016:30.000\n"},
          {"pause.1D", "42.017:5.000\n*\n"},
          {"target.1D", "5.017:0.200\n*\n"},
          {"response.1D", "5.500:0.000 44.000:0.000\n*\n"}},
         {"escape.1D"}},
        {{"--onsets", "spm"},
         {{"sub-01_task-mb_run-1_conditions.m",
           "% The conditions of " + r1 + " for SPM's multiple conditions, in seconds from the run's\n"
           "% start (set the design's units to seconds). Written by vexdrift-inspect from " + r1 + "_events.tsv.\n"
           "names = {'A', 'B', 'pause'};\n"
           "onsets = {[0.017 65.017], [30.017 47.017], [42.017]};\n"
           "durations = {[30.000 10.483], [12.000 18.000], [5.000]};\n"
           "save('" + r1 + "_conditions.mat', 'names', 'onsets', 'durations');\n"},
          {"sub-01_task-mb_run-2_conditions.m",
           "% The conditions of " + r2 + " for SPM's multiple conditions, in seconds from the run's\n"
           "% start (set the design's units to seconds). Written by vexdrift-inspect from " + r2 + "_events.tsv.\n"
           "names = {'A', 'B', 'pause'};\n"
           "onsets = {[0.016], [30.016], []};\n"
           "durations = {[30.000], [30.000], []};\n"
           "save('" + r2 + "_conditions.mat', 'names', 'onsets', 'durations');\n"}},
         {}},
    };
    for (const format_case& c : cases) {
        dataset_of_two ds;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--out", "out", "ds"});
        std::string err;
        child_result r = inspect(args, ds.dir.path(), &err);
        ASSERT_EQ(r.status, 0) << r.out << err;
        for (const file_case& f : c.files) EXPECT_EQ(read_file(ds.dir / ("out/" + std::string(f.path))), f.text) << f.path;
        for (const std::string& name : c.absent)
            EXPECT_FALSE(std::filesystem::exists(ds.dir / ("out/" + name))) << name;
    }
}

// The canonical response, integrated here in small steps from its two
// gamma densities rather than from their closed-form integrals.
double step_response_by_steps(double t) {
    if (t <= 0) return 0;
    auto density = [](int k, double s) { return s <= 0 ? 0.0 : std::pow(s, k - 1) * std::exp(-s) / std::tgamma(k); };
    const int n = 20000;
    double h = t / n, sum = 0;
    for (int i = 0; i <= n; i++) {
        double s = i * h;
        double f = density(6, s) - density(16, s) / 6;
        sum += (i == 0 || i == n ? 1 : i % 2 ? 4 : 2) * f;  // Simpson's rule
    }
    return sum * h / 3 / (5.0 / 6.0);
}

TEST(Onsets, TheCanonicalResponseRisesToOneAndUndershoots) {
    const double times[] = {0.5, 2, 5, 6, 10, 16, 25, 40};
    for (double t : times) EXPECT_NEAR(hrf_step_response(t), step_response_by_steps(t), 1e-9) << t;
    EXPECT_EQ(hrf_step_response(0), 0.0);
    EXPECT_EQ(hrf_step_response(-3), 0.0);
    // A long block plateaus at 1; a short one peaks and dips below zero after it.
    EXPECT_NEAR(hrf_step_response(60), 1.0, 1e-9);
    condition_events brief{"A", {0}, {2}};
    EXPECT_GT(convolved(brief, 6), 0.2);
    EXPECT_LT(convolved(brief, 16), 0.0);
}

// The design matrix of the run with the pause: sampled at each volume's
// start over the 38 volumes the sidecar counts, a column per condition.
TEST(Onsets, TheDesignMatrixIsSampledAtTheTr) {
    dataset_of_two ds;
    std::string err;
    child_result r = inspect({"--onsets", "tsv", "--out", "out", ds.func + "/sub-01_task-mb_run-1_events.tsv"},
                             ds.dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    EXPECT_NE(r.out.find("1 pause; TR 2.000 s, 38 volumes"), std::string::npos) << r.out;
    std::istringstream in(read_file(ds.dir / "out/sub-01_task-mb_run-1_design.tsv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "volume\ttime\tA\tB\tpause");
    struct block {
        double onset, duration;
    };
    const std::vector<block> blocks[3] = {{{0.017, 30}, {65.017, 10.483}}, {{30.017, 12}, {47.017, 18}}, {{42.017, 5}}};
    int rows = 0;
    while (std::getline(in, line)) {
        int volume;
        double t, value[3];
        ASSERT_EQ(sscanf(line.c_str(), "%d\t%lf\t%lf\t%lf\t%lf", &volume, &t, &value[0], &value[1], &value[2]), 5) << line;
        EXPECT_EQ(volume, rows);
        EXPECT_DOUBLE_EQ(t, 2.0 * rows);
        for (int k = 0; k < 3; k++) {
            double expected = 0;
            for (const block& b : blocks[k])
                expected += step_response_by_steps(t - b.onset) - step_response_by_steps(t - b.onset - b.duration);
            EXPECT_NEAR(value[k], expected, 1e-6) << "column " << k << " at " << t;
        }
        rows++;
    }
    EXPECT_EQ(rows, 38);
}

// What cannot be written is refused with its reason.
TEST(Onsets, RefusesWhatItCannotWrite) {
    struct refusal {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const refusal cases[] = {
        {{"--onsets", "tsv", "--out", "out", "ds/sub-01/func/sub-01_task-mb_run-2_events.tsv"}, 1,
         "the TR is not recorded in its sidecar (no trigger pulses, no --tr at the run); give it with --tr SECONDS"},
        {{"--onsets", "nipype", "ds"}, 2, "--onsets takes fsl, afni, spm or tsv, not nipype"},
        {{"--onsets", "fsl", "ds", "ds"}, 2, "--onsets takes one PATH"},
        {{"--onsets-with-task", "--png", "out", "ds"}, 2, "--onsets-with-task applies to --onsets only"},
        {{"--onsets", "fsl", "--out", "out", "ds/sourcedata"}, 1, "holds no events file"},
        {{"--onsets", "fsl", "--out", "out", "nowhere/run"}, 1, "cannot read nowhere/run_events.tsv"},
    };
    for (const refusal& c : cases) {
        dataset_of_two ds;
        std::filesystem::remove(ds.dir / "ds/sourcedata/sub-01/func/sub-01_task-mb_run-1_events.tsv");
        std::string err;
        child_result r = inspect(c.args, ds.dir.path(), &err);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(ds.dir / "out")) << c.message;
    }
    // Given the TR, the same run is written, to the end of its last block.
    dataset_of_two ds;
    std::string err;
    child_result r = inspect({"--onsets", "tsv", "--tr", "2.5", "--out", "out",
                              "ds/sub-01/func/sub-01_task-mb_run-2_events.tsv"}, ds.dir.path(), &err);
    ASSERT_EQ(r.status, 0) << err;
    EXPECT_NE(r.out.find("TR 2.500 s, 25 volumes"), std::string::npos) << r.out;
}

}  // namespace
