// A session of runs: the order table, the plan and the record's format, and
// whole sessions on the headless backend with the simulated scanner,
// stopped at moments of a table and resumed, and driven by the operator's
// keys through a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bids_check.h"
#include "child.h"
#include "gl.h"
#include "headless.h"
#include "run/session/session_order.h"
#include "run/session/session_plan.h"
#include "run/session/session_record.h"
#include "run/start/start.h"
#include "settings.h"
#include "start_up.h"

namespace {

// ---- the order table ----

TEST(SessionOrder, WilliamsSquaresPlaceEachRunOnceAtEveryPositionAndBalanceWhoFollowsWhom) {
    for (int n = 1; n <= 7; n++) {
        std::vector<std::vector<int>> rows = williams_rows(n);
        ASSERT_EQ(rows.size(), static_cast<size_t>(n % 2 == 0 ? n : 2 * n)) << n;
        // Each square of n rows (the odd count's second square mirrored).
        for (size_t square = 0; square < rows.size() / static_cast<size_t>(n); square++)
            for (int position = 0; position < n; position++) {
                std::set<int> seen;
                for (int r = 0; r < n; r++) seen.insert(rows[square * n + r][static_cast<size_t>(position)]);
                EXPECT_EQ(seen.size(), static_cast<size_t>(n)) << "n " << n << " position " << position;
            }
        std::map<std::pair<int, int>, int> follows;
        for (const std::vector<int>& row : rows) {
            EXPECT_EQ(std::set<int>(row.begin(), row.end()).size(), static_cast<size_t>(n)) << "a row is a permutation";
            for (size_t k = 1; k < row.size(); k++) follows[{row[k - 1], row[k]}]++;
        }
        if (n > 1) {
            EXPECT_EQ(follows.size(), static_cast<size_t>(n * (n - 1))) << n;
            for (const auto& [pair, times] : follows) EXPECT_EQ(times, follows.begin()->second) << n;
        }
    }
}

TEST(SessionOrder, ParticipantsOneToEightGetRowsThatTogetherBalanceFourRuns) {
    const std::vector<std::string> plan = {"rings", "pinwheels", "checks", "contrast"};
    std::map<std::pair<int, std::string>, int> at_position;
    std::set<std::vector<std::string>> distinct_orders;
    for (int participant = 1; participant <= 8; participant++) {
        order_choice c = choose_order(plan, order_kind::balanced_latin, {}, participant, "participant");
        ASSERT_TRUE(c.fault.empty());
        ASSERT_EQ(c.runs.size(), plan.size());
        distinct_orders.insert(c.runs);
        for (size_t k = 0; k < c.runs.size(); k++) at_position[{static_cast<int>(k), c.runs[k]}]++;
        // Rows repeat after the square: participant 5 runs as participant 1.
        if (participant > 4) {
            EXPECT_EQ(c.runs, choose_order(plan, order_kind::balanced_latin, {}, participant - 4, "").runs);
        }
    }
    EXPECT_EQ(distinct_orders.size(), 4u);
    for (const auto& [key, times] : at_position) EXPECT_EQ(times, 2) << key.second << " at " << key.first;
}

TEST(SessionOrder, FixedListedAndRepeatedRuns) {
    struct order_case {
        const char* what;
        std::vector<std::string> plan;
        order_kind kind;
        std::vector<std::vector<std::string>> listed;
        int row;
        std::vector<std::string> expected;
        bool fault;
    };
    const std::vector<order_case> cases = {
        {"fixed keeps the plan", {"b", "a", "b"}, order_kind::fixed, {}, 3, {"b", "a", "b"}, false},
        {"listed, row 1", {"a", "b"}, order_kind::listed, {{"a", "b"}, {"b", "a"}}, 1, {"a", "b"}, false},
        {"listed, row 2", {"a", "b"}, order_kind::listed, {{"a", "b"}, {"b", "a"}}, 2, {"b", "a"}, false},
        {"listed, row 3 wraps", {"a", "b"}, order_kind::listed, {{"a", "b"}, {"b", "a"}}, 3, {"a", "b"}, false},
        {"listed names an unknown run", {"a", "b"}, order_kind::listed, {{"a", "c"}}, 1, {}, true},
        // Williams rows over two runs: a b, then b a.
        {"latin row 1", {"a", "b"}, order_kind::balanced_latin, {}, 1, {"a", "b"}, false},
        {"latin row 2", {"a", "b"}, order_kind::balanced_latin, {}, 2, {"b", "a"}, false},
        // A run listed twice keeps both: the row's order repeated.
        {"a repeated run, row 2", {"a", "b", "a"}, order_kind::balanced_latin, {}, 2, {"b", "a", "a"}, false},
        {"two of each, row 2", {"a", "b", "a", "b"}, order_kind::balanced_latin, {}, 2, {"b", "a", "b", "a"}, false},
    };
    for (const order_case& c : cases) {
        order_choice got = choose_order(c.plan, c.kind, c.listed, c.row, "test");
        EXPECT_EQ(!got.fault.empty(), c.fault) << c.what << ": " << got.fault;
        if (!c.fault) {
            EXPECT_EQ(got.runs, c.expected) << c.what;
            EXPECT_FALSE(got.reason.empty()) << c.what;
        }
    }
}

// ---- the plan ----

const char* good_plan = R"(task = "motion"
order = "balanced-latin"
[options]
simulate-scanner = 1
[[runs]]
name = "rings"
arguments = ["mova", "movb"]
[[runs]]
name = "pinwheels"
arguments = ["movc", "movd"]
options = { seed = 7 }
)";

