// Runs written straight into a BIDS dataset (--bids): the tree and files of
// two runs into a new dataset, which the BIDS validator passes and whose
// movies nibabel reads back; runs into one dataset at the same time; the
// refusals, each leaving the dataset as it was; a run that never started
// taken back; the completion of the dataset's shared files; and the levels
// of trial_type the sidecar describes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <ctime>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bids_check.h"
#include "checksum.h"
#include "child.h"
#include "external_programs.h"
#include "gl.h"
#include "headless.h"
#include "run/record/bids_dataset.h"
#include "run/record/run_log.h"
#include "run/start/start.h"
#include "settings.h"
#include "start_up.h"

namespace {

namespace fs = std::filesystem;
using bids_check::keys;
using bids_check::snapshot;
using bids_check::tree;

const std::string movie_a = "stima-0-6-0-1.00-0-0", movie_b = "stimb-0-6-0-1.00-0-0";

struct key_at {
    double at;  // seconds of the run
    unsigned short device;
};

// vexdrift with args in a child, in directory cwd, on the headless backend:
// started by the console at once (unless `backend` sets it otherwise), the
// keys pressed at their times.
child_result run_vexdrift_in(const std::string& cwd, std::vector<std::string> args, const std::vector<key_at>& keys,
                             const std::function<void()>& backend = nullptr) {
    return run_child(
        [&] {
            if (chdir(cwd.c_str()) != 0) _exit(98);
            reset_settings();
            srand(1);
            if (backend) backend();
            for (const key_at& k : keys) headless_script_event(k.at, k.device, 1);
            std::vector<char*> argv = program_arguments(args);
            run_vexdrift(static_cast<int>(argv.size()), argv.data());
        },
        "1\n");
}

// The trial_type and stim_file of each row of an events file.
std::vector<std::string> blocks(const std::string& events) {
    std::vector<std::string> rows;
    std::istringstream in(events);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "onset\tduration\ttrial_type\tpass\tstim_file");
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, '\t');) f.push_back(field);
        rows.push_back(f.size() == 5 ? f[2] + " " + f[4] : "torn: " + line);
    }
    return rows;
}

// Reads a movie of stimuli/ with nibabel: its shape, its element type, and
// whether its voxels are the frames of the cache entry, byte for byte.
std::string read_back(const std::string& file, const std::string& entry) {
    std::string python = program_path(programs::python_with_nibabel);
    if (python.empty()) return "";
    const char* script =
        "import sys\n"
        "try:\n"
        "    import nibabel, numpy\n"
        "except ImportError:\n"
        "    print('python3-nibabel is missing: run scripts/setup.sh logcheck')\n"
        "    sys.exit(1)\n"
        "image = nibabel.load(sys.argv[1])\n"
        "voxels = numpy.asarray(image.dataobj)\n"
        "frames = b''.join(open('%s/data%d' % (sys.argv[2], z), 'rb').read() for z in range(voxels.shape[2]))\n"
        "print(image.shape, image.get_data_dtype(), voxels.transpose(2, 1, 0).tobytes() == frames)\n";
    std::string err;
    child_result r = run_program({python, "-c", script, file, entry}, "/", "", &err);
    EXPECT_EQ(r.status, 0) << r.out << err;
    return r.out;
}

// The first run makes the dataset; the lab then adds its authors and a
// README (as in the worked example of docs/bids.md); a second run of another
// participant and session keeps both and finds its movies there already.
TEST(BidsDataset, TwoRunsIntoANewDatasetPassTheValidatorAndReadBack) {
    scratch_dir work;
    const std::string ds = work / "study";
    // A pause from 20 s to 25 s; F1 restarts the block clock, so A shows
    // until 55 s; Escape at 65 s.
    child_result first = run_vexdrift_in(work.path(), {"--bids", "study", "--sub", "01", "--ses", "1", "--task", "mb", "0"},
                                         {{20, F2KEY}, {25, F1KEY}, {65, ESCKEY}});
    ASSERT_TRUE(first.exited);
    ASSERT_EQ(first.status, 0) << first.out;

    const std::string run1 = "/sub-01/ses-1/func/sub-01_ses-1_task-mb";
    std::set<std::string> written = {"/dataset_description.json",
                                     "/participants.tsv",
                                     "/stimuli/" + movie_a + ".nii",
                                     "/stimuli/" + movie_b + ".nii",
                                     run1 + "_events.tsv",
                                     run1 + "_events.json",
                                     "/sourcedata/sub-01/ses-1/func/sub-01_ses-1_task-mb_frames.tsv"};
    EXPECT_EQ(tree(ds), written);
    EXPECT_EQ(read_file(ds + "/dataset_description.json"),
              "{\n  \"Name\": \"study\",\n  \"BIDSVersion\": \"1.10.0\",\n  \"DatasetType\": \"raw\",\n"
              "  \"HEDVersion\": \"8.3.0\"\n}\n");
    EXPECT_EQ(read_file(ds + "/participants.tsv"), "participant_id\nsub-01\n");
    EXPECT_EQ(blocks(read_file(ds + run1 + "_events.tsv")),
              (std::vector<std::string>{"A " + movie_a + ".nii", "pause n/a", "A " + movie_a + ".nii",
                                        "B " + movie_b + ".nii"}));
    std::string sidecar = read_file(ds + run1 + "_events.json");
    EXPECT_NE(sidecar.find("\"HED\": {\"A\": \"Sensory-event, Experimental-stimulus, Visual-presentation, (Movie, "
                           "Random, Grayscale), (Pattern, Label/Rings), Condition-variable/Motion-defined\", \"B\": "
                           "\"Sensory-event, Experimental-stimulus, Visual-presentation, (Movie, Random, Grayscale), "
                           "Condition-variable/Single-surface\", \"pause\": \"Experiment-control, Pause\", "
                           "\"completed\": \"Experiment-control, Halt, Label/Completed\", \"escape\": \"Experiment-control, "
                           "Halt, (Experimenter, (Press, Keyboard-key)), Label/Escape\", \"window closed\": "
                           "\"Experiment-control, Halt, Label/Window-closed\"}"),
              std::string::npos)
        << sidecar;
    EXPECT_NE(sidecar.find("\"stim_file\": {\"LongName\": \"Stimulus file\", \"Description\": \"The movie shown: its "
                           "file under the dataset's stimuli/, a NIfTI-1 volume"),
              std::string::npos)
        << sidecar;
    EXPECT_NE(sidecar.find("\"RunEnd\": \"escape\""), std::string::npos) << sidecar;
    EXPECT_EQ(read_file(ds + "/sourcedata/sub-01/ses-1/func/sub-01_ses-1_task-mb_frames.tsv").substr(0, 42),
              "onset\tevent\tmovie\tframe\tinterval\tmissed\n0.");

    // Each movie holds the cache entry's frames exactly.
    for (const std::string& movie : {movie_a, movie_b})
        EXPECT_EQ(read_back(ds + "/stimuli/" + movie + ".nii", work / movie), "(250, 250, 32) uint8 True\n") << movie;

    // The lab's part.
    std::string description = read_file(ds + "/dataset_description.json");
    description.insert(description.find("  \"HEDVersion\""), "  \"Authors\": [\"A. Author\", \"B. Author\"],\n");
    write_file(ds + "/dataset_description.json", description);
    write_file(ds + "/README",
               "Motion-defined boundaries\n\nfMRI runs of vexdrift: movie A shows regions defined by motion alone, "
               "movie B the control, in alternating 30 s blocks. Written into the dataset by vexdrift --bids.\n");
    struct stat stimulus_before, stimulus_after;
    ASSERT_EQ(stat((ds + "/stimuli/" + movie_a + ".nii").c_str(), &stimulus_before), 0);

    child_result second = run_vexdrift_in(work.path(), {"--bids", "study", "--sub", "02", "--ses", "2", "--task", "mb", "0"},
                                          {{40, ESCKEY}});
    ASSERT_TRUE(second.exited);
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(second.out, usage + loading_transcript(movie_a, movie_b) + "Type a number\n");
    const std::string run2 = "/sub-02/ses-2/func/sub-02_ses-2_task-mb";
    written.insert({run2 + "_events.tsv", run2 + "_events.json",
                    "/sourcedata/sub-02/ses-2/func/sub-02_ses-2_task-mb_frames.tsv"});
    std::set<std::string> expected = written;
    expected.insert("/README");
    EXPECT_EQ(tree(ds), expected);
    EXPECT_EQ(read_file(ds + "/dataset_description.json"), description);
    EXPECT_EQ(read_file(ds + "/participants.tsv"), "participant_id\nsub-01\nsub-02\n");
    ASSERT_EQ(stat((ds + "/stimuli/" + movie_a + ".nii").c_str(), &stimulus_after), 0);
    EXPECT_EQ(stimulus_after.st_ino, stimulus_before.st_ino) << "the movie there was written again";
    EXPECT_EQ(blocks(read_file(ds + run2 + "_events.tsv")),
              (std::vector<std::string>{"A " + movie_a + ".nii", "B " + movie_b + ".nii"}));

    bids_check::add_bold(ds + "/sub-01/ses-1/func", "sub-01_ses-1_task-mb", "mb", 65);
    bids_check::add_bold(ds + "/sub-02/ses-2/func", "sub-02_ses-2_task-mb", "mb", 40);
    std::string report;
    std::vector<bids_check::issue> issues = bids_check::validate(ds, &report);
    EXPECT_EQ(keys(issues, "errors"), std::set<std::string>()) << report;
    // Each participant lacks the other's session: a warning about folders.
    EXPECT_EQ(keys(issues, "warnings"), std::set<std::string>{"MISSING_SESSION"}) << report;
    for (const bids_check::issue& i : issues)
        for (const std::string& file : i.files) EXPECT_EQ(written.count(file), 0u) << i.key << " names " << file;
}

