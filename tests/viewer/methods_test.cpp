// The methods paragraph of a known session, compared with a reviewed text:
// two runs whose sidecars differ (refresh, TR, volumes, ends, missed
// refreshes, trigger faults), one with a pause; and a run whose sidecar
// holds little, whose values are named as not recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "methods.h"

namespace {

// Run 1's sidecar: refresh 59.94 Hz, a TR of 2.0 over 60 volumes, no trigger intervals off by more
// than 10 %, 3 missed refreshes in its first A block, and a completed end. Together with run 2 it
// gives the reviewed text's ranges 59.940 to 59.950 Hz, 2.000 to 2.001 s and 28 to 60 volumes.
const std::string run1_sidecar = R"({"StimulusPresentation": {"OperatingSystem": "Linux", "SoftwareName": "vexdrift", "SoftwareVersion": "1.4.0", "ScreenRefreshRate": 59.94}, "Run": {"CommandLine": "vexdrift --bids ds 0 6", "StimulusParameters": {"Experiment": 0, "RingsOrPinwheels": 6, "Static2": 0, "Speed": 1.0, "Offset1": 0, "Offset2": 0}, "MovieSize": {"Width": 250, "Height": 250, "Frames": 32}, "StimuliOrigin": "synthesised", "BlockClock": "monotonic, 30.000 s blocks timed to the frame from the run's start", "TriggerKeys": "5", "SkippedTriggers": 2, "FixationTask": {"Seed": 11, "IntervalSeconds": [3, 6], "TargetDuration": 0.2}, "Triggers": {"Pulses": 62, "MeasuredRepetitionTime": 2.0, "OffByMoreThanTenPercent": [], "VolumesFromStart": 60}, "MissedRefreshPerBlock": [{"TrialType": "A", "Pass": 1, "Onset": 0.017, "Missed": 3}, {"TrialType": "B", "Pass": 1, "Onset": 30.017, "Missed": 0}], "Mirror": "left-right", "VisualAngle": {"ApertureDiameterPixels": 500, "ApertureDiameterDegrees": 10.512, "FixationSideDegrees": 0.168, "FixationSidePixels": 8.0}, "RunEnd": "completed"}})";
// Run 2 differs in refresh (59.95), seed, a TR of 2.001 over 28 volumes, one missed trigger pulse,
// no missed refreshes and an Escape end. Summed with run 1 this gives 3 missed refreshes (0 to 3
// per run) and 1 trigger fault (0 to 1 per run).
const std::string run2_sidecar = R"({"StimulusPresentation": {"OperatingSystem": "Linux", "SoftwareName": "vexdrift", "SoftwareVersion": "1.4.0", "ScreenRefreshRate": 59.95}, "Run": {"CommandLine": "vexdrift --bids ds 0 6", "StimulusParameters": {"Experiment": 0, "RingsOrPinwheels": 6, "Static2": 0, "Speed": 1.0, "Offset1": 0, "Offset2": 0}, "MovieSize": {"Width": 250, "Height": 250, "Frames": 32}, "StimuliOrigin": "synthesised", "BlockClock": "monotonic, 30.000 s blocks timed to the frame from the run's start", "TriggerKeys": "5", "SkippedTriggers": 2, "FixationTask": {"Seed": 12, "IntervalSeconds": [3, 6], "TargetDuration": 0.2}, "Triggers": {"Pulses": 30, "MeasuredRepetitionTime": 2.001, "OffByMoreThanTenPercent": [{"Onset": 10.0, "Interval": 4.0, "Kind": "missed", "Missed": 1}], "VolumesFromStart": 28}, "MissedRefreshPerBlock": [{"TrialType": "A", "Pass": 1, "Onset": 0.017, "Missed": 0}, {"TrialType": "B", "Pass": 1, "Onset": 30.017, "Missed": 0}], "Mirror": "left-right", "VisualAngle": {"ApertureDiameterPixels": 500, "ApertureDiameterDegrees": 10.512, "FixationSideDegrees": 0.168, "FixationSidePixels": 8.0}, "RunEnd": "escape"}})";
const std::string run1_events = "onset\tduration\ttrial_type\tpass\tstim_file\tvalue\tresponse_time\n0.017\t30.000\tA\t1\ta\tn/a\tn/a\n2.000\t0.200\ttarget\t1\tn/a\tn/a\tn/a\n2.400\t0\tresponse\t1\tn/a\t1\t0.400\n10.000\t0.200\ttarget\t1\tn/a\tn/a\tn/a\n30.017\t30.000\tB\t1\tb\tn/a\tn/a\n35.000\t0.200\ttarget\t1\tn/a\tn/a\tn/a\n35.500\t0\tresponse\t1\tn/a\t1\t0.500\n60.017\t30.000\tA\t2\ta\tn/a\tn/a\n90.017\t30.000\tB\t2\tb\tn/a\tn/a\n";
// Run 2 has one pass, with B cut by a 3 s pause and resumed for 10 s. Its A target at 5.0 is
// answered and its B target at 50.0 is not. With run 1 that makes 2 of 3 hits in A (67 %) and 1 of
// 2 in B (50 %).
const std::string run2_events = "onset\tduration\ttrial_type\tpass\tstim_file\tvalue\tresponse_time\n0.016\t30.000\tA\t1\ta\tn/a\tn/a\n5.000\t0.200\ttarget\t1\tn/a\tn/a\tn/a\n5.300\t0\tresponse\t1\tn/a\t1\t0.300\n30.016\t12.000\tB\t1\tb\tn/a\tn/a\n42.016\t3.000\tpause\t1\tn/a\tn/a\tn/a\n45.016\t10.000\tB\t1\tb\tn/a\tn/a\n50.000\t0.200\ttarget\t1\tn/a\tn/a\tn/a\n";

// Read and checked against the session's logs: every number is one of theirs.
const std::string reviewed =
    "Stimuli were presented with vexdrift 1.4.0. Each stimulus was a movie of 250 x 250 pixels and 32 "
    "frames of blurred random noise (the noise's contrast and blur are not recorded in the logs), played "
    "forward and backward in turn and seen through a circular aperture of 10.51 deg (500 screen pixels) "
    "around a black fixation square of 0.17 deg (8.0 pixels). In movie A, 6 rings showed one noise "
    "surface and the rest of the aperture another, the two moving at speed 1.00 (the program's speed "
    "parameter), so that the regions differed in motion alone; movie B showed the second surface alone. "
    "The display's refresh was measured at 59.940 to 59.950 Hz; the picture was mirrored left-right; no "
    "gamma table was loaded. Blocks of A and B alternated, 30.000 s each (the median of the blocks "
    "shown), 6 blocks in 3 passes of A then B in all over 2 runs; each run started on a scanner trigger "
    "after 2 dummy volumes, and the trigger audit measured a TR of 2.000 to 2.001 s and 28 to 60 volumes "
    "from the start. Of the 2 runs, 1 completed and 1 ended with Escape. Participants watched for targets "
    "at fixation (1.7 a minute, each shown for 0.200 s) and pressed a button; hits were 67 % (2 of 3 "
    "targets) in A and 50 % (1 of 2 targets) in B. Timing: missed refreshes during the blocks, 3 (0 to 3 "
    "per run); trigger intervals more than 10 % off the TR (a missed or doubled pulse), 1 (0 to 1 per "
    "run); the display's onset lag was not recorded (no photodiode measurement in the logs)." "\n";

// Builds the command line with INSPECT_PROGRAM first, so the given args reach the inspector as its
// own. The tests then read the exit status and standard output from the child_result, and standard
// error through err.
child_result inspect(const std::vector<std::string>& args, const std::string& cwd, std::string* err) {
    // The program's path goes first because it is the child's argv[0].
    std::vector<std::string> argv{INSPECT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, "", err);
}

// The same dataset is inspected from two starting folders, and each must yield the same reviewed
// paragraph.
TEST(Methods, TheParagraphOfAKnownSessionIsTheReviewedText) {
    scratch_dir dir;
    // The runs sit under ds/sub-01/func, so both the dataset root and the participant's folder
    // contain them.
    const std::string func = dir / "ds/sub-01/func";
    std::filesystem::create_directories(func);
    // Each run's events table and sidecar share the stem sub-01_task-mb_run-N_events, differing
    // only in extension.
    write_file(func + "/sub-01_task-mb_run-1_events.tsv", run1_events);
    write_file(func + "/sub-01_task-mb_run-1_events.json", run1_sidecar);
    write_file(func + "/sub-01_task-mb_run-2_events.tsv", run2_events);
    write_file(func + "/sub-01_task-mb_run-2_events.json", run2_sidecar);
    // The dataset, the participant's folder: the same session.
    for (const char* path : {"ds", "ds/sub-01"}) {
        std::string err;
        // The child runs in the scratch directory, so the relative paths "ds" and "ds/sub-01"
        // resolve against it.
        child_result r = inspect({"--methods", path}, dir.path(), &err);
        // A nonzero exit stops this path's check before its output is compared, with standard
        // error shown.
        ASSERT_EQ(r.status, 0) << err;
        // The comparison is exact, down to the final newline, so any change in rounding or wording
        // fails it.
        EXPECT_EQ(r.out, reviewed) << path;
    }
}

// What a sidecar does not hold is named, never guessed.
TEST(Methods, NamesWhatTheLogsDidNotRecord) {
    // A single run with nothing but blocks and an end, so most of the paragraph must fall back to
    // its not-recorded wording.
    methods_run bare;
    std::string error;
    // The table has only three columns: no pass, no target or response rows. The expected wording
    // counts 2 blocks in 1 pass and says no fixation task was recorded.
    ASSERT_TRUE(parse_events("onset\tduration\ttrial_type\n0.017\t30.000\tA\n30.017\t30.000\tB\n", &bare.events,
                             &error)) << error;
    // The sidecar holds only RunEnd. Software, movie size, angles, refresh, triggers and missed
    // refreshes are all absent, and each must be named as not recorded.
    ASSERT_TRUE(parse_sidecar(R"({"Run": {"RunEnd": "completed"}})", &bare.sidecar, &error)) << error;
    // Each expected phrase is searched for as a substring, so the text between them may change
    // without failing this test.
    std::string p = methods_paragraph({bare});
    for (const char* said : {"presented with software whose name was not recorded",
                             "Each stimulus was a movie (its size not recorded) of blurred random noise",
                             "around a black fixation square (their sizes in degrees not recorded",
                             "In movie A, regions (their kind not recorded)",
                             "The display's refresh rate was not recorded",
                             "30.000 s each (the median of the blocks shown), 2 blocks in 1 passes",
                             "the TR and the volumes were not recorded (no trigger pulses were audited)", "The run's end: completed.", "No fixation task was recorded.",
                             "missed refreshes during the blocks, not recorded"})
        EXPECT_NE(p.find(said), std::string::npos) << said << "\n" << p;
}

}  // namespace
