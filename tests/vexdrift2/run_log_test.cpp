// vexdrift2 with a run log: nothing is stored, so the log names no dataset;
// the fixation task runs on its presentation as on vexdrift's.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"
#include "gl.h"
#include "headless.h"
#include "run/present/present.h"
#include "start_up.h"
#include "vexdrift2.h"

namespace {

// vexdrift2 started with ARGS in `dir`, a log among them, the script's
// events given, and run to its end.
child_result run_logged(const scratch_dir& dir, std::vector<std::string> args, void (*script)()) {
    return run_child(
        [&] {
            if (chdir(dir.path().c_str()) != 0) _exit(98);
            reset_settings();
            srand(1);
            std::vector<char*> argv = program_arguments(args);
            start_vexdrift2(static_cast<int>(argv.size()), argv.data());
            script();
            run_presentation();
        },
        "1\n");
}

TEST(Vexdrift2Log, NamesNoStoredDatasetAndItsOwnProgram) {
    scratch_dir dir;
    child_result r = run_logged(dir, {"--log", "run", "0"}, [] { headless_script_event(0.5, ESCKEY, 1); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "run_events.tsv"), "onset\tduration\ttrial_type\tpass\tstim_file\n0.010\t0.490\tA\t1\tn/a\n");
    std::string sidecar = read_file(dir / "run_events.json");
    EXPECT_NE(sidecar.find("\"SoftwareName\": \"vexdrift2\""), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("\"StimuliOrigin\": \"synthesised\""), std::string::npos) << sidecar;
    EXPECT_EQ(sidecar.find("CacheNames"), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("\"RunEnd\": \"escape\""), std::string::npos) << sidecar;
}

// Red frames: the fixation square's centre is full red while a target is on.
int red_frames = 0;

TEST(Vexdrift2Log, RunsTheFixationTask) {
    scratch_dir dir;
    child_result r = run_logged(dir, {"--log", "run", "--fixation-task", "--seed", "9", "--fixation-task-interval", "2,2", "0"},
                                [] {
                                    headless_script_event(2.3, key_device('1'), 1);
                                    headless_script_event(4.5, ESCKEY, 1);
                                    headless_on_swap([] { red_frames += headless_pixel(330, 252) == 0x0000ff; });
                                    atexit([] { printf("red frames %d\n", red_frames); });
                                });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "run_events.tsv"),
              "onset\tduration\ttrial_type\tpass\tstim_file\tvalue\tresponse_time\n"
              "0.010\t4.490\tA\t1\tn/a\tn/a\tn/a\n"
              "2.010\t0.200\ttarget\t1\tn/a\tn/a\tn/a\n"
              "2.300\t0.000\tresponse\t1\tn/a\t1\t0.290\n"
              "4.010\t0.200\ttarget\t1\tn/a\tn/a\tn/a\n");
    // Two targets of 20 frames each.
    EXPECT_NE(r.out.find("red frames 40\n"), std::string::npos) << r.out;
}

}  // namespace