// A run into a dataset is a logged run: like one with --log, it measures
// the display's refresh while it waits and records the rate.
TEST(BidsDataset, RecordsTheRefreshMeasuredWhileTheRunWaits) {
    struct log_case {
        const char* name;
        std::vector<std::string> args;
        std::string sidecar;
    };
    const log_case cases[] = {
        {"--log", {"--log", "sub-01_task-mb", "0"}, "sub-01_task-mb_events.json"},
        {"--bids", {"--bids", "study", "--sub", "01", "--task", "mb", "0"}, "study/sub-01/func/sub-01_task-mb_events.json"},
    };
    for (const log_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir work;
        // An 80 Hz display; the console's number comes at 3 s, after the
        // 120 swaps of the check.
        child_result r = run_vexdrift_in(work.path(), c.args, {{5, ESCKEY}}, [] {
            headless_set_refresh({0.0125});
            headless_set_console(3);
            dup2(1, 2);
        });
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("vexdrift: refresh measured on 120 swap intervals of the waiting screen: 80.000 Hz"),
                  std::string::npos)
            << r.out;
        std::string sidecar = read_file(work / c.sidecar);
        // A parsed value: the text's trailing zeros are the writer's.
        EXPECT_EQ(nlohmann::json::parse(sidecar)["StimulusPresentation"]["ScreenRefreshRate"], nlohmann::json::parse("80.000"))
            << sidecar;
        EXPECT_NE(sidecar.find("\"RefreshCheck\""), std::string::npos) << sidecar;
    }
}

// Runs starting into one dataset at the same instant: the lab's description
// gets its HED version once, every participant is in the table once, every
// shared file is whole, and nothing is left over.
TEST(BidsDataset, RunsAtTheSameTimeKeepEachOthersParticipants) {
    scratch_dir work;
    const std::string ds = work / "ds";
    fs::create_directory(ds);
    write_file(ds + "/dataset_description.json", "{\n  \"Name\": \"lab\",\n  \"BIDSVersion\": \"1.9.0\"\n}\n");
    write_file(ds + "/participants.tsv", "participant_id\tage\nsub-lab\t31\n");
    constexpr int runs = 8;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < runs; k++) {
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            char gone;
            if (read(gate[0], &gone, 1) != 0) _exit(95);  // all go when the gate closes
            xdim = 4;
            ydim = 3;
            zdim = 32;
            stimulusa = allocate_sequence(xdim, ydim, zdim, 1);
            stimulusb = allocate_sequence(xdim, ydim, zdim, 1);
            for (int z = 0; z < zdim; z++)
                for (int y = 0; y < ydim; y++)
                    for (int x = 0; x < xdim; x++) {
                        stimulusa[z][y][x] = static_cast<unsigned char>(x + y + z);
                        stimulusb[z][y][x] = static_cast<unsigned char>(200 - z);
                    }
            snprintf(stra, sizeof stra, "%s", movie_a.c_str());
            snprintf(strb, sizeof strb, "%s", movie_b.c_str());
            char program[] = "vexdrift", zero[] = "0";
            char* argv[] = {program, zero};
            open_bids_run({ds, "p" + std::to_string(k), "", "mb", ""}, 2, argv, run_log_settings{});
            store_bids_stimuli();
            log_stimuli(true, true);
            log_run_start(0, false);
            log_run_end(1, run_end::completed);
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    std::string table = read_file(ds + "/participants.tsv");
    std::istringstream in(table);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "participant_id\tage");
    std::multiset<std::string> rows, expected = {"sub-lab\t31"};
    while (std::getline(in, line)) rows.insert(line);
    for (int k = 0; k < runs; k++) expected.insert("sub-p" + std::to_string(k) + "\tn/a");
    EXPECT_EQ(rows, expected) << table;
    EXPECT_EQ(table.back(), '\n');
    EXPECT_EQ(read_file(ds + "/dataset_description.json"),
              "{\n  \"Name\": \"lab\",\n  \"BIDSVersion\": \"1.9.0\",\n  \"HEDVersion\": \"8.3.0\"\n}\n");
    for (const std::string& file : tree(ds)) {
        EXPECT_EQ(file.find("/."), std::string::npos) << "left over: " << file;
        if (file.size() > 12 && file.compare(file.size() - 12, 12, "_events.json") == 0) {
            EXPECT_NE(read_file(ds + file).find("\"RunEnd\": \"completed\""), std::string::npos) << file;
        }
    }
    for (const std::string& movie : {movie_a, movie_b})
        EXPECT_EQ(fs::file_size(ds + "/stimuli/" + movie + ".nii"), nifti_header_size + 4 * 3 * 32) << movie;
}

// What the dataset holds before a refused start; the start leaves it so.
void one_run_there(const std::string& ds) {
    bids_check::put_file(ds + "/sub-01/func/sub-01_task-mb_run-1_events.tsv", "onset\tduration\n");
    bids_check::put_file(ds + "/sourcedata/sub-01/func/sub-01_task-mb_run-2_frames.tsv", "onset\n");
}

struct refusal_case {
    const char* name;
    std::vector<std::string> args;  // {ds}: the dataset
    std::function<void(const std::string& ds)> before;
    int status;
    std::string err;  // the line on standard error, {ds} for the dataset
    bool before_banner;
};

// A label the folders take but the run's file names, longer, do not.
const std::string long_label(250, 'a');

