// The run log in the form analysts take it: a small BIDS dataset holding the
// events file and sidecar of a scripted run must pass the BIDS validator
// without errors, and pandas must load every table of the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bids_check.h"
#include "child.h"
#include "external_programs.h"
#include "gl.h"
#include "scanner_run.h"

namespace {

using namespace scanner_test;

TEST(BidsLog, PassesTheValidatorAndLoadsWithPandas) {
    REQUIRE_PROGRAM(gzip, programs::gzip);
    REQUIRE_PROGRAM(validator, programs::bids_validator);
    REQUIRE_PROGRAM(python, programs::python_with_pandas);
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
    write_file(run_name + "_bold.nii", bids_check::fake_bold(170, 2.0f));
    child_result zipped = run_program({gzip, "-n", run_name + "_bold.nii"}, data.path());
    ASSERT_EQ(zipped.status, 0);

    std::string err;
    child_result check =
        run_program({validator, "--ignoreNiftiHeaders", "--json", data.path()}, data.path(), "", &err);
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
    child_result loaded = run_program({python, "-c", script, run_name + "_events.tsv", logs / "run_frames.tsv"},
                                      data.path(), "", &err);
    EXPECT_EQ(loaded.status, 0) << err;
    // Ten blocks, the first cut in two by the pause, and the pause: 12 rows.
    // A swap every 10 ms from 0.01 s to 22 s and from 37.01 s to the end
    // at 337 s (the pass after the F1 ends 300 s after it), and 3 triggers.
    EXPECT_EQ(loaded.out, "12 32202 3 0\n") << err;
}

}  // namespace
