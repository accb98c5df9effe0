// Markers for the lab's other recorders: the bytes a run writes to a
// pseudo-terminal standing for the trigger box, each matched to the frame
// log's row of what it marks; a port that goes away or cannot take a byte;
// and the ports and code tables refused before the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child.h"
#include "gl.h"
#include "headless.h"
#include "run/options/options.h"
#include "run/record/markers.h"
#include "scanner_run.h"

namespace {

using namespace scanner_test;

// A frame row: onset, event, movie, frame, interval, missed, source, value.
struct frame_row {
    double onset;
    std::vector<std::string> f;
};

std::vector<frame_row> frame_rows(const std::string& frames) {
    std::vector<frame_row> rows;
    std::vector<std::string> lines = lines_of(frames);
    for (size_t k = 1; k < lines.size(); k++) {
        std::vector<std::string> f;
        size_t from = 0;
        for (size_t tab; (tab = lines[k].find('\t', from)) != std::string::npos; from = tab + 1)
            f.push_back(lines[k].substr(from, tab - from));
        f.push_back(lines[k].substr(from));
        rows.push_back({std::stod(f[0]), f});
    }
    return rows;
}

// Onsets of the events file's rows of one trial_type, in seconds.
std::vector<double> event_onsets(const std::string& events, const std::string& trial_type) {
    std::vector<double> onsets;
    for (const std::string& line : lines_of(events)) {
        size_t first = line.find('\t'), second = line.find('\t', first + 1), third = line.find('\t', second + 1);
        if (first != std::string::npos && line.substr(second + 1, third - second - 1) == trial_type)
            onsets.push_back(std::stod(line));
    }
    return onsets;
}

// The terminal the program writes its markers to, and the test's side.
struct terminal_pair {
    int test_side = -1, port_side = -1;
    std::string port;
    terminal_pair() {
        if (openpty(&test_side, &port_side, nullptr, nullptr, nullptr) != 0) abort();
        port = ttyname(port_side);
        fcntl(test_side, F_SETFL, fcntl(test_side, F_GETFL) | O_NONBLOCK);
    }
    ~terminal_pair() {
        close(test_side);
        close(port_side);
    }
    // What the program wrote, as it came.
    std::string received() const {
        std::string bytes;
        char buffer[4096];
        for (ssize_t n; (n = read(test_side, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
        return bytes;
    }
};

constexpr double within = 0.002;  // seconds between a swap and its marker's row

// A whole run: the console's number, two button presses, a pause, the
// fixation task, until the run completes; three codes changed.
scanner_run marked_run(const std::string& port) {
    scanner_run c{"markers", exact(), {{10.2, key_device('1'), 1}, {40.0, F2KEY, 1}, {42.5, F1KEY, 1}, {75.3, key_device('1'), 1}}};
    c.options.response_keys = "1";
    c.options.fixation_task = true;
    c.options.seed = 7;
    c.options.quiet_status = true;
    c.refresh = {1.0 / 60};
    if ((!port.empty() && !read_marker_port(port, c.options.markers).empty()) ||
        !read_marker_codes("a=10,b=20,end=255", c.options.markers).empty())
        abort();
    c.prepare = [] {
        if (!open_marker_port(options.markers).empty()) _exit(93);
    };
    return c;
}

TEST(Markers, EachByteFollowsTheSwapThatShowsItsEvent) {
    terminal_pair terminal;
    scratch_dir dir;
    run_files r = run(marked_run(terminal.port), dir);
    ASSERT_TRUE(r.child.exited) << r.err;
    ASSERT_EQ(r.child.status, 0) << r.err;
    const std::string bytes = terminal.received();
    std::vector<frame_row> rows = frame_rows(r.frames);
    std::string logged;
    std::map<int, int> counted;
    // Each marker row, against the row of what it marks.
    const frame_row* last_swap = nullptr;
    const frame_row* swap_before_last = nullptr;
    const frame_row* last_other = nullptr;
    std::vector<double> targets = event_onsets(r.events, "target"), pauses = event_onsets(r.events, "pause");
    for (const frame_row& row : rows) {
        if (row.f[1] != "marker") {
            if (row.f[1] == "swap") {
                swap_before_last = last_swap;
                last_swap = &row;
            }
            last_other = &row;
            continue;
        }
        ASSERT_EQ(row.f[6], "marker");
        int code = std::stoi(row.f[7]);
        logged += static_cast<char>(code);
        counted[code]++;
        ASSERT_NE(last_other, nullptr);
        switch (code) {
        case 1:  // the run's start, by the console's number
            EXPECT_EQ(last_other->f[1], "start");
            EXPECT_NEAR(row.onset, last_other->onset, within);
            break;
        case 10:
        case 20:  // a block's first frame
            ASSERT_NE(last_swap, nullptr);
            EXPECT_EQ(last_swap->f[2], code == 10 ? "A" : "B") << row.onset;
            EXPECT_TRUE(swap_before_last == nullptr || swap_before_last->f[2] != last_swap->f[2]) << row.onset;
            EXPECT_NEAR(row.onset, last_swap->onset, within);
            break;
        case 5:  // the first frame after the pause: a swap without an interval
            ASSERT_NE(last_swap, nullptr);
            EXPECT_EQ(last_swap->f[4], "n/a");
            EXPECT_NEAR(row.onset, last_swap->onset, within);
            EXPECT_NEAR(row.onset, 42.5, 0.02);
            break;
        case 6: {  // a target's first frame, which the events file gives
            EXPECT_NEAR(row.onset, last_swap->onset, within);
            bool listed = false;
            for (double onset : targets) listed |= std::fabs(onset - row.onset) <= within;
            EXPECT_TRUE(listed) << row.onset;
            break;
        }
        case 4:
            ASSERT_EQ(pauses.size(), 1u);
            EXPECT_NEAR(row.onset, pauses[0], within);
            break;
        case 7:
            EXPECT_EQ(last_other->f[1], "response");
            EXPECT_NEAR(row.onset, last_other->onset, within);
            break;
        case 255:
            EXPECT_EQ(&row, &rows.back());
            break;
        default: ADD_FAILURE() << "code " << code << " at " << row.onset;
        }
    }
    // The bytes on the wire are the rows', in their order; none lost.
    EXPECT_EQ(bytes, logged);
    EXPECT_EQ(counted[1], 1);
    EXPECT_EQ(counted[10], 5);
    EXPECT_EQ(counted[20], 5);
    EXPECT_EQ(counted[4], 1);
    EXPECT_EQ(counted[5], 1);
    EXPECT_EQ(counted[7], 2);
    EXPECT_EQ(counted[255], 1);
    EXPECT_FALSE(targets.empty());
    EXPECT_EQ(counted[6], static_cast<int>(targets.size()));
    EXPECT_EQ(logged.front(), '\x01');
    const std::string sent = std::to_string(bytes.size());
    EXPECT_NE(r.sidecar.find("\"Markers\": {\"Port\": \"" + terminal.port +
                             "\", \"Baud\": 115200, \"Codes\": {\"start\": 1, \"a\": 10, \"b\": 20, \"pause\": 4, "
                             "\"resume\": 5, \"target\": 6, \"response\": 7, \"end\": 255}, \"Sent\": " +
                             sent + ", \"Lost\": 0}"),
              std::string::npos)
        << r.sidecar;
    EXPECT_NE(r.err.find("vexdrift: markers: " + sent + " sent, 0 lost (" + terminal.port + ")\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.sidecar.find("\"RunEnd\": \"completed\""), std::string::npos);
}

// The trigger box unplugged at 35 s: said once, the markers after it
// counted lost, the run completes.
TEST(Markers, APortThatGoesAwayIsSaidOnceAndTheRunGoesOn) {
    scratch_dir dir;
    scanner_run c = marked_run("");
    c.options.fixation_task = false;
    c.prepare = [] {
        int test_side = -1, port_side = -1;
        if (openpty(&test_side, &port_side, nullptr, nullptr, nullptr) != 0) _exit(93);
        if (!read_marker_port(ttyname(port_side), options.markers).empty()) _exit(92);
        if (!open_marker_port(options.markers).empty()) _exit(91);
        close(port_side);
        headless_script_action(35.0, [test_side] { close(test_side); });
    };
    run_files r = run(c, dir);
    ASSERT_TRUE(r.child.exited) << r.err;
    ASSERT_EQ(r.child.status, 0) << r.err;
    int said = 0;
    for (const std::string& line : lines_of(r.err)) said += line.find("went away") != std::string::npos;
    EXPECT_EQ(said, 1) << r.err;
    EXPECT_NE(r.err.find(" went away (Input/output error): no more markers are sent, the run goes on\n"), std::string::npos)
        << r.err;
    int rows = 0;
    for (const frame_row& row : frame_rows(r.frames))
        if (row.f[1] == "marker") {
            rows++;
            EXPECT_LT(row.onset, 35.0);
        }
    EXPECT_GT(rows, 3);
    // The first byte after 35 s is the pause's: the port is found gone then.
    EXPECT_NE(r.sidecar.find("\"Sent\": " + std::to_string(rows) + ", \"Lost\": "), std::string::npos) << r.sidecar;
    size_t pause = r.events.find("\tpause\t");
    ASSERT_NE(pause, std::string::npos);
    std::string pause_onset = r.events.substr(r.events.rfind('\n', pause) + 1);
    pause_onset = pause_onset.substr(0, pause_onset.find('\t'));
    EXPECT_NE(r.sidecar.find("\"PortLost\": {\"Onset\": " + pause_onset + ", \"Reason\": \"Input/output error\"}"),
              std::string::npos)
        << r.sidecar;
    EXPECT_NE(r.sidecar.find("\"RunEnd\": \"completed\""), std::string::npos);
}

// A box that takes nothing (its buffer full): each marker is said and
// counted lost, none waited for, no row written; the run completes.
TEST(Markers, AByteThePortCannotTakeIsCountedLostNotWaitedFor) {
    scratch_dir dir;
    scanner_run c = marked_run("");
    c.options.fixation_task = false;
    c.prepare = [] {
        int test_side = -1, port_side = -1;
        if (openpty(&test_side, &port_side, nullptr, nullptr, nullptr) != 0) _exit(93);
        if (!read_marker_port(ttyname(port_side), options.markers).empty()) _exit(92);
        if (!open_marker_port(options.markers).empty()) _exit(91);
        // Filled from another descriptor of the port, never read. The
        // kernel moves what was written on to the other side a moment
        // later, making room again: fill until a pause leaves none.
        int filler = open(ttyname(port_side), O_WRONLY | O_NONBLOCK | O_NOCTTY);
        const std::string block(1024, 'x');
        for (int quiet = 0; quiet < 3;) {
            long taken = 0;
            for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;) taken += n;
            while (write(filler, "x", 1) > 0) taken++;
            quiet = taken == 0 ? quiet + 1 : 0;
            usleep(20000);
        }
    };
    run_files r = run(c, dir);
    ASSERT_TRUE(r.child.exited) << r.err;
    ASSERT_EQ(r.child.status, 0) << r.err;
    // start, 5 A, 5 B, pause, resume, 2 responses, end.
    constexpr int events = 16;
    int warned = 0;
    for (const std::string& line : lines_of(r.err)) warned += line.find("vexdrift: warning: marker ") == 0;
    EXPECT_EQ(warned, events) << r.err;
    EXPECT_NE(r.err.find("vexdrift: warning: marker a (10) lost: "), std::string::npos) << r.err;
    EXPECT_EQ(r.frames.find("\tmarker\t"), std::string::npos);
    EXPECT_NE(r.sidecar.find("\"Sent\": 0, \"Lost\": " + std::to_string(events) + "}"), std::string::npos) << r.sidecar;
    EXPECT_NE(r.sidecar.find("\"RunEnd\": \"completed\""), std::string::npos);
}

// --help lists the code table: each event's name, its default code and
// what it marks, one line each.
TEST(Markers, HelpListsTheDefaultCodes) {
    std::string err;
    scratch_dir dir;
    child_result r = run_program({VEXDRIFT_PROGRAM, "--help"}, dir.path(), "", &err);
    ASSERT_EQ(r.status, 0) << err;
    for (const marker_entry& e : marker_table) {
        char line[160];
        snprintf(line, sizeof line, "\n%*s%-8s %3d  %s\n", 25, "", e.name, e.code, e.meaning);
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
}

// Refused before the run starts: the program's status, the line that
// names the fault, and no log made.
struct refusal_case {
    const char* name;
    std::vector<std::string> args;  // DIR for the scratch directory
    int status;
    std::string line;
};

const refusal_case refusal_cases[] = {
    {"not_a_terminal", {"--marker-serial", "DIR/port"}, 1,
     "vexdrift: --marker-serial DIR/port: not a terminal; give a serial port such as /dev/ttyUSB0"},
    {"no_such_port", {"--marker-serial", "DIR/ttyUSB9:9600"}, 1,
     "vexdrift: --marker-serial DIR/ttyUSB9: No such file or directory"},
    {"baud_unknown", {"--marker-serial", "/dev/ttyUSB0:12345"}, 2,
     "vexdrift: --marker-serial /dev/ttyUSB0:12345: no serial port speed of 12345 baud"},
    {"code_0", {"--marker-serial", "DIR/port", "--marker-codes", "a=0"}, 2,
     "vexdrift: --marker-codes a: a code is 1 to 255, not \"0\""},
    {"code_256", {"--marker-serial", "DIR/port", "--marker-codes", "start=3,b=256"}, 2,
     "vexdrift: --marker-codes b: a code is 1 to 255, not \"256\""},
    {"code_not_a_number", {"--marker-serial", "DIR/port", "--marker-codes", "end=-1"}, 2,
     "vexdrift: --marker-codes end: a code is 1 to 255, not \"-1\""},
    {"unknown_name", {"--marker-serial", "DIR/port", "--marker-codes", "a=1,blink=9"}, 2,
     "vexdrift: --marker-codes: no event \"blink\" in the table (start, a, b, pause, resume, target, response, end)"},
    {"no_pair", {"--marker-serial", "DIR/port", "--marker-codes", "a"}, 2,
     "vexdrift: --marker-codes wants NAME=CODE pairs such as a=10,b=20, not \"a\""},
    {"codes_without_port", {"--marker-codes", "a=9"}, 2,
     "vexdrift: --marker-codes sets the bytes --marker-serial sends: give the port"},
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class MarkerRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(MarkerRefusal, ComesBeforeTheRunAndMakesNothing) {
    const refusal_case& c = GetParam();
    scratch_dir dir;
    write_file(dir / "port", "");
    std::vector<std::string> argv = {VEXDRIFT_PROGRAM};
    for (const std::string& a : c.args) {
        std::string arg = a;
        if (arg.rfind("DIR/", 0) == 0) arg = dir.path() + arg.substr(3);
        argv.push_back(arg);
    }
    for (const char* a : {"--log", "run", "0"}) argv.push_back(a);
    std::string err;
    child_result r = run_program(argv, dir.path(), "", &err);
    EXPECT_EQ(r.status, c.status) << err;
    std::string line = c.line;
    for (size_t at; (at = line.find("DIR/")) != std::string::npos;) line.replace(at, 3, dir.path());
    EXPECT_EQ(lines_of(err).empty() ? "" : lines_of(err)[0], line);
    // No banner, no log: the scratch directory holds the test's file alone.
    EXPECT_EQ(r.out.find("Type a number"), std::string::npos);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.path().filename() != "port";
    EXPECT_EQ(files, 0);
}

INSTANTIATE_TEST_SUITE_P(PortsAndCodes, MarkerRefusal, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

}  // namespace
