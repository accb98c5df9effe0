// The run log in the form analysts take it: a small BIDS dataset holding the
// events file and sidecar of a scripted run must pass the BIDS validator
// without errors, and pandas must load every table of the log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "child.h"
#include "gl.h"
#include "scanner_run.h"

namespace {

using namespace scanner_test;

// A NIfTI-1 image of 1 x 1 x 1 voxels and `volumes` volumes of 16-bit
// zeros, repetition time `tr` seconds: the least a bold run must be.
std::string nifti_image(int volumes, float tr) {
    std::string bytes(352 + 2 * volumes, '\0');
    auto put = [&](size_t at, const void* value, size_t size) { std::memcpy(&bytes[at], value, size); };
    std::int32_t header_size = 348;
    put(0, &header_size, 4);
    std::int16_t dims[8] = {4, 1, 1, 1, static_cast<std::int16_t>(volumes), 1, 1, 1};
    put(40, dims, sizeof dims);
    std::int16_t datatype = 4, bits = 16;  // signed 16-bit
    put(70, &datatype, 2);
    put(72, &bits, 2);
    float pixdim[8] = {1, 2, 2, 2, tr, 0, 0, 0};
    put(76, pixdim, sizeof pixdim);
    float offset = 352;
    put(108, &offset, 4);
    char units = 2 | 8;  // millimetres, seconds
    put(123, &units, 1);
    std::int16_t sform = 1;
    put(254, &sform, 2);
    float srow[12] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0};
    put(280, srow, sizeof srow);
    put(344, "n+1", 4);
    return bytes;
}

// A small BIDS dataset around the run's events file and sidecar, checked
// by the validator: its report (--json) and exit status.
struct validated {
    child_result check;
    std::string err;
    std::string events_path;
};
validated validate_in_dataset(const run_files& r, const scratch_dir& data) {
    namespace fs = std::filesystem;
    fs::create_directories(data / "sub-01/func");
    write_file(data / "dataset_description.json",
               "{\"Name\": \"run log check\", \"BIDSVersion\": \"1.8.0\", \"DatasetType\": \"raw\"}\n");
    write_file(data / "README", "A dataset holding one run log.\n");
    write_file(data / "participants.tsv", "participant_id\nsub-01\n");
    // stim_file names the descriptors of the dataset directories shown, copied
    // under stimuli/.
    for (const char* movie : {"stima-0-6-0-1.00-0-0", "stimb-0-6-0-1.00-0-0"}) {
        std::string stored = data / ("stimuli/" + std::string(movie));
        fs::create_directories(stored);
        write_file(stored + "/descriptor", "(_data_files 32)\n(_channels 1)\n(_dimensions 4 4)\n");
    }
    std::string run_name = data / "sub-01/func/sub-01_task-x";
    write_file(run_name + "_events.tsv", r.events);
    write_file(run_name + "_events.json", r.sidecar);
    write_file(run_name + "_bold.json", "{\"RepetitionTime\": 2.0, \"TaskName\": \"x\"}\n");
    write_file(run_name + "_bold.nii", nifti_image(170, 2.0f));
    child_result zipped = run_program({GZIP_PROGRAM, "-n", run_name + "_bold.nii"}, data.path());
    EXPECT_EQ(zipped.status, 0);

    validated v;
    v.events_path = run_name + "_events.tsv";
    v.check = run_program({BIDS_VALIDATOR_PROGRAM, "--ignoreNiftiHeaders", "--json", data.path()}, data.path(), "", &v.err);
    return v;
}

TEST(BidsLog, PassesTheValidatorAndLoadsWithPandas) {
    // A whole run with a pause and a restart, and trigger keys in it.
    run_options o;
    o.exact_blocks = true;
    o.trigger_keys = "5";
    o.skip = 1;
    scratch_dir logs;
    run_files r = run({"bids", o,
                       {{1, key_device('5'), 1}, {3, key_device('5'), 1}, {25, F2KEY, 1}, {40, F1KEY, 1},
                        {50, key_device('5'), 1}},
                       0, -1},
                      logs);
    ASSERT_TRUE(r.child.exited);
    ASSERT_EQ(r.child.status, 0);

    scratch_dir data;
    validated v = validate_in_dataset(r, data);
    const child_result& check = v.check;
    std::string err = v.err;
    std::string run_name = v.events_path.substr(0, v.events_path.size() - std::string("_events.tsv").size());
    // --json: one object whose "issues" hold "errors" and "warnings".
    size_t errors = check.out.find("\"errors\":[]");
    EXPECT_NE(errors, std::string::npos) << check.out.substr(0, 4000) << err;
    EXPECT_EQ(check.status, 0) << check.out.substr(0, 4000) << err;

    // pandas: every column as its own type, n/a as missing.
    std::string script =
        "import pandas, sys\n"
        "e = pandas.read_csv(sys.argv[1], sep='\\t', na_values='n/a', keep_default_na=False)\n"
        "f = pandas.read_csv(sys.argv[2], sep='\\t', na_values='n/a', keep_default_na=False)\n"
        "assert list(e.columns) == ['onset', 'duration', 'trial_type', 'pass', 'stim_file']\n"
        "assert list(f.columns) == ['onset', 'event', 'movie', 'frame', 'interval', 'missed']\n"
        "assert e.onset.dtype.kind == 'f' and e.duration.dtype.kind == 'f' and e['pass'].dtype.kind == 'i'\n"
        "assert f.onset.dtype.kind == 'f' and f.interval.dtype.kind == 'f'\n"
        "print(len(e), len(f), (f.event == 'trigger').sum(), int(f.missed.sum()))\n";
    child_result loaded = run_program({PYTHON_PROGRAM, "-c", script, run_name + "_events.tsv", logs / "run_frames.tsv"},
                                      data.path(), "", &err);
    EXPECT_EQ(loaded.status, 0) << err;
    // Ten blocks, the first cut in two by the pause, and the pause: 12 rows.
    // A swap every 10 ms from 0.01 s to 22 s and from 37.01 s to the end
    // at 337 s (the pass after the F1 ends 300 s after it), and 3 triggers.
    EXPECT_EQ(loaded.out, "12 32202 3 0\n") << err;
}

// The display's fields under StimulusPresentation are BIDS's own: screen
// size and distance in metres, resolution in pixels, refresh rate in Hz.
TEST(BidsLog, PassesTheValidatorWithTheDisplayRecorded) {
    run_options o;
    o.screen_width_cm = 40;
    o.screen_height_cm = 30;
    o.distance_cm = 57;
    o.mirror = "h";
    o.fullscreen = true;
    o.refresh_given = true;
    scratch_dir logs;
    scanner_run c{"display", o, {{30.5, ESCKEY, 1}}};
    c.refresh = {0.0125};
    c.console_at = 3;
    run_files r = run(c, logs);
    ASSERT_EQ(r.child.status, 0);
    for (const char* field : {"\"ScreenSize\": [0.4000, 0.3000]", "\"ScreenDistance\": 0.5700",
                              "\"ScreenResolution\": [1280, 1024]", "\"ScreenRefreshRate\": 80.000",
                              "\"MissedRefreshPerBlock\": [", "\"Mirror\": \"left-right\""})
        EXPECT_NE(r.sidecar.find(field), std::string::npos) << field << "\n" << r.sidecar;
    scratch_dir data;
    validated v = validate_in_dataset(r, data);
    EXPECT_NE(v.check.out.find("\"errors\":[]"), std::string::npos) << v.check.out.substr(0, 4000) << v.err;
    EXPECT_EQ(v.check.status, 0) << v.check.out.substr(0, 4000) << v.err;
}

}  // namespace