const refusal_case refusal_cases[] = {
    {"subject_label_with_a_dash", {"--bids", "{ds}", "--sub", "0-1", "--task", "mb", "0"}, nullptr, 2,
     "vexdrift: --sub wants a label of letters and digits only (BIDS), not \"0-1\"", true},
    {"session_label_with_an_underscore", {"--bids", "{ds}", "--sub", "01", "--ses", "a_b", "--task", "mb", "0"}, nullptr,
     2, "vexdrift: --ses wants a label of letters and digits only (BIDS), not \"a_b\"", true},
    {"empty_task_label", {"--bids", "{ds}", "--sub", "01", "--task=", "0"}, nullptr, 2,
     "vexdrift: --task wants a label of letters and digits only (BIDS), not \"\"", true},
    {"run_zero", {"--bids", "{ds}", "--sub", "01", "--task", "mb", "--run", "00", "0"}, nullptr, 2,
     "vexdrift: --run wants a run index (1 or more), not \"00\"", true},
    {"run_not_a_number", {"--bids", "{ds}", "--sub", "01", "--task", "mb", "--run", "-1", "0"}, nullptr, 2,
     "vexdrift: --run wants a run index (1 or more), not \"-1\"", true},
    {"with_log", {"--bids", "{ds}", "--log", "x", "--sub", "01", "--task", "mb", "0"}, nullptr, 2,
     "vexdrift: --bids and --log both say where the run's files go: give one of them", true},
    {"without_task", {"--bids", "{ds}", "--sub", "01", "0"}, nullptr, 2,
     "vexdrift: --bids needs the participant and the task: --sub LABEL --task LABEL", true},
    {"labels_without_dataset", {"--sub", "01", "--task", "mb", "0"}, nullptr, 2,
     "vexdrift: --sub, --ses, --task and --run name the run in a dataset: give it with --bids DIR", true},
    {"events_there", {"--bids", "{ds}", "--sub", "01", "--task", "mb", "--run", "1", "0"}, one_run_there, 1,
     "vexdrift: the dataset {ds} has this run already (sub-01/func/sub-01_task-mb_run-1_events.tsv); the next free "
     "run is --run 3",
     true},
    {"frame_log_there",
     {"--bids", "{ds}", "--sub", "01", "--task", "mb", "--run", "02", "0"},
     one_run_there,
     1,
     "vexdrift: the dataset {ds} has this run already (sourcedata/sub-01/func/sub-01_task-mb_run-2_frames.tsv); the "
     "next free run is --run 03",
     true},
    {"sidecar_there_without_index",
     {"--bids", "{ds}", "--sub", "01", "--task", "mb", "0"},
     [](const std::string& ds) { bids_check::put_file(ds + "/sub-01/func/sub-01_task-mb_events.json", "{}\n"); },
     1,
     "vexdrift: the dataset {ds} has this run already (sub-01/func/sub-01_task-mb_events.json); the next free run "
     "is --run 2",
     true},
    // Labels that would start a new participant, session or task by a slip.
    {"participant_label_without_its_zero", {"--bids", "{ds}", "--sub", "1", "--task", "mb", "0"}, one_run_there, 1,
     "vexdrift: the dataset {ds} has sub-01, which --sub 1 differs from only by letter case or zeros before a "
     "number: give --sub 01, or --allow-new-label for a new sub-1",
     true},
    {"participant_label_in_other_case",
     {"--bids", "{ds}", "--sub", "pilot02", "--task", "mb", "0"},
     [](const std::string& ds) { fs::create_directories(ds + "/sub-Pilot2/anat"); },
     1,
     "vexdrift: the dataset {ds} has sub-Pilot2, which --sub pilot02 differs from only by letter case or zeros "
     "before a number: give --sub Pilot2, or --allow-new-label for a new sub-pilot02",
     true},
    {"session_label_with_a_zero",
     {"--bids", "{ds}", "--sub", "02", "--ses", "01", "--task", "mb", "0"},
     [](const std::string& ds) { fs::create_directories(ds + "/sub-01/ses-1/func"); },
     1,
     "vexdrift: the dataset {ds} has ses-1, which --ses 01 differs from only by letter case or zeros before a "
     "number: give --ses 1, or --allow-new-label for a new ses-01",
     true},
    {"task_label_in_other_case",
     {"--bids", "{ds}", "--sub", "02", "--task", "Motion", "0"},
     [](const std::string& ds) {
         bids_check::put_file(ds + "/sub-01/ses-1/func/sub-01_ses-1_task-motion_run-1_events.tsv", "onset\tduration\n");
     },
     1,
     "vexdrift: the dataset {ds} has task-motion, which --task Motion differs from only by letter case or zeros "
     "before a number: give --task motion, or --allow-new-label for a new task-Motion",
     true},
    // The frame log of run 2 counts: the next free run is 3.
    {"run_index_leaving_a_gap", {"--bids", "{ds}", "--sub", "01", "--task", "mb", "--run", "4", "0"}, one_run_there, 1,
     "vexdrift: the dataset {ds} has the runs of sub-01_task-mb up to run 2: --run 4 would leave a gap; the next "
     "free run is --run 3 (or --allow-new-label to leave the gap)",
     true},
    {"padded_run_index_leaving_a_gap",
     {"--bids", "{ds}", "--sub", "01", "--task", "mb", "--run", "010", "0"},
     one_run_there,
     1,
     "vexdrift: the dataset {ds} has the runs of sub-01_task-mb up to run 2: --run 010 would leave a gap; the "
     "next free run is --run 003 (or --allow-new-label to leave the gap)",
     true},
    {"new_label_allowed_without_a_dataset", {"--allow-new-label", "0"}, nullptr, 2,
     "vexdrift: --allow-new-label is for a run in a dataset: give it with --bids DIR", true},
    {"dataset_is_a_file",
     {"--bids", "{ds}", "--sub", "01", "--task", "mb", "0"},
     [](const std::string& ds) {
         fs::remove_all(ds);
         write_file(ds, "not a dataset\n");
     },
     1,
     "vexdrift: the dataset {ds} is not a directory",
     true},
    {"subject_folder_is_a_file",
     {"--bids", "{ds}", "--sub", "01", "--task", "mb", "0"},
     [](const std::string& ds) { write_file(ds + "/sub-01", "a file\n"); },
     1,
     "vexdrift: cannot make the run's folders in the dataset: {ds}/sub-01: not a directory",
     true},
    {"name_too_long_for_the_files",
     {"--bids", "{ds}", "--sub", long_label, "--task", "mb", "0"},
     nullptr,
     1,
     "vexdrift: cannot write the log {ds}/sub-" + long_label + "/func/sub-" + long_label +
         "_task-mb_events.tsv: File name too long",
     true},
    {"another_movie_of_that_name",
     {"--bids", "{ds}", "--sub", "01", "--task", "mb", "0"},
     [](const std::string& ds) {
         write_file(ds + "/participants.tsv", "participant_id\nsub-07\n");
         bids_check::put_file(ds + "/stimuli/" + movie_b + ".nii", "another movie\n");
     },
     1,
     "vexdrift: {ds}/stimuli/" + movie_b +
         ".nii holds another movie than the one of that name shown now; it is kept, and the run is not started "
         "(move it away, or write the run into another dataset)",
     false},
};

std::string with_dataset(std::string text, const std::string& ds) {
    for (size_t at = text.find("{ds}"); at != std::string::npos; at = text.find("{ds}", at + ds.size()))
        text.replace(at, 4, ds);
    return text;
}

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class BidsRefusal : public testing::TestWithParam<refusal_case> {};

// Refused with the status and the line of the fault; the dataset is left
// exactly as it was, and only the stimulus check comes after the banner.
TEST_P(BidsRefusal, LeavesTheDatasetAsItWas) {
    const refusal_case& c = GetParam();
    scratch_dir work;
    const std::string ds = work / "ds";
    fs::create_directory(ds);
    write_file(ds + "/dataset_description.json", "{\"Name\": \"kept\", \"BIDSVersion\": \"1.8.0\"}\n");
    if (c.before) c.before(ds);
    auto before = snapshot(ds);
    std::vector<std::string> argv = {VEXDRIFT_PROGRAM};
    for (const std::string& a : c.args) argv.push_back(with_dataset(a, ds));
    std::string err;
    child_result r = run_program(argv, work.path(), "", &err);
    EXPECT_EQ(r.status, c.status) << err;
    EXPECT_EQ(err, with_dataset(c.err, ds) + "\n");
    EXPECT_EQ(r.out, !c.before_banner ? usage + synthesis_transcript(movie_a, movie_b, false) : c.status == 2 ? usage : "");
    EXPECT_EQ(snapshot(ds), before);
}