TEST(SessionPlan, ReadsRunsWithTheirOptionsOverThePlans) {
    session_plan plan;
    ASSERT_EQ(parse_session_plan("plan.toml", good_plan, plan), "");
    EXPECT_EQ(plan.task, "motion");
    EXPECT_EQ(plan.order, order_kind::balanced_latin);
    ASSERT_EQ(plan.runs.size(), 2u);
    EXPECT_EQ(plan.runs[1].arguments, (std::vector<std::string>{"movc", "movd"}));
    std::vector<std::string> names;
    for (const setting_origin& s : plan.runs[1].settings) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"--simulate-scanner", "--seed"}));
    EXPECT_EQ(plan.runs[1].settings[1].origin, "plan.toml:11");
    EXPECT_EQ(plan.sha256.size(), 64u);
}

TEST(SessionPlan, RefusesWhatIsNoPlanNamingTheLine) {
    struct plan_case {
        const char* what;
        std::string text;
        const char* fault;  // a part of the fault
    };
    const std::string run = "[[runs]]\nname = \"a\"\narguments = [0, 6]\n";
    const std::vector<plan_case> cases = {
        {"no task", run, "names its task"},
        {"a task that is no label", "task = \"mo-tion\"\n" + run, "names its task"},
        {"an unknown key", "task = \"motion\"\ncolour = 1\n" + run, "plan.toml:2: unknown key \"colour\""},
        {"an unknown order", "task = \"motion\"\norder = \"random\"\n" + run, "plan.toml:2: order is"},
        {"no runs", "task = \"motion\"\n", "lists no runs"},
        {"an unknown option", "task = \"motion\"\n[options]\nfullscren = true\n" + run, "plan.toml:3: unknown option"},
        {"an option's bad value", "task = \"motion\"\n[options]\nsimulate-scanner = -1\n" + run, "plan.toml:3:"},
        {"the dataset in the plan", "task = \"motion\"\n[options]\nsub = \"01\"\n" + run, "is the session's"},
        {"a run without arguments", "task = \"motion\"\n[[runs]]\nname = \"a\"\n", "has no arguments"},
        {"a run's unknown key", "task = \"motion\"\n" + run + "speed = 2\n", "unknown key \"speed\" of a run"},
        {"one name, two runs", "task = \"motion\"\n" + run + "[[runs]]\nname = \"a\"\narguments = [1, 6]\n",
         "listed before with other arguments"},
        {"a TOML fault", "task = \"motion\n", "plan.toml:1:"},
    };
    for (const plan_case& c : cases) {
        session_plan plan;
        std::string fault = parse_session_plan("plan.toml", c.text, plan);
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
    }
}

// ---- the record ----

TEST(SessionRecord, RoundTripsAndCountsOnlyCompletedUnrepeatedRunsAsDone) {
    std::vector<session_row> rows(4);
    rows[0]["planned_run"] = "rings", rows[0]["ended"] = "completed", rows[0]["note"] = "repeated";
    rows[1]["planned_run"] = "rings", rows[1]["ended"] = "completed";
    rows[2]["planned_run"] = "pinwheels", rows[2]["ended"] = "escape";
    rows[3]["planned_run"] = "pinwheels", rows[3]["ended"] = "stopped", rows[3]["warnings"] = "a\tb";
    std::string text = session_record_text(rows);
    std::vector<session_row> back;
    std::string fault;
    ASSERT_TRUE(parse_session_record(text, back, &fault)) << fault;
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[3]["warnings"], "a b") << "a tab in a field would break the table";
    std::vector<bool> done;
    for (const session_row& r : back) done.push_back(session_row_done(r));
    EXPECT_EQ(done, (std::vector<bool>{false, true, false, false}));
    EXPECT_FALSE(parse_session_record("planned_run\tended\n", back, &fault));
    EXPECT_FALSE(parse_session_record(text + "x\ty\n", back, &fault));
}

