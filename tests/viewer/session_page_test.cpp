// The session page of vexdrift-inspect --timing DIR/sub-LABEL: a small
// dataset made by hand (two runs, one of them ended with Escape and
// repeated, and a skipped attempt in the session record), the page's row
// per attempt with its settings, figures, warnings and links to the runs'
// timing pages; the same without a record; and the records it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "browser.h"
#include "child.h"

namespace {

namespace fs = std::filesystem;

child_result inspect(const std::vector<std::string>& args, const std::string& cwd, std::string* err) {
    std::vector<std::string> argv{INSPECT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, "", err);
}

void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, text);
}

const std::string frames =
    "onset\tevent\tmovie\tframe\tinterval\tmissed\n"
    "0.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\n"
    "0.016700\tswap\tA\t1\tn/a\tn/a\n"
    "0.033400\tswap\tA\t2\t0.016700\t0\n"
    "0.050100\tswap\tA\t3\t0.016700\t0\n"
    "0.066800\tswap\tB\t0\t0.016700\t0\n";
const std::string events = "onset\tduration\ttrial_type\tpass\tstim_file\n0.017\t0.050\tA\t1\ta.nii\n0.067\t0.017\tB\t1\tb.nii\n";

std::string sidecar(const char* end, int experiment, const char* mirror, int seed, const char* extra = "") {
    return std::string(R"({"Run": {"StimulusParameters": {"Experiment": )") + std::to_string(experiment) +
           R"(}, "Mirror": ")" + mirror + R"(", "GammaTable": {"Source": "room2.lut", "SHA256": "ab"}, )" +
           R"("VisualAngle": {"ApertureDiameterDegrees": 10.5}, "FixationTask": {"Seed": )" + std::to_string(seed) +
           R"(, "Scores": {"A": {"Targets": 4, "Hits": 2}, "B": {"Targets": 4, "Hits": 4}}}, )" + extra +
           R"("StartTime": "2026-12-13T18:40:02.123+00:00", "RunEnd": ")" + end + R"("}})";
}

// Two runs of sub-01: run 1 ended with Escape, run 2 completed.
void two_runs(const std::string& ds) {
    const std::string func = ds + "/sub-01/func/", source = ds + "/sourcedata/sub-01/func/";
    for (int run = 1; run <= 2; run++) {
        std::string stem = "sub-01_task-motion_run-" + std::to_string(run);
        put(func + stem + "_events.tsv", events);
        put(func + stem + "_events.json", run == 1 ? sidecar("escape", 0, "left-right", 42)
                                                   : sidecar("completed", 1, "none", 43, R"("Rehearsal": "no scanner", )"));
        put(source + stem + "_frames.tsv", frames);
    }
}

const std::string record_header =
    "planned_run\trun_index\tfiles\tstart_time\tended\tduration\ttriggers\tmeasured_tr\tmissed_pulses\t"
    "doubled_pulses\tmissed_refreshes\tresponses\thits\twarnings\tnote\n";
const std::string record = record_header +
    "rings\t1\tsub-01/func/sub-01_task-motion_run-1_events.tsv\t2026-12-13T18:40:02.123+00:00\tescape\t61.200\t"
    "33\t2.0000\t0\t0\t0\t6\tA 2/4 B 4/4\thit rate A 0.50 from 4 targets\trepeated\n"
    "rings\t2\tsub-01/func/sub-01_task-motion_run-2_events.tsv\t2026-12-13T18:46:10.500+00:00\tcompleted\t300.017\t"
    "154\t2.0000\t1\t0\t2\t8\tA 4/4 B 4/4\tn/a\tn/a\n"
    "wedges\tn/a\tn/a\tn/a\tskipped\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\n";