INSTANTIATE_TEST_SUITE_P(Table, BidsRefusal, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

// What label_fault lets through: labels and indices that are there, new
// ones unlike any there, the next free run, a run index in a hole, and
// with --allow-new-label the near ones and a gap. Each run is written
// under the names given, and the sidecar says when --allow-new-label was.
struct accepted_label_case {
    const char* name;
    std::vector<std::string> labels;
    const char* written;  // the events file, from the dataset
};

const accepted_label_case accepted_label_cases[] = {
    {"same_participant_next_run", {"--sub", "01", "--task", "mb", "--run", "3"}, "sub-01/func/sub-01_task-mb_run-3"},
    {"run_in_a_hole", {"--sub", "05", "--task", "mb", "--run", "2"}, "sub-05/func/sub-05_task-mb_run-2"},
    {"first_run_of_a_new_participant_any_index", {"--sub", "02", "--task", "mb", "--run", "4"},
     "sub-02/func/sub-02_task-mb_run-4"},
    {"label_there_beside_a_near_one", {"--sub", "1", "--task", "mb"}, "sub-1/func/sub-1_task-mb"},
    {"zeros_inside_a_label_are_no_slip", {"--sub", "a10", "--task", "mb"}, "sub-a10/func/sub-a10_task-mb"},
    {"near_participant_allowed", {"--sub", "001", "--task", "mb", "--allow-new-label"}, "sub-001/func/sub-001_task-mb"},
    {"near_task_allowed", {"--sub", "01", "--task", "MB", "--allow-new-label"}, "sub-01/func/sub-01_task-MB"},
    {"gap_allowed", {"--sub", "01", "--task", "mb", "--run", "7", "--allow-new-label"}, "sub-01/func/sub-01_task-mb_run-7"},
};

void PrintTo(const accepted_label_case& c, std::ostream* out) { *out << c.name; }

class BidsLabelAccepted : public testing::TestWithParam<accepted_label_case> {};

TEST_P(BidsLabelAccepted, WritesTheRun) {
    const accepted_label_case& c = GetParam();
    scratch_dir work;
    const std::string ds = work / "ds";
    one_run_there(ds);
    fs::create_directories(ds + "/sub-1/anat");
    fs::create_directories(ds + "/sub-a1/anat");
    bids_check::put_file(ds + "/sub-05/func/sub-05_task-mb_run-1_events.tsv", "onset\tduration\n");
    bids_check::put_file(ds + "/sub-05/func/sub-05_task-mb_run-3_events.tsv", "onset\tduration\n");
    std::vector<std::string> args = {"--bids", "ds"};
    args.insert(args.end(), c.labels.begin(), c.labels.end());
    args.push_back("0");
    child_result r = run_vexdrift_in(work.path(), args, {{3, ESCKEY}});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string sidecar = read_file(ds + "/" + c.written + "_events.json");
    EXPECT_NE(sidecar.find("\"RunEnd\": \"escape\""), std::string::npos) << sidecar;
    bool allowed = std::find(c.labels.begin(), c.labels.end(), "--allow-new-label") != c.labels.end();
    EXPECT_EQ(sidecar.find("\"NewLabelAllowed\": ") != std::string::npos, allowed) << sidecar;
}

INSTANTIATE_TEST_SUITE_P(Table, BidsLabelAccepted, testing::ValuesIn(accepted_label_cases),
                         [](const testing::TestParamInfo<accepted_label_case>& i) { return std::string(i.param.name); });

// The sidecar gives the run's start on the wall clock, in the local time
// of the machine with its offset, so that its events can be matched with
// the scanner's series; the accessor gives the same text.
TEST(BidsSidecar, GivesTheWallClockStart) {
    scratch_dir work;
    const time_t before = time(nullptr);
    child_result r = run_vexdrift_in(work.path(), {"--bids", "ds", "--sub", "01", "--task", "mb", "0"}, {{2, ESCKEY}},
                                     [] {
                                         // Five and a half hours east of UTC, without the time zone files.
                                         setenv("TZ", "XST-05:30", 1);
                                         tzset();
                                     });
    const time_t after = time(nullptr);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json sidecar = nlohmann::json::parse(read_file(work / "ds/sub-01/func/sub-01_task-mb_events.json"));
    std::string start = sidecar["Run"].value("StartTime", "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(start, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{3}\+05:30)")))
        << start;
    tm local = {};
    local.tm_year = std::stoi(m[1]) - 1900;
    local.tm_mon = std::stoi(m[2]) - 1;
    local.tm_mday = std::stoi(m[3]);
    local.tm_hour = std::stoi(m[4]);
    local.tm_min = std::stoi(m[5]);
    local.tm_sec = std::stoi(m[6]);
    const time_t at = timegm(&local) - (5 * 3600 + 30 * 60);
    EXPECT_GE(at, before - 1) << start;
    EXPECT_LE(at, after + 1) << start;
    EXPECT_NE(sidecar["Run"].value("StartTimeClock", "").find("wall clock"), std::string::npos);
}

// The session checks the labels before its first run, the same way.
TEST(BidsLabels, AreCheckedWithoutARun) {
    scratch_dir work;
    const std::string ds = work / "ds";
    one_run_there(ds);
    bids_run_names names{ds + "/", "1", "", "mb", ""};
    EXPECT_NE(label_fault(names, false).find("has sub-01, which --sub 1 differs"), std::string::npos);
    EXPECT_EQ(label_fault(names, true), "");
    names.subject = "01";
    names.run = "3";
    EXPECT_EQ(label_fault(names, false), "");
    names.run = "4";
    EXPECT_NE(label_fault(names, false).find("the next free run is --run 3"), std::string::npos);
    EXPECT_EQ(label_fault({work / "missing", "01", "1", "mb", "9"}, false), "") << "a dataset still to be made";
}