// ---- whole sessions ----

// The program in a child process on the headless backend: standard input
// from a pipe (or a pseudo-terminal) the test writes into as it goes,
// standard output and error into files the test reads.
struct session_process {
    pid_t pid = -1;
    int input = -1;
    std::string err_path, out_path;

    // At virtual time event_at (when >= 0) the signal is raised, or with
    // signal 0 Escape is pressed in the window.
    session_process(const std::string& dir, std::vector<std::string> args, bool terminal = false,
                    double event_at = -1, int signal = SIGKILL) {
        static int starts = 0;
        starts++;
        err_path = dir + "/err" + std::to_string(starts) + ".txt";
        out_path = dir + "/out" + std::to_string(starts) + ".txt";
        int reader = -1;
        if (terminal) {
            if (openpty(&input, &reader, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "no pseudo-terminal";
        } else {
            int ends[2];
            if (pipe(ends) != 0) ADD_FAILURE() << "no pipe";
            reader = ends[0];
            input = ends[1];
        }
        write_file(out_path, "");
        write_file(err_path, "");
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            if (terminal) setsid();
            dup2(reader, 0);
            if (terminal) ioctl(0, TIOCSCTTY, 0);
            close(input);
            int out = open(out_path.c_str(), O_WRONLY | O_APPEND);
            int err = open(err_path.c_str(), O_WRONLY | O_APPEND);
            dup2(out, 1);
            dup2(err, 2);
            if (chdir(dir.c_str()) != 0) _exit(98);
            setenv("HOME", dir.c_str(), 1);
            setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
            reset_settings();
            srand(1);
            headless_reset();
            if (event_at >= 0 && signal != 0) headless_script_action(event_at, [signal] { raise(signal); });
            if (event_at >= 0 && signal == 0) headless_script_event(event_at, ESCKEY, 1);
            std::vector<char*> argv = program_arguments(args);
            run_vexdrift(static_cast<int>(argv.size()), argv.data());
            _exit(97);
        }
        close(reader);
    }
    ~session_process() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (input >= 0) close(input);
    }
    std::string err() const { return read_file(err_path); }
    void type(const std::string& text) const { EXPECT_EQ(write(input, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // Waits until standard error holds `text` `times` times; false after a minute.
    bool wait_for(const std::string& text, int times = 1) const {
        for (int k = 0; k < 6000; k++) {
            std::string e = err();
            int found = 0;
            for (size_t at = e.find(text); at != std::string::npos; at = e.find(text, at + 1)) found++;
            if (found >= times) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                const_cast<session_process*>(this)->pid = -1;
                e = err();
                found = 0;
                for (size_t at = e.find(text); at != std::string::npos; at = e.find(text, at + 1)) found++;
                return found >= times;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // How the process ended: its status, or 128 + the signal.
    int end() {
        if (pid < 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void kill_now() {
        kill(pid, SIGKILL);
        end();
    }
};

// A dataset with movies of its own (no synthesis), a plan of four runs of
// two kinds, and the command that runs it.
struct session_fixture {
    scratch_dir dir;
    std::string bids = dir / "bids";
    // rings from small hand-made datasets; wedges too, or from parameters,
    // made by the session's preparation (a full-size movie, slower to show).
    explicit session_fixture(const std::string& order = "balanced-latin", bool synthesised = false) {
        for (const char* name : {"mova", "movb", "movc", "movd"}) make_dataset(dir / name, 16, 16, 8, name[3] == 'a' ? 40 : 90);
        const std::string wedges = synthesised ? "[1, 4]" : "[\"movc\", \"movd\"]";
        write_file(dir / "plan.toml", std::string("task = \"motion\"\norder = \"") + order +
                                          "\"\n[options]\nsimulate-scanner = 2\n"
                                          "[[runs]]\nname = \"rings\"\narguments = [\"mova\", \"movb\"]\n"
                                          "[[runs]]\nname = \"wedges\"\narguments = " + wedges + "\n"
                                          "[[runs]]\nname = \"rings\"\narguments = [\"mova\", \"movb\"]\n"
                                          "[[runs]]\nname = \"wedges\"\narguments = " + wedges + "\n");
    }
    std::vector<std::string> command(const std::string& sub = "01") const {
        return {"--no-config", "--quiet-status", "--session", dir / "plan.toml", "--bids", bids, "--sub", sub};
    }
    std::string record(const std::string& sub = "01") const {
        std::string path = bids + "/sourcedata/sub-" + sub + "/sub-" + sub + "_task-motion_session.tsv";
        return std::filesystem::exists(path) ? read_file(path) : std::string();
    }
    std::vector<session_row> rows(const std::string& sub = "01") const {
        std::vector<session_row> r;
        std::string fault;
        EXPECT_TRUE(parse_session_record(record(sub), r, &fault)) << fault;
        return r;
    }
};

// The planned runs of the record's rows, with how each ended and its index.
std::vector<std::string> attempts(const std::vector<session_row>& rows) {
    std::vector<std::string> a;
    for (const session_row& r : rows) a.push_back(r["planned_run"] + " " + r["ended"] + " " + r["run_index"] + (r["note"] == "repeated" ? " repeated" : ""));
    return a;
}

TEST(Session, FourRunsInTheParticipantsOrderIntoTheDataset) {
    session_fixture f("balanced-latin", true);
    session_process p(f.dir.path(), f.command());
    // Each run: a line starts the simulated scanner; each prompt: Enter.
    p.type("1\n\n1\n\n1\n\n1\n\n");
    EXPECT_EQ(p.end(), 0) << p.err();
    std::string err = p.err();
    EXPECT_NE(err.find("session: order rings, wedges, rings, wedges: row 1 of 2 of the balanced Latin square"), std::string::npos) << err;
    EXPECT_NE(err.find("will be participant 1 in participants.tsv"), std::string::npos) << err;
    EXPECT_EQ(attempts(f.rows()), (std::vector<std::string>{"rings completed 1", "wedges completed 2", "rings completed 3",
                                                            "wedges completed 4"}));
    for (const session_row& r : f.rows()) {
        EXPECT_TRUE(std::filesystem::exists(f.bids + "/" + r["files"])) << r["files"];
        // Each run showed its own movies, not the run's before.
        std::string events = read_file(f.bids + "/" + r["files"]);
        const char* shown = r["planned_run"] == "rings" ? "\tmova.nii" : "\tstima-1-4-0-1.00-0-0.nii";
        const char* other = r["planned_run"] == "rings" ? "\tstima-1-4-0-1.00-0-0.nii" : "\tmova.nii";
        EXPECT_NE(events.find(shown), std::string::npos) << r["files"] << events.substr(0, 400);
        EXPECT_EQ(events.find(other), std::string::npos) << r["files"];
        EXPECT_EQ(r["note"], "rehearsal");
        EXPECT_EQ(r["duration"].substr(0, 3), "300") << r["duration"];
        EXPECT_EQ(r["measured_tr"], "2.0000");
        EXPECT_EQ(r["start_time"].size(), std::string("2026-12-13T18:40:02.123+00:00").size()) << r["start_time"];
    }
    std::string sidecar = read_file(f.bids + "/sourcedata/sub-01/sub-01_task-motion_session.json");
    EXPECT_NE(sidecar.find("\"Order\": [\n    \"rings\",\n    \"wedges\""), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("\"PlanSHA256\""), std::string::npos);
    // The plan is kept in the dataset once, by its content.
    int copies = 0;
    for (const auto& e : std::filesystem::directory_iterator(f.bids + "/code/vexdrift"))
        copies += read_file(e.path()) == read_file(f.dir / "plan.toml");
    EXPECT_EQ(copies, 1);

    // The dataset as analysts check it: no error, and no warning about the
    // files the session wrote (its record is under sourcedata/).
    for (const session_row& r : f.rows()) {
        std::string stem = r["files"].substr(r["files"].rfind('/') + 1);
        stem = stem.substr(0, stem.size() - std::string("_events.tsv").size());
        bids_check::add_bold(f.bids + "/sub-01/func", stem, "motion", 300);
    }
    std::string report;
    std::vector<bids_check::issue> issues = bids_check::validate(f.bids, &report);
    EXPECT_EQ(bids_check::keys(issues, "errors"), std::set<std::string>()) << report;
    for (const bids_check::issue& i : issues)
        for (const std::string& file : i.files)
            EXPECT_TRUE(file.find("_bold") != std::string::npos || file == "/README" || file.empty()) << i.key << " names " << file;

    // The movies made for the session are those a fresh --prepare makes:
    // nothing before them drew from the noise's generator.
    scratch_dir fresh;
    std::string said;
    child_result made = run_program({VEXDRIFT_PROGRAM, "--no-config", "--prepare", "1", "4"}, fresh.path(), "", &said);
    ASSERT_EQ(made.status, 0) << said;
    for (const char* entry : {"stima-1-4-0-1.00-0-0", "stimb-1-4-0-1.00-0-0"})
        for (const char* frame : {"data0", "data31"})
            EXPECT_EQ(read_file(f.dir / entry + "/" + frame), read_file(fresh / entry + "/" + frame)) << entry << frame;

    // The second participant gets the second row (stopped once it says so);
    // the same command again finds the first one's session done.
    session_process second(f.dir.path(), f.command("02"));
    EXPECT_TRUE(second.wait_for("order wedges, rings, wedges, rings: row 2 of 2")) << second.err();
    EXPECT_NE(second.err().find("sub-02 will be participant 2"), std::string::npos) << second.err();
    second.kill_now();
    session_process again(f.dir.path(), f.command());
    EXPECT_EQ(again.end(), 0);
    EXPECT_NE(again.err().find("every run of the plan is done"), std::string::npos) << again.err();
}

TEST(Session, RefusedBeforeAnythingIsShown) {
    session_fixture f;
    struct refusal_case {
        const char* what;
        std::vector<std::string> args;
        const char* said;
    };
    const std::string plan = f.dir / "plan.toml";
    const std::vector<refusal_case> cases = {
        {"no dataset", {"--session", plan, "--sub", "01"}, "--session needs the dataset and the participant"},
        {"no participant", {"--session", plan, "--bids", f.bids}, "--session needs the dataset and the participant"},
        {"positional arguments", {"--session", plan, "--bids", f.bids, "--sub", "01", "0", "6"}, "from the plan"},
        {"a run index", {"--session", plan, "--bids", f.bids, "--sub", "01", "--run", "2"}, "--run is not for a session"},
        {"--order-row alone", {"--order-row", "2", "0"}, "--order-row chooses a session's order"},
        {"a missing plan", {"--session", f.dir / "none.toml", "--bids", f.bids, "--sub", "01"}, "cannot be read"},
    };
    for (const refusal_case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--no-config");
        session_process p(f.dir.path(), args);
        EXPECT_EQ(p.end(), 2) << c.what;
        EXPECT_NE(p.err().find(c.said), std::string::npos) << c.what << ": " << p.err();
        EXPECT_FALSE(std::filesystem::exists(f.bids)) << c.what;
    }
    // A movie that cannot be prepared refuses the session before any run.
    std::filesystem::remove_all(f.dir / "movb");
    session_process p(f.dir.path(), f.command());
    EXPECT_EQ(p.end(), 1);
    EXPECT_NE(p.err().find("the movies of the run rings are not ready"), std::string::npos) << p.err();
    EXPECT_FALSE(std::filesystem::exists(f.bids + "/sub-01/func"));
}

// Stopped at a moment of the table, then resumed by the same command to
// the end: no run lost, none doubled, the early ends marked.
TEST(Session, StoppedAtAnyMomentAndResumed) {
    struct stop_case {
        const char* what;
        std::string input;    // typed before the stop
        std::string stop_at;  // killed once standard error shows this (and `times` of it)
        int times;
        double event_at;      // or, when >= 0, at this virtual time (headless) of the second run:
        int signal;           // this signal raised, or with 0 Escape pressed in the window
        int status;           // how the stopped start ended
        std::vector<std::string> first_rows;  // the record after the stop, before resuming
        bool synthesised;     // wedges made by the preparation (which takes a moment)
        bool files_kept;      // the second row's run keeps its files
    };
    const int killed = 128 + SIGKILL;
    const std::vector<stop_case> cases = {
        {"while preparing", "", "preparing the movies of wedges", 1, -1, 0, killed, {}, true, false},
        {"between runs", "1\n", "session: next: wedges", 1, -1, 0, killed, {"rings completed 1"}, false, false},
        {"in the second run's trigger wait", "1\n\n", "rehearsal: a number", 2, -1, 0, killed,
         {"rings completed 1", "wedges stopped n/a"}, false, false},
        {"mid-run, killed", "1\n\n1\n", "", 0, 450, SIGKILL, killed, {"rings completed 1", "wedges stopped 2"}, false, true},
        {"mid-run, Ctrl-C", "1\n\n1\n", "", 0, 450, SIGINT, 128 + SIGINT,
         {"rings completed 1", "wedges interrupted 2"}, false, true},
        // Escape ends the run, not the session: the operator then quits.
        {"mid-run, Escape", "1\n\n1\nq\n", "", 0, 450, 0, 0, {"rings completed 1", "wedges escape 2"}, false, true},
    };
    for (const stop_case& c : cases) {
        session_fixture f("fixed", c.synthesised);
        {
            session_process p(f.dir.path(), f.command(), false, c.event_at, c.signal);
            p.type(c.input);
            if (c.event_at < 0) {
                ASSERT_TRUE(p.wait_for(c.stop_at, c.times)) << c.what << ": " << p.err();
                p.kill_now();
            } else {
                EXPECT_EQ(p.end(), c.status) << c.what << p.err();
            }
        }
        session_process resumed(f.dir.path(), f.command());
        resumed.type("1\n\n1\n\n1\n\n1\n\n");
        EXPECT_EQ(resumed.end(), 0) << c.what << ": " << resumed.err();
        std::vector<session_row> rows = f.rows();
        // The rows of the stopped start as the resumed one leaves them: a
        // row left running is stopped.
        std::vector<std::string> first = attempts(rows);
        first.resize(std::min(first.size(), c.first_rows.size()));
        EXPECT_EQ(first, c.first_rows) << c.what;
        std::map<std::string, int> done;
        std::set<std::string> indices;
        for (const session_row& r : rows) {
            if (session_row_done(r)) done[r["planned_run"]]++;
            if (r["run_index"] != "n/a") {
                EXPECT_TRUE(indices.insert(r["run_index"]).second) << c.what << ": index twice";
            }
            EXPECT_NE(r["ended"], "running") << c.what;
        }
        EXPECT_EQ(done["rings"], 2) << c.what;
        EXPECT_EQ(done["wedges"], 2) << c.what;
        if (!c.first_rows.empty()) {
            EXPECT_NE(resumed.err().find("resumed: done rings; left wedges, rings, wedges"), std::string::npos)
                << c.what << ": " << resumed.err();
        }
        // A run ended early keeps its files; one stopped before its start has none.
        if (c.files_kept) {
            EXPECT_TRUE(std::filesystem::exists(f.bids + "/" + rows[1]["files"])) << c.what;
        }
        // Every index from 1 up is taken, none left out.
        for (size_t k = 1; k <= indices.size(); k++) EXPECT_EQ(indices.count(std::to_string(k)), 1u) << c.what;
    }
}

TEST(Session, ASecondStartOfTheSameSessionIsRefusedWhileTheFirstRuns) {
    session_fixture f("fixed");
    session_process first(f.dir.path(), f.command());
    ASSERT_TRUE(first.wait_for("rehearsal: a number")) << first.err();
    session_process second(f.dir.path(), f.command());
    EXPECT_EQ(second.end(), 1);
    EXPECT_NE(second.err().find("this session is running in another start"), std::string::npos) << second.err();
    // Another participant's session is another lock.
    session_process other(f.dir.path(), f.command("02"));
    EXPECT_TRUE(other.wait_for("rehearsal: a number")) << other.err();
    EXPECT_EQ(attempts(f.rows()), (std::vector<std::string>{"rings running 1"}));
}

TEST(Session, OperatorKeysRepeatSkipAndQuitThroughATerminal) {
    session_fixture f("fixed");
    session_process p(f.dir.path(), f.command(), true);
    p.type("1\n");
    ASSERT_TRUE(p.wait_for("session: next: wedges")) << p.err();
    p.type("r");  // rings again
    ASSERT_TRUE(p.wait_for("rehearsal: a number", 2)) << p.err();
    p.type("1\n");
    ASSERT_TRUE(p.wait_for("session: next: wedges", 2)) << p.err();
    p.type("x");  // nothing
    ASSERT_TRUE(p.wait_for("means nothing here")) << p.err();
    p.type("s");  // wedges skipped; rings next
    ASSERT_TRUE(p.wait_for("session: next: rings")) << p.err();
    p.type("q");
    EXPECT_EQ(p.end(), 0) << p.err();
    EXPECT_EQ(attempts(f.rows()), (std::vector<std::string>{"rings completed 1 repeated", "rings completed 2",
                                                            "wedges skipped n/a"}));
}

}  // namespace
