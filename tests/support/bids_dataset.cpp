/*
 * Builds a one-run BIDS dataset in a scratch directory and asks the BIDS validator about it.
 * lay_out_bids_run comes first: it writes the top-level files, stimulus descriptors, the test's
 * events file and sidecar, and a fake BOLD image, and stores the events path in the run.
 * expect_bids_valid then runs the validator on run.data.
 */
#include "bids_dataset.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bids_check.h"
#include "external_programs.h"

void lay_out_bids_run(bids_run& run, const std::string& events, const std::string& sidecar) {
    namespace fs = std::filesystem;
    const scratch_dir& data = run.data;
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
    run.events_path = run_name + "_events.tsv";
    write_file(run.events_path, events);
    write_file(run_name + "_events.json", sidecar);
    write_file(run_name + "_bold.json", "{\"RepetitionTime\": 2.0, \"TaskName\": \"x\"}\n");
    // 170 volumes of 2 s make a run 340 s long.
    write_file(run_name + "_bold.nii", bids_check::fake_bold(170, 2.0f));
    std::string gzip = program_path(programs::gzip);
    // Without gzip the image stays as _bold.nii; gzip -n replaces it with _bold.nii.gz, storing no
    // name or time stamp.
    if (gzip.empty()) return;
    child_result zipped = run_program({gzip, "-n", run_name + "_bold.nii"}, data.path());
    EXPECT_EQ(zipped.status, 0);
}

void expect_bids_valid(const bids_run& run) {
    std::string validator = program_path(programs::bids_validator);
    // A missing validator has already failed the test inside program_path.
    if (validator.empty()) return;
    std::string err;
    child_result check = run_program({validator, "--ignoreNiftiHeaders", "--json", run.data.path()}, run.data.path(), "", &err);
    // --json: one object whose "issues" hold "errors" and "warnings".
    EXPECT_NE(check.out.find("\"errors\":[]"), std::string::npos) << check.out.substr(0, 4000) << err;
    // The report's error list must be empty and the status zero; warnings are allowed.
    EXPECT_EQ(check.status, 0) << check.out.substr(0, 4000) << err;
}