// The session page from the record: a row per attempt in its order, the
// figures of the record, the settings of each run's sidecar, the warning
// and the early end in colour, and a timing page for each run written.
TEST(SessionPage, ListsEveryAttemptWithItsSettingsFiguresAndTimingPage) {
    scratch_dir dir;
    const std::string ds = dir / "study";
    two_runs(ds);
    put(ds + "/sourcedata/sub-01/sub-01_task-motion_session.tsv", record);
    std::string err;
    child_result r = inspect({"--timing", ds + "/sub-01", "--out", dir / "pages"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    EXPECT_NE(r.out.find("Session page: " + std::string(dir / "pages") + "/sub-01_session.html"), std::string::npos) << r.out;
    const std::string page = read_file(dir / "pages/sub-01_session.html");
    for (const char* text : {
             "3 run attempts: 1 completed, 1 ended otherwise, 1 with warnings.",
             // Run 1: the record's figures, its sidecar's settings, its warning
             // and early end marked, greyed as repeated.
             "<tr class=\"repeated\"><td>rings</td><td>1</td><td>2026-12-13T18:40:02.123+00:00</td>"
             "<td class=\"bad\">escape</td><td>61.200</td><td>0</td><td>left-right</td><td>room2.lut</td>"
             "<td>10.50</td><td>42</td><td>33</td><td>2.0000</td><td>0 / 0</td><td>0</td><td>6</td>"
             "<td>A 2/4 B 4/4</td><td class=\"warn\">hit rate A 0.50 from 4 targets</td><td>repeated</td>"
             "<td><a href=\"sub-01_task-motion_run-1_timing.html\">timing page</a></td></tr>",
             "<tr><td>rings</td><td>2</td><td>2026-12-13T18:46:10.500+00:00</td><td>completed</td>"
             "<td>300.017</td><td>1</td><td>none</td><td>room2.lut</td><td>10.50</td><td>43</td><td>154</td>",
             "<td>A 4/4 B 4/4</td><td>none</td><td>n/a</td><td><a href=\"sub-01_task-motion_run-2_timing.html\">",
             // The skipped attempt wrote nothing.
             "<tr><td>wedges</td><td>n/a</td><td>n/a</td><td>skipped</td>",
             "<td>none: no run written</td>",
         })
        EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
    for (int run = 1; run <= 2; run++)
        EXPECT_TRUE(fs::exists(dir / ("pages/sub-01_task-motion_run-" + std::to_string(run) + "_timing.html"))) << run;

    if (!browser_present()) return;
    browser_result b = open_in_browser(dir / "pages/sub-01_session.html");
    ASSERT_EQ(b.status, 0);
    EXPECT_TRUE(b.console.empty()) << b.console.front();
    EXPECT_NE(b.dom.find("<td class=\"warn\">hit rate A 0.50 from 4 targets</td>"), std::string::npos) << b.dom;
    EXPECT_EQ(attribute(b.dom, "data-images"), "0 of 0");
}

// Without a session record the page lists the runs of the folder's func/,
// in the order of their indices, with what their sidecars say; the session
// record named itself gives the same page as its participant's folder.
TEST(SessionPage, WithoutARecordListsTheRunsThere) {
    scratch_dir dir;
    const std::string ds = dir / "study";
    two_runs(ds);
    // run-10 after run-2, not between run-1 and run-2.
    put(ds + "/sub-01/func/sub-01_task-motion_run-10_events.tsv", events);
    // Run 2's log was cut short: its timing page's warning is the row's.
    put(ds + "/sourcedata/sub-01/func/sub-01_task-motion_run-2_frames.tsv", frames + "0.083500\tswa");
    std::string err;
    child_result r = inspect({"--timing", ds + "/sub-01/", "--out", dir / "pages"}, dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    const std::string page = read_file(dir / "pages/sub-01_session.html");
    size_t first = page.find("<td>sub-01_task-motion_run-1</td>"), second = page.find("<td>sub-01_task-motion_run-2</td>"),
           tenth = page.find("<td>sub-01_task-motion_run-10</td>");
    ASSERT_NE(tenth, std::string::npos) << page;
    EXPECT_LT(first, second);
    EXPECT_LT(second, tenth);
    EXPECT_NE(page.find("No session record under sourcedata/"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"bad\">ended with Escape</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>A 2/4 B 4/4</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>rehearsal</td>"), std::string::npos) << "run 2's sidecar says it was one";
    EXPECT_NE(page.find("<td class=\"bad\">not recorded</td>"), std::string::npos) << "run 10 has no sidecar";
    EXPECT_NE(page.find("<td>none: no frame log</td>"), std::string::npos) << "run 10 has none";
    EXPECT_NE(page.find("<td class=\"warn\">the file ends in an unfinished line (the run was cut short?); it is "
                        "left out</td><td>rehearsal</td>"),
              std::string::npos)
        << page;

    put(ds + "/sourcedata/sub-01/sub-01_task-motion_session.tsv", record);
    r = inspect({"--timing", ds + "/sourcedata/sub-01/sub-01_task-motion_session.tsv", "--out", dir / "by_record"},
                dir.path(), &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    EXPECT_NE(read_file(dir / "by_record/sub-01_session.html").find("<td>wedges</td>"), std::string::npos);
}

// A record the page cannot trust stops it, naming the file and why.
TEST(SessionPage, RefusesARecordItCannotRead) {
    struct record_case {
        const char* name;
        std::string text;
        std::string said;
    };
    const record_case cases[] = {
        {"column_missing", "planned_run\trun_index\n", "sub-01_task-motion_session.tsv:1: the session record has no files column"},
        {"row_cut_short", record_header + "rings\t1\n", "sub-01_task-motion_session.tsv:2: 2 fields where the header has 15"},
        {"file_outside_the_dataset",
         record_header + "rings\t1\t../elsewhere_events.tsv\tn/a\tcompleted\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\n",
         "sub-01_task-motion_session.tsv:2: the files column names ../elsewhere_events.tsv, outside the dataset"},
        {"empty", "", "sub-01_task-motion_session.tsv: empty; a session record starts with its header line"},
    };
    for (const record_case& c : cases) {
        scratch_dir dir;
        const std::string ds = dir / "study";
        put(ds + "/sourcedata/sub-01/sub-01_task-motion_session.tsv", c.text);
        fs::create_directories(ds + "/sub-01/func");
        std::string err;
        child_result r = inspect({"--timing", ds + "/sub-01", "--out", dir / "pages"}, dir.path(), &err);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(err.find(c.said), std::string::npos) << c.name << ": " << err;
        EXPECT_FALSE(fs::exists(dir / "pages/sub-01_session.html")) << c.name;
    }
}

}  // namespace
