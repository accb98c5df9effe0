#include "bids_dataset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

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

}  // namespace

std::string tool_on_path(const char* name, const char* setup_group) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    ADD_FAILURE() << name << " is not on PATH: run scripts/setup.sh " << setup_group;
    return name;
}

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
    write_file(run_name + "_bold.nii", nifti_image(170, 2.0f));
    child_result zipped = run_program({tool_on_path("gzip", "logcheck"), "-n", run_name + "_bold.nii"}, data.path());
    EXPECT_EQ(zipped.status, 0);
}

void expect_bids_valid(const bids_run& run) {
    std::string err;
    child_result check = run_program(
        {tool_on_path("bids-validator", "logcheck"), "--ignoreNiftiHeaders", "--json", run.data.path()}, run.data.path(), "",
        &err);
    // --json: one object whose "issues" hold "errors" and "warnings".
    EXPECT_NE(check.out.find("\"errors\":[]"), std::string::npos) << check.out.substr(0, 4000) << err;
    EXPECT_EQ(check.status, 0) << check.out.substr(0, 4000) << err;
}