// A dataset the start may not write into is refused before anything else
// (as root, the start runs as nobody, whom the permissions then bind).
TEST(BidsDataset, ThatCannotBeWrittenIsRefusedBeforeAnythingElse) {
    scratch_dir work;
    const std::string ds = work / "ds";
    fs::create_directory(ds);
    fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(ds, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    child_result r = run_child([&] {
        if (chdir(work.path().c_str()) != 0) _exit(98);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(97);
        dup2(1, 2);
        std::vector<std::string> args = {VEXDRIFT_PROGRAM, "--bids", ds, "--sub", "01", "--task", "mb", "0"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(96);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vexdrift: cannot write into the dataset " + ds + ": Permission denied\n");
    EXPECT_TRUE(fs::is_empty(ds));
    EXPECT_FALSE(fs::exists(work / movie_a));
}

// Ctrl-C at the prompt takes the run back as Escape does.
TEST(BidsDataset, InterruptedAtThePromptIsTakenBack) {
    scratch_dir work;
    const std::string ds = work / "ds";
    child_result r = run_vexdrift_in(work.path(), {"--bids", "ds", "--sub", "01", "--task", "mb", "0"}, {}, [] {
        headless_set_refresh({1.0 / 60});
        headless_set_console(-1);
        headless_script_action(0.5, [] { raise(SIGINT); });
        dup2(1, 2);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_NE(r.out.find("vexdrift: run ended (interrupted before the start)"), std::string::npos) << r.out;
    EXPECT_EQ(tree(ds), (std::set<std::string>{"/dataset_description.json", "/participants.tsv",
                                               "/stimuli/" + movie_a + ".nii", "/stimuli/" + movie_b + ".nii"}));
    EXPECT_EQ(read_file(ds + "/participants.tsv"), "participant_id\n");
}

// A start killed while it waits for its run in a way it cannot see (kill
// -9, a crash, the machine going down) leaves the run's files as they were
// made. The same command then replaces them; it is still refused while
// that start lives, or once a run has begun.
TEST(BidsDataset, KilledBeforeItsRunBeganIsReplacedByTheSameCommand) {
    const std::vector<std::string> args = {"--bids", "ds", "--sub", "01", "--task", "mb", "0"};
    const std::string events = "/sub-01/func/sub-01_task-mb_events.tsv";
    const std::string frames = "/sourcedata/sub-01/func/sub-01_task-mb_frames.tsv";
    struct left_case {
        const char* name;
        std::function<void(const std::string& ds)> then;  // after the killed start
        bool replaced;
        std::string refusal;  // else, the start of the line
    };
    int holder = -1;
    const std::string taken = "vexdrift: the dataset ds has this run already";
    const left_case cases[] = {
        {"as_it_was_made", nullptr, true, ""},
        // Its lock held: a start that lives (here the test holds it).
        {"start_still_there",
         [&](const std::string& ds) {
             holder = open((ds + events).c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
         },
         false,
         "vexdrift: in the dataset ds, this run is being recorded by process " + std::to_string(getpid()) +
             " (sub-01/func/sub-01_task-mb_events.tsv); the next free run is --run 2\n"},
        {"run_begun", [&](const std::string& ds) { write_file(ds + frames, read_file(ds + frames) + "0.016667\tswap\tA\t1\tn/a\tn/a\n"); },
         false, taken},
    };
    for (const left_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir work;
        const std::string ds = work / "ds";
        // Swaps of 60 Hz while the console stays silent; the interrupt
        // comes during the wait.
        child_result killed = run_vexdrift_in(work.path(), args, {}, [] {
            headless_set_refresh({1.0 / 60});
            headless_set_console(-1);
            headless_script_action(0.5, [] { raise(SIGKILL); });
        });
        ASSERT_FALSE(killed.exited);
        ASSERT_EQ(killed.signal, SIGKILL);
        ASSERT_EQ(read_file(ds + events), "onset\tduration\ttrial_type\tpass\tstim_file\n");
        if (c.then) c.then(ds);
        auto left = snapshot(ds);

        child_result again = run_vexdrift_in(work.path(), args, {{5, ESCKEY}}, [] { dup2(1, 2); });
        ASSERT_TRUE(again.exited);
        const std::string replaced = "vexdrift: the dataset ds held this run's files as a start left them that ended before "
                                     "its run began (sub-01/func/sub-01_task-mb_events.tsv); they are replaced\n";
        if (c.replaced) {
            EXPECT_EQ(again.status, 0) << again.out;
            EXPECT_NE(again.out.find(replaced), std::string::npos) << again.out;
            EXPECT_EQ(blocks(read_file(ds + events)), std::vector<std::string>{"A " + movie_a + ".nii"});
            EXPECT_EQ(read_file(ds + "/participants.tsv"), "participant_id\nsub-01\n");
        } else {
            EXPECT_EQ(again.status, 1) << again.out;
            EXPECT_NE(again.out.find(c.refusal), std::string::npos) << again.out;
            EXPECT_EQ(snapshot(ds), left);
        }
        if (holder >= 0) close(holder);
        holder = -1;
    }
}

struct unstarted_case {
    const char* name;
    std::function<void(const std::string& ds)> before;
    std::string participants;  // the table after the start
};

const unstarted_case unstarted_cases[] = {
    {"new_dataset", nullptr, "participant_id\n"},
    {"participant_with_an_earlier_run",
     [](const std::string& ds) {
         write_file(ds + "/participants.tsv", "participant_id\nsub-01\n");
         bids_check::put_file(ds + "/sub-01/func/sub-01_task-mb_run-1_events.tsv", "onset\tduration\n");
     },
     "participant_id\nsub-01\n"},
};

void PrintTo(const unstarted_case& c, std::ostream* out) { *out << c.name; }

class BidsUnstartedRun : public testing::TestWithParam<unstarted_case> {};

// A start that ends before its run starts (here the window's close button
// while it waits for the trigger) takes its run back: its files and folders
// go, and a participant row it added; the same command may be given again.
TEST_P(BidsUnstartedRun, IsTakenBack) {
    const unstarted_case& c = GetParam();
    scratch_dir work;
    const std::string ds = work / "ds";
    if (c.before) {
        fs::create_directory(ds);
        c.before(ds);
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        child_result r = run_child([&] {
            if (chdir(work.path().c_str()) != 0) _exit(98);
            reset_settings();
            srand(1);
            headless_set_console(-1);
            headless_script_close(0.5);
            std::vector<std::string> args = {"--trigger", "5", "--bids", "ds", "--sub", "01", "--task", "mb", "--run", "2", "0"};
            std::vector<char*> argv = program_arguments(args);
            run_vexdrift(static_cast<int>(argv.size()), argv.data());
        });
        ASSERT_TRUE(r.exited) << attempt;
        EXPECT_EQ(r.status, 0) << attempt << r.out;
        std::set<std::string> files = tree(ds);
        for (const std::string& file : files) EXPECT_EQ(file.find("run-2"), std::string::npos) << file;
        EXPECT_FALSE(fs::exists(ds + "/sourcedata")) << attempt;
        EXPECT_EQ(read_file(ds + "/participants.tsv"), c.participants) << attempt;
        EXPECT_TRUE(fs::exists(ds + "/stimuli/" + movie_a + ".nii")) << attempt;
        EXPECT_EQ(fs::exists(ds + "/sub-01"), c.before != nullptr) << attempt;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BidsUnstartedRun, testing::ValuesIn(unstarted_cases),
                         [](const testing::TestParamInfo<unstarted_case>& i) { return std::string(i.param.name); });

struct description_case {
    const char* name;
    std::string text;
    std::string completed;  // empty: refused, the text kept
};

const std::string deep = "{\"a\": " + std::string(300, '[') + std::string(300, ']') + "}";

const description_case description_cases[] = {
    {"one_line", "{\"Name\": \"x\", \"BIDSVersion\": \"1.8.0\"}\n",
     "{\"Name\": \"x\", \"BIDSVersion\": \"1.8.0\",\n  \"HEDVersion\": \"8.3.0\"}\n"},
    {"indented", "{\n  \"Name\": \"x\",\n  \"Authors\": [\"a\", \"b\"]\n}\n",
     "{\n  \"Name\": \"x\",\n  \"Authors\": [\"a\", \"b\"],\n  \"HEDVersion\": \"8.3.0\"\n}\n"},
    {"empty_object", " {} ", " {\"HEDVersion\": \"8.3.0\"} "},
    {"has_one", "{\"HEDVersion\": \"8.2.0\", \"Name\": \"x\"}", "{\"HEDVersion\": \"8.2.0\", \"Name\": \"x\"}"},
    {"has_a_list", "{\"Name\": \"x\", \"HEDVersion\": [\"8.2.0\", \"sc:score_1.0.0\"]}",
     "{\"Name\": \"x\", \"HEDVersion\": [\"8.2.0\", \"sc:score_1.0.0\"]}"},
    {"only_a_nested_one", "{\"GeneratedBy\": [{\"Name\": \"HEDVersion\", \"HEDVersion\": 1.5e0, \"x\": null}]}",
     "{\"GeneratedBy\": [{\"Name\": \"HEDVersion\", \"HEDVersion\": 1.5e0, \"x\": null}],\n  \"HEDVersion\": "
     "\"8.3.0\"}"},
    {"strings_with_brackets", "{\"Name\": \"a } \\\" {\", \"n\": [true, false]}",
     "{\"Name\": \"a } \\\" {\", \"n\": [true, false],\n  \"HEDVersion\": \"8.3.0\"}"},
    {"an_array", "[{\"Name\": \"x\"}]", ""},
    {"cut_short", "{\"Name\": \"x\",", ""},
    {"text_after_it", "{\"Name\": \"x\"} {}", ""},
    {"a_word_for_a_value", "{\"Name\": x}", ""},
    {"nested_too_deep", deep, ""},
    // As labs' editors and tools write them.
    {"name_written_as_an_escape", "{\"\\u0048EDVersion\": \"8.2.0\", \"Name\": \"x\"}",
     "{\"\\u0048EDVersion\": \"8.2.0\", \"Name\": \"x\"}"},
    {"byte_order_mark", "\xEF\xBB\xBF{\"Name\": \"x\"}\n", "\xEF\xBB\xBF{\"Name\": \"x\",\n  \"HEDVersion\": \"8.3.0\"}\n"},
    {"windows_lines", "{\r\n  \"Name\": \"x\"\r\n}\r\n", "{\r\n  \"Name\": \"x\",\r\n  \"HEDVersion\": \"8.3.0\"\r\n}\r\n"},
    {"escapes_in_values", "{\"Name\": \"\\u00e9tude \\ud83e\\udde0 \\\\ }\"}",
     "{\"Name\": \"\\u00e9tude \\ud83e\\udde0 \\\\ }\",\n  \"HEDVersion\": \"8.3.0\"}"},
    {"lone_surrogate", "{\"Name\": \"\\ud83e\"}", ""},
    {"bytes_that_are_not_utf8", "{\"Name\": \"\xff\"}", ""},
    {"nested_deep_but_within_bounds", "{\"a\": " + std::string(60, '[') + std::string(60, ']') + "}",
     "{\"a\": " + std::string(60, '[') + std::string(60, ']') + ",\n  \"HEDVersion\": \"8.3.0\"}"},
};

void PrintTo(const description_case& c, std::ostream* out) { *out << c.name; }

class BidsDescription : public testing::TestWithParam<description_case> {};

// HEDVersion is added as the last top-level member, everything else kept
// byte for byte; a description that already names one is kept whole, and
// one that is not a JSON object is refused and kept.
TEST_P(BidsDescription, GetsAHedVersionWhenItHasNone) {
    const description_case& c = GetParam();
    std::string fault;
    std::string got = with_hed_version(c.text, &fault);
    EXPECT_EQ(got, c.completed.empty() ? c.text : c.completed);
    EXPECT_EQ(fault, c.completed.empty() ? "is not a JSON object" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, BidsDescription, testing::ValuesIn(description_cases),
                         [](const testing::TestParamInfo<description_case>& i) { return std::string(i.param.name); });

struct participants_case {
    const char* name;
    std::string table;
    std::string with;     // after adding sub-01
    std::string without;  // after taking sub-01 out
    std::string fault;
};

const participants_case participants_cases[] = {
    {"empty", "", "participant_id\nsub-01\n", "", "has no participant_id column"},
    {"header_only", "participant_id\n", "participant_id\nsub-01\n", "participant_id\n", ""},
    {"there", "participant_id\nsub-02\nsub-01\nsub-03\n", "participant_id\nsub-02\nsub-01\nsub-03\n",
     "participant_id\nsub-02\nsub-03\n", ""},
    {"other_columns", "participant_id\tage\tsex\nsub-02\t30\tF\n", "participant_id\tage\tsex\nsub-02\t30\tF\nsub-01\tn/a\tn/a\n",
     "participant_id\tage\tsex\nsub-02\t30\tF\n", ""},
    {"id_not_first", "age\tparticipant_id\n30\tsub-02\n", "age\tparticipant_id\n30\tsub-02\nn/a\tsub-01\n",
     "age\tparticipant_id\n30\tsub-02\n", ""},
    {"no_final_newline", "participant_id\nsub-02", "participant_id\nsub-02\nsub-01\n", "participant_id\nsub-02", ""},
    {"windows_rows", "participant_id\r\nsub-01\r\n", "participant_id\r\nsub-01\r\n", "participant_id\r\n", ""},
    {"a_longer_label", "participant_id\nsub-011\n", "participant_id\nsub-011\nsub-01\n", "participant_id\nsub-011\n", ""},
    {"no_id_column", "subject\nsub-01\n", "subject\nsub-01\n", "subject\nsub-01\n", "has no participant_id column"},
    // As spreadsheets and editors save them: the mark, the line ends and
    // the blank lines are kept.
    {"byte_order_mark", "\xEF\xBB\xBFparticipant_id\tage\nsub-02\t30\n",
     "\xEF\xBB\xBFparticipant_id\tage\nsub-02\t30\nsub-01\tn/a\n", "\xEF\xBB\xBFparticipant_id\tage\nsub-02\t30\n", ""},
    {"byte_order_mark_and_there", "\xEF\xBB\xBFparticipant_id\nsub-01\n", "\xEF\xBB\xBFparticipant_id\nsub-01\n",
     "\xEF\xBB\xBFparticipant_id\n", ""},
    {"windows_rows_added", "participant_id\r\nsub-02\r\n", "participant_id\r\nsub-02\r\nsub-01\r\n",
     "participant_id\r\nsub-02\r\n", ""},
    {"windows_rows_no_final_newline", "participant_id\r\nsub-02", "participant_id\r\nsub-02\r\nsub-01\r\n",
     "participant_id\r\nsub-02", ""},
    {"blank_lines_at_the_end", "participant_id\nsub-02\n\n\n", "participant_id\nsub-02\nsub-01\n\n\n",
     "participant_id\nsub-02\n\n\n", ""},
    {"windows_blank_lines_at_the_end", "participant_id\r\nsub-02\r\n\r\n", "participant_id\r\nsub-02\r\nsub-01\r\n\r\n",
     "participant_id\r\nsub-02\r\n\r\n", ""},
    {"blank_line_inside", "participant_id\nsub-02\n\nsub-01\n", "participant_id\nsub-02\n\nsub-01\n",
     "participant_id\nsub-02\n\n", ""},
    {"header_and_blank_lines", "participant_id\n\n", "participant_id\nsub-01\n\n", "participant_id\n\n", ""},
};

void PrintTo(const participants_case& c, std::ostream* out) { *out << c.name; }

class BidsParticipants : public testing::TestWithParam<participants_case> {};

TEST_P(BidsParticipants, GetTheRunsParticipantOnce) {
    const participants_case& c = GetParam();
    std::string fault;
    EXPECT_EQ(with_participant(c.table, "sub-01", &fault), c.with);
    EXPECT_EQ(fault, c.table.empty() ? "" : c.fault);
    fault.clear();
    EXPECT_EQ(without_participant(c.table, "sub-01", &fault), c.without);
    EXPECT_EQ(fault, c.fault);
}

INSTANTIATE_TEST_SUITE_P(Table, BidsParticipants, testing::ValuesIn(participants_cases),
                         [](const testing::TestParamInfo<participants_case>& i) { return std::string(i.param.name); });

// The sidecar describes the levels of every run and those a feature
// declares; a dataset's sidecar annotates them with HED, --log's does not.
TEST(BidsSidecar, DescribesAndAnnotatesTheLevelsARunDeclares) {
    for (bool annotate : {false, true}) {
        scratch_dir dir;
        child_result r = run_child([&] {
            char program[] = "vexdrift", zero[] = "0";
            char* argv[] = {program, zero};
            run_log_settings settings;
            settings.annotate = annotate;
            log_trial_type("response");
            open_run_log(dir / "r", 2, argv, settings);
            log_stimuli(true, true);
            printf("%s", sidecar_text().c_str());
        });
        ASSERT_TRUE(r.returned);
        EXPECT_NE(r.out.find("\"Levels\": {\"A\": \"movie A: regions defined by motion\", \"B\": \"movie B: the control "
                             "movie\", \"pause\": \"nothing drawn; the last frame stays on screen\", \"completed\": "
                             "\"the run ended after its last block\", \"escape\": \"the run was ended with Escape\", "
                             "\"window closed\": \"the run was ended by closing the window\", \"response\": \"a "
                             "response key pressed by the participant\"}"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("\"response\": \"Agent-action, Participant-response, (Experiment-participant, (Press, "
                             "Keyboard-key))\"}") != std::string::npos,
                  annotate)
            << r.out;
        EXPECT_EQ(r.out.find("\"HED\"") != std::string::npos, annotate) << r.out;
        EXPECT_EQ(r.out.find("target"), std::string::npos) << r.out;
    }
}

// A console-started run writes no frame row until its first rows fill a
// batch; its start's own row says at once, on the disk, that it began. A
// kill a second into it leaves a run the same command refuses to replace.
TEST(BidsDataset, KilledJustAfterItsRunBeganIsKept) {
    struct start_case {
        const char* name;
        std::vector<std::string> extra;
        std::string start_row;
    };
    const start_case cases[] = {
        {"console", {}, "0.000000\tstart\tn/a\tn/a\tn/a\tn/a\n"},
        {"console_with_response_keys", {"--response-keys", "1"}, "0.000000\tstart\tn/a\tn/a\tn/a\tn/a\tconsole\tn/a\n"},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir work;
        const std::string ds = work / "ds";
        std::vector<std::string> args = {"--bids", "ds", "--sub", "01", "--task", "mb"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back("0");
        child_result killed = run_vexdrift_in(work.path(), args, {}, [] {
            headless_set_refresh({1.0 / 60});
            headless_script_action(1.0, [] { raise(SIGKILL); });
        });
        ASSERT_EQ(killed.signal, SIGKILL);
        std::string frames = read_file(ds + "/sourcedata/sub-01/func/sub-01_task-mb_frames.tsv");
        EXPECT_EQ(frames.substr(frames.find('\n') + 1), c.start_row);
        auto left = snapshot(ds);
        child_result again = run_vexdrift_in(work.path(), args, {{5, ESCKEY}}, [] { dup2(1, 2); });
        EXPECT_EQ(again.status, 1) << again.out;
        EXPECT_NE(again.out.find("vexdrift: the dataset ds has this run already (sourcedata/sub-01/func/"
                                 "sub-01_task-mb_frames.tsv); the next free run is --run 2\n"),
                  std::string::npos)
            << again.out;
        EXPECT_EQ(snapshot(ds), left);
    }
}

// What killed starts leave besides whole files: some of the run's files (a
// kill between them), an empty one (made by earlier versions before their
// first lines), the temporaries of files being written. Of a run that never
// began, the same command replaces them and removes the temporaries; a file
// that shows the run began, or any other, refuses it.
TEST(BidsDataset, PartsOfARunThatNeverBeganAreReplaced) {
    const std::string func = "/sub-01/func/sub-01_task-mb", source = "/sourcedata/sub-01/func/sub-01_task-mb";
    const std::string events_as_made = "onset\tduration\ttrial_type\tpass\tstim_file\n";
    const std::string frames_as_made = "onset\tevent\tmovie\tframe\tinterval\tmissed\n";
    const std::string incomplete = "{\"TaskName\": \"mb\", \"Run\": {\"RunEnd\": \"incomplete\"}}\n";
    struct left_case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path in the dataset, content
        bool replaced;
    };
    const left_case cases[] = {
        {"events_alone", {{func + "_events.tsv", events_as_made}}, true},
        {"frames_alone", {{source + "_frames.tsv", frames_as_made}}, true},
        {"events_and_frames", {{func + "_events.tsv", events_as_made}, {source + "_frames.tsv", frames_as_made}}, true},
        {"empty_events", {{func + "_events.tsv", ""}}, true},
        {"empty_sidecar_beside_events", {{func + "_events.tsv", events_as_made}, {func + "_events.json", ""}}, true},
        {"sidecar_alone", {{func + "_events.json", incomplete}}, true},
        {"with_temporaries",
         {{func + "_events.tsv", events_as_made},
          {"/sub-01/func/.sub-01_task-mb_events.json.aB3dE9.part", "{\"Run\""},
          {"/stimuli/." + movie_a + ".nii.Zx81Qa.part", std::string(1000, 'x')},
          {"/.participants.tsv.000000.part", ""}},
         true},
        {"sidecar_of_an_ended_run", {{func + "_events.json", "{\"Run\": {\"RunEnd\": \"completed\"}}\n"}}, false},
        {"sidecar_not_json", {{func + "_events.json", "{\"Run\": {\"RunEnd\": \"incomplete\"}"}}, false},
        {"frames_with_a_row", {{source + "_frames.tsv", frames_as_made + "0.000000\tstart\tn/a\tn/a\tn/a\tn/a\n"}}, false},
        {"events_of_another_program", {{func + "_events.tsv", "onset\tduration\n"}}, false},
    };
    for (const left_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir work;
        const std::string ds = work / "ds";
        for (const auto& [path, bytes] : c.files) bids_check::put_file(ds + path, bytes);
        auto left = snapshot(ds);
        child_result again =
            run_vexdrift_in(work.path(), {"--bids", "ds", "--sub", "01", "--task", "mb", "0"}, {{5, ESCKEY}}, [] { dup2(1, 2); });
        ASSERT_TRUE(again.exited);
        if (!c.replaced) {
            EXPECT_EQ(again.status, 1) << again.out;
            EXPECT_NE(again.out.find("vexdrift: the dataset ds has this run already"), std::string::npos) << again.out;
            EXPECT_EQ(snapshot(ds), left);
            continue;
        }
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_NE(again.out.find("ended before its run began (sub-01/func/sub-01_task-mb_events.tsv); they are replaced"),
                  std::string::npos)
            << again.out;
        EXPECT_EQ(blocks(read_file(ds + func + "_events.tsv")), std::vector<std::string>{"A " + movie_a + ".nii"});
        for (const auto& [path, bytes] : c.files)
            if (path.find(".part") != std::string::npos) {
                EXPECT_FALSE(fs::exists(ds + path)) << path;
                EXPECT_NE(again.out.find("vexdrift: removed ds" + path + ", left by a start that was stopped\n"),
                          std::string::npos)
                    << again.out;
            }
        for (const std::string& file : tree(ds)) EXPECT_EQ(file.find("/."), std::string::npos) << "left over: " << file;
    }
}

// Two starts of one run: while the first records it, the second is refused
// with the dataset's own reason, naming the first, and leaves nothing.
TEST(BidsDataset, SecondStartOfARunIsRefusedWhileTheFirstRecordsIt) {
    scratch_dir work;
    const std::string ds = work / "ds";
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    fflush(stdout);
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        close(ready[0]);
        close(release[1]);
        char program[] = "vexdrift", zero[] = "0";
        char* argv[] = {program, zero};
        open_bids_run({ds, "01", "", "mb", ""}, 2, argv, run_log_settings{});
        if (write(ready[1], "r", 1) != 1) _exit(94);
        char gone;
        if (read(release[0], &gone, 1) != 0) _exit(95);
        exit(0);  // taken back: it never began
    }
    close(ready[1]);
    close(release[0]);
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    auto during = snapshot(work.path());
    std::string err;
    child_result second =
        run_program({VEXDRIFT_PROGRAM, "--bids", "ds", "--sub", "01", "--task", "mb", "0"}, work.path(), "", &err);
    EXPECT_EQ(second.status, 1) << err;
    EXPECT_EQ(err, "vexdrift: in the dataset ds, this run is being recorded by process " + std::to_string(first) +
                       " (sub-01/func/sub-01_task-mb_events.tsv); the next free run is --run 2\n");
    EXPECT_EQ(snapshot(work.path()), during);
    close(release[1]);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The description it made stays, valid whatever runs the dataset holds.
    EXPECT_EQ(tree(ds), std::set<std::string>{"/dataset_description.json"});
}

// Starts of one run at the same instant: one records it; every other is
// refused with the dataset's reason, never a file's, and nothing of theirs
// is left.
TEST(BidsDataset, StartsOfOneRunAtTheSameTimeLeaveOneRun) {
    scratch_dir work;
    const std::string ds = work / "ds";
    constexpr int starts = 6;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < starts; k++) {
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            int err = open((work / ("err" + std::to_string(k))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(err, 2);
            char gone;
            if (read(gate[0], &gone, 1) != 0) _exit(95);
            char program[] = "vexdrift", zero[] = "0";
            char* argv[] = {program, zero};
            open_bids_run({ds, "01", "", "mb", ""}, 2, argv, run_log_settings{});
            log_run_start(0, false);
            log_run_end(1, run_end::completed);
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    int recorded = 0;
    for (int k = 0; k < starts; k++) {
        int status = 0;
        waitpid(children[k], &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        std::string err = read_file(work / ("err" + std::to_string(k)));
        if (WEXITSTATUS(status) == 0) {
            recorded++;
            EXPECT_EQ(err.find("vexdrift: cannot"), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 1);
        bool own_reason = err.rfind("vexdrift: the dataset " + ds + " has this run already (", 0) == 0 ||
                          err.rfind("vexdrift: in the dataset " + ds + ", this run is being recorded by ", 0) == 0;
        EXPECT_TRUE(own_reason) << err;
    }
    EXPECT_EQ(recorded, 1);
    EXPECT_EQ(tree(ds), (std::set<std::string>{"/dataset_description.json", "/sub-01/func/sub-01_task-mb_events.tsv",
                                               "/sub-01/func/sub-01_task-mb_events.json",
                                               "/sourcedata/sub-01/func/sub-01_task-mb_frames.tsv"}));
}

// A stimulus's name taken by something that is not a file: the run is
// refused, and the line says so and why.
TEST(BidsDataset, StimulusNameHeldByAPipeOrFolderRefusesTheRun) {
    struct held_case {
        const char* name;
        std::function<void(const std::string& path)> make;
    };
    const held_case cases[] = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
        {"folder", [](const std::string& path) { fs::create_directory(path); }},
    };
    for (const held_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir work;
        const std::string ds = work / "ds";
        const std::string held = ds + "/stimuli/" + movie_a + ".nii";
        fs::create_directories(ds + "/stimuli");
        c.make(held);
        std::string err;
        child_result r =
            run_program({VEXDRIFT_PROGRAM, "--bids", ds, "--sub", "01", "--task", "mb", "0"}, work.path(), "", &err);
        EXPECT_EQ(r.status, 1) << err;
        EXPECT_EQ(err, "vexdrift: " + held + " cannot be compared with the movie shown (not a regular file); it is left "
                       "as it is, and the run is not started (move it away, or write the run into another dataset)\n");
        EXPECT_EQ(fs::symlink_status(held).type(), c.name == std::string("fifo") ? fs::file_type::fifo : fs::file_type::directory);
        // The description of the new dataset stays, as after any start.
        std::set<std::string> left = {"/dataset_description.json"};
        if (c.name == std::string("fifo")) left.insert("/stimuli/" + movie_a + ".nii");
        EXPECT_EQ(tree(ds), left);
        EXPECT_FALSE(fs::exists(ds + "/sub-01"));
    }
}

// The shared files as links, as a dataset kept with git-annex or DataLad
// holds them: the run writes through a link, the link staying a link and
// its target where it is; a link into git-annex's store is left alone with
// the reason.
TEST(BidsDataset, SharedFilesThatAreLinks) {
    struct link_case {
        const char* name;
        std::string store;  // where the targets are, in the work folder
        bool written;
    };
    const link_case cases[] = {
        {"to_the_labs_files", "lab", true},
        {"into_git_annex", "ds/.git/annex/objects/Xk/7q/MD5E-s40--0123", false},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir work;
        const std::string ds = work / "ds", store = work / c.store;
        fs::create_directories(ds);
        fs::create_directories(store);
        const std::string description = "{\"Name\": \"lab\", \"BIDSVersion\": \"1.9.0\"}\n",
                          table = "participant_id\nsub-07\n";
        write_file(store + "/dataset_description.json", description);
        write_file(store + "/participants.tsv", table);
        for (const char* name : {"dataset_description.json", "participants.tsv"})
            fs::create_symlink(store + "/" + name, ds + "/" + name);
        child_result r =
            run_vexdrift_in(work.path(), {"--bids", "ds", "--sub", "01", "--task", "mb", "0"}, {{5, ESCKEY}}, [] { dup2(1, 2); });
        EXPECT_EQ(r.status, 0) << r.out;
        for (const char* name : {"dataset_description.json", "participants.tsv"}) {
            EXPECT_TRUE(fs::is_symlink(ds + "/" + name)) << name;
            EXPECT_EQ(fs::read_symlink(ds + "/" + name), store + "/" + name) << name;
            if (!c.written) {
                EXPECT_NE(r.out.find("vexdrift: ds/" + std::string(name) + " is a link into git-annex's store (" + store +
                                     "/" + name + "), which a run does not change; it is left as it is"),
                          std::string::npos)
                    << r.out;
            }
        }
        EXPECT_EQ(read_file(store + "/dataset_description.json"),
                  c.written ? "{\"Name\": \"lab\", \"BIDSVersion\": \"1.9.0\",\n  \"HEDVersion\": \"8.3.0\"}\n" : description);
        EXPECT_EQ(read_file(store + "/participants.tsv"), c.written ? table + "sub-01\n" : table);
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(store)) left.insert(e.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{"dataset_description.json", "participants.tsv"}));
    }
}

// A run set up by a site file alone says in its sidecar which file, by its
// checksum, and where each setting came from; a dataset keeps one copy of
// each content under code/vexdrift/, which leaves the validator's verdict
// as it was. A run with no file has a sidecar as before.
TEST(BidsDataset, RunsFromASiteFileRecordItAndKeepItsCopy) {
    const std::string site = "# the scanner room\nmirror = \"h\"\nscreen-size = \"40x30\"\ndistance = 120\n";
    struct site_case {
        const char* name;
        bool with_file;
        std::vector<std::string> args;
        std::string sidecar;  // from the work folder
    };
    const site_case cases[] = {
        {"logged run", true, {"--log", "run", "0"}, "run_events.json"},
        {"dataset run", true, {"--bids", "ds", "--sub", "01", "--task", "mb", "0"}, "ds/sub-01/func/sub-01_task-mb_events.json"},
        {"dataset run without a file", false, {"--bids", "ds", "--sub", "01", "--task", "mb", "0"},
         "ds/sub-01/func/sub-01_task-mb_events.json"},
    };
    std::vector<bids_check::issue> verdicts[2];
    for (const site_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir work;
        const std::string etc = work / "etc", sys = etc + "/vexdrift/vexdrift.toml";
        if (c.with_file) {
            fs::create_directories(etc + "/vexdrift");
            write_file(sys, site);
        }
        // The system's and the user's files of the test's own, never the machine's.
        auto own_files = [&] {
            setenv("VEXDRIFT_SYSCONFDIR", etc.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (work / "xdg").c_str(), 1);
            setenv("HOME", (work / "home").c_str(), 1);
        };
        child_result r = run_vexdrift_in(work.path(), c.args, {{40, ESCKEY}}, own_files);
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.status, 0) << r.out;

        nlohmann::json run = nlohmann::json::parse(read_file(work / c.sidecar))["Run"];
        bool bids = c.args[0] == "--bids";
        if (!c.with_file) {
            EXPECT_FALSE(run.contains("ConfigurationFiles")) << run.dump();
            EXPECT_FALSE(run.contains("SettingOrigins")) << run.dump();
        } else {
            EXPECT_EQ(run["ConfigurationFiles"], nlohmann::json::parse("[{\"Path\": \"" + sys + "\", \"SHA256\": \"" +
                                                                        text_sha256(site) + "\"}]"));
            nlohmann::json origins = {{"mirror", sys + ":2"}, {"screen-size", sys + ":3"}, {"distance", sys + ":4"}};
            if (bids) {
                for (const char* name : {"bids", "sub", "task"}) origins[name] = "command line";
            } else {
                origins["log"] = "command line";
            }
            EXPECT_EQ(run["SettingOrigins"], origins);
        }
        if (!bids) continue;

        // The copy, whole, and no other file of it; a second run from the
        // same file finds it there and leaves it.
        const std::string ds = work / "ds", copy = "/code/vexdrift/vexdrift-" + text_sha256(site) + ".toml";
        std::set<std::string> kept;
        for (const std::string& file : tree(ds))
            if (file.compare(0, 6, "/code/") == 0) kept.insert(file);
        EXPECT_EQ(kept, c.with_file ? std::set<std::string>{copy} : std::set<std::string>());
        if (c.with_file) {
            EXPECT_EQ(read_file(ds + copy), site);
            struct stat before, after;
            ASSERT_EQ(stat((ds + copy).c_str(), &before), 0);
            child_result second = run_vexdrift_in(work.path(), {"--bids", "ds", "--sub", "02", "--task", "mb", "0"},
                                                  {{40, ESCKEY}}, own_files);
            ASSERT_EQ(second.status, 0) << second.out;
            ASSERT_EQ(stat((ds + copy).c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the copy was written again";
            fs::remove_all(ds + "/sub-02");
            std::string participants = read_file(ds + "/participants.tsv");
            write_file(ds + "/participants.tsv", participants.substr(0, participants.find("sub-02")));
        }
        bids_check::add_bold(ds + "/sub-01/func", "sub-01_task-mb", "mb", 40);
        std::string report;
        std::vector<bids_check::issue>& issues = verdicts[c.with_file ? 1 : 0];
        issues = bids_check::validate(ds, &report);
        EXPECT_EQ(keys(issues, "errors"), std::set<std::string>()) << report;
    }
    // The kept copy changes nothing the validator says.
    EXPECT_EQ(keys(verdicts[1], "warnings"), keys(verdicts[0], "warnings"));
}

}  // namespace
