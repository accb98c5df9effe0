// vexdrift2 with a run log: nothing is stored, so the log names no dataset.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "gl.h"
#include "headless.h"
#include "run/present.h"
#include "start_up.h"
#include "vexdrift2.h"

namespace {

TEST(Vexdrift2Log, NamesNoStoredDatasetAndItsOwnProgram) {
    scratch_dir dir;
    child_result r = run_child(
        [&] {
            if (chdir(dir.path().c_str()) != 0) _exit(98);
            reset_settings();
            srand(1);
            std::vector<std::string> args = {"--log", "run", "0"};
            std::vector<char*> argv = program_arguments(args);
            start_vexdrift2(static_cast<int>(argv.size()), argv.data());
            headless_script_event(0.5, ESCKEY, 1);
            run_presentation();
        },
        "1\n");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "run_events.tsv"), "onset\tduration\ttrial_type\tpass\tstim_file\n0.010\t0.490\tA\t1\tn/a\n");
    std::string sidecar = read_file(dir / "run_events.json");
    EXPECT_NE(sidecar.find("\"SoftwareName\": \"vexdrift2\""), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("\"StimuliOrigin\": \"synthesised\""), std::string::npos) << sidecar;
    EXPECT_EQ(sidecar.find("CacheNames"), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("\"RunEnd\": \"escape\""), std::string::npos) << sidecar;
}

}  // namespace
