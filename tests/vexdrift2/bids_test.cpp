// vexdrift2 with --bids: it stores no cache, but writes the movies it shows
// into the dataset under names of its own, movie B with the inverted copy
// its backward sweeps come from, and the dataset it makes passes the BIDS
// validator with nothing to say about those files.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bids_check.h"
#include "child.h"
#include "gl.h"
#include "headless.h"
#include "run/present/present.h"
#include "run/record/run_log.h"
#include "start_up.h"
#include "vexdrift2.h"

namespace {

// Whether file holds a NIfTI image of exactly these frames.
bool holds(const std::string& file, const std::vector<unsigned char**>& frames) {
    std::string bytes = read_file(file);
    int depth = static_cast<int>(frames.size());
    std::string expected(nifti_image_size(xdim, ydim, depth), '\0');
    nifti_image(const_cast<unsigned char***>(frames.data()), xdim, ydim, depth,
                reinterpret_cast<unsigned char*>(&expected[0]));
    return bytes == expected;
}

TEST(Vexdrift2Bids, WritesTheMoviesShownAndPassesTheValidator) {
    scratch_dir work;
    const std::string ds = work / "ds";
    const std::string a = "vexdrift2-stima-3-6-0-1.00-0-0.nii", b = "vexdrift2-stimb-3-6-0-1.00-0-0.nii";
    child_result r = run_child(
        [&] {
            if (chdir(work.path().c_str()) != 0) _exit(98);
            reset_settings();
            srand(1);
            // As the options that bring responses and targets will.
            log_trial_type("response");
            log_trial_type("target");
            std::vector<std::string> args = {"--bids", "ds", "--sub", "01", "--task", "contrast", "--run", "1", "3"};
            std::vector<char*> argv = program_arguments(args);
            start_vexdrift2(static_cast<int>(argv.size()), argv.data());
            std::vector<unsigned char**> movie_a(stimulusa, stimulusa + zdim), movie_b(stimulusb, stimulusb + zdim);
            movie_b.insert(movie_b.end(), stimulusb2, stimulusb2 + zdim);
            printf("%s %s\n", holds(ds + "/stimuli/" + a, movie_a) ? "A as shown" : "A differs",
                   holds(ds + "/stimuli/" + b, movie_b) ? "B as shown" : "B differs");
            headless_script_event(35, ESCKEY, 1);
            run_presentation();
        },
        "1\n");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("A as shown B as shown\n"), std::string::npos) << r.out;

    const std::string run = "/sub-01/func/sub-01_task-contrast_run-1";
    std::set<std::string> written = {"/dataset_description.json",
                                     "/participants.tsv",
                                     "/stimuli/" + a,
                                     "/stimuli/" + b,
                                     run + "_events.tsv",
                                     run + "_events.json",
                                     "/sourcedata/sub-01/func/sub-01_task-contrast_run-1_frames.tsv"};
    EXPECT_EQ(bids_check::tree(ds), written);
    EXPECT_EQ(read_file(ds + run + "_events.tsv"),
              "onset\tduration\ttrial_type\tpass\tstim_file\n0.010\t29.990\tA\t1\t" + a + "\n30.000\t5.000\tB\t1\t" +
                  b + "\n");
    std::string sidecar = read_file(ds + run + "_events.json");
    for (const char* level : {"\"response\": \"Agent-action", "\"target\": \"Sensory-event",
                              "Condition-variable/Luminance-defined", "inverted copy", "\"SoftwareName\": \"vexdrift2\""})
        EXPECT_NE(sidecar.find(level), std::string::npos) << level << "\n" << sidecar;

    // The dataset as vexdrift2 alone leaves it: its README and its authors
    // are the lab's to write.
    bids_check::add_bold(ds + "/sub-01/func", "sub-01_task-contrast_run-1", "contrast", 35);
    std::string report;
    std::vector<bids_check::issue> issues = bids_check::validate(ds, &report);
    EXPECT_EQ(bids_check::keys(issues, "errors"), std::set<std::string>()) << report;
    EXPECT_EQ(bids_check::keys(issues, "warnings"), (std::set<std::string>{"NO_AUTHORS", "README_FILE_MISSING"}))
        << report;
    for (const bids_check::issue& i : issues)
        for (const std::string& file : i.files) EXPECT_EQ(written.count(file), 0u) << i.key << " names " << file;
}

}  // namespace
