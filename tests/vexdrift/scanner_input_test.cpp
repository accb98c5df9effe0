// The scanner room's inputs on the headless backend, whose virtual clock
// the test's devices stamp their records by: evdev records through a FIFO,
// serial bytes through a pseudo-terminal, the simulated scanner, the audit
// of the pulses, and the devices refused before the banner.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "evdev_records.h"
#include "gl.h"
#include "headless.h"
#include "run/inputs/input_sources.h"
#include "run/options/options.h"
#include "scanner_run.h"
#include "start_up.h"

namespace {

using namespace scanner_test;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// The rows of the frame file that are not swaps.
std::vector<std::string> event_rows(const std::string& frames) {
    std::vector<std::string> rows;
    for (const std::string& row : lines_of(frames))
        if (row.find("\tswap\t") == std::string::npos && row.rfind("onset\t", 0) != 0) rows.push_back(row);
    return rows;
}

// Every row of the frame file has the columns of its header, and the
// onsets never go back (the timing page refuses a file whose do).
void expect_rows_in_order(const std::string& frames) {
    std::vector<std::string> rows = lines_of(frames);
    ASSERT_FALSE(rows.empty());
    size_t columns = std::count(rows[0].begin(), rows[0].end(), '\t');
    double previous = -1e9;
    for (size_t k = 1; k < rows.size(); k++) {
        EXPECT_EQ(static_cast<size_t>(std::count(rows[k].begin(), rows[k].end(), '\t')), columns) << rows[k];
        double onset = std::stod(rows[k]);
        EXPECT_GE(onset, previous) << "row " << k << ": " << rows[k];
        previous = onset;
    }
}

// Lines of standard error that must be there, in their order.
void expect_said(const std::string& err, const std::vector<std::string>& lines) {
    std::vector<std::string> said = lines_of(err);
    size_t at = 0;
    for (const std::string& line : lines) {
        while (at < said.size() && said[at] != line) at++;
        EXPECT_LT(at, said.size()) << "missing: " << line << "\nin:\n" << err;
    }
}

constexpr const char* block_header = "onset\tduration\ttrial_type\tpass\tstim_file\n";
constexpr const char* response_header = "onset\tduration\ttrial_type\tpass\tstim_file\tvalue\tresponse_time\n";
constexpr const char* a_file = "stima-0-6-0-1.00-0-0/descriptor";

run_options trigger_box() {
    run_options o;
    o.trigger_keys = "5";
    o.skip = 1;
    o.response_keys = "12";
    return o;
}

// Two volumes start the run at 2 s (the first a dummy); a button press
// before the start, one during the run stamped before the frame that
// follows it, and a third volume.
std::vector<chunk> box_presses() {
    return {{1.0, evdev_press(1.0, KEY_5)},
            {1.5, evdev_press(1.5, KEY_2)},
            {2.0, evdev_press(2.0, KEY_5)},
            {2.5, evdev_press(2.4567, KEY_1)},
            {3.0, evdev_press(3.0, KEY_5)}};
}

std::vector<chunk> with(std::vector<chunk> chunks, const std::vector<chunk>& more) {
    chunks.insert(chunks.end(), more.begin(), more.end());
    return chunks;
}

// The presses with what a keyboard sends besides: releases and repeats.
std::vector<chunk> with_releases_and_repeats() {
    std::vector<chunk> chunks;
    for (chunk c : box_presses()) {
        unsigned short code;
        memcpy(&code, c.bytes.data() + sizeof(input_event) + offsetof(input_event, code), sizeof code);
        c.bytes += evdev_repeat(c.at, code) + evdev_repeat(c.at, code) + evdev_release(c.at, code);
        chunks.push_back(c);
    }
    // A 5 held down from before the start: its repeats are no volumes.
    return with(chunks, {{2.2, evdev_repeat(2.2, KEY_5) + evdev_repeat(2.25, KEY_5)}});
}

// Keys a box may type that the map leaves out, and a letter of the map
// that is neither a trigger nor a button here.
std::vector<chunk> with_other_keys() {
    return with(box_presses(), {{1.2, evdev_press(1.2, KEY_ENTER) + evdev_press(1.2, KEY_LEFTSHIFT) + evdev_press(1.25, KEY_F5)},
                                {2.2, evdev_press(2.2, KEY_KP5) + evdev_press(2.2, KEY_X) + evdev_press(2.25, KEY_SPACE)},
                                {2.7, evdev_report(2.7) + evdev_report(2.7)}});
}

// The run's button press split across two reads: 10 bytes into its key
// record at 2.5 s, the rest at 2.6 s.
std::vector<chunk> with_split_record() {
    std::vector<chunk> chunks = box_presses();
    std::string whole = chunks[3].bytes;
    size_t cut = sizeof(input_event) + 10;
    chunks[3].bytes = whole.substr(0, cut);
    chunks.push_back({2.6, whole.substr(cut)});
    return chunks;
}

struct stream_case {
    const char* name;
    std::vector<chunk> chunks;
    std::vector<std::string> said;  // besides the wait's lines
    std::string lost;               // the sidecar's entry, SOURCE for the source
};

const std::vector<std::string> box_rows = {
    "-1.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\tSOURCE\t5", "-0.500000\tresponse\tn/a\tn/a\tn/a\tn/a\tSOURCE\t2",
    "0.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\tSOURCE\t5",  "0.456700\tresponse\tn/a\tn/a\tn/a\tn/a\tSOURCE\t1",
    "1.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\tSOURCE\t5"};

const stream_case stream_cases[] = {
    {"presses", box_presses(), {}, ""},
    {"releases_and_repeats", with_releases_and_repeats(), {}, ""},
    {"keys_outside_the_map", with_other_keys(), {}, ""},
    {"record_split_across_reads", with_split_record(), {}, ""},
    // The kernel says it dropped records: said, and the rest read on.
    {"dropped_records",
     with(box_presses(), {{2.7, evdev_record(2.7, EV_SYN, SYN_DROPPED, 0) + evdev_report(2.7)}}),
     {"vexdrift: SOURCE lost key presses: they came faster than they were read"},
     ""},
    // Presses stamped where no clock is: before the machine started, past
    // what nanoseconds hold (2^62 s), an hour ahead, microseconds beyond a
    // second. Each is left out (no row, no pulse of the audit, no overflow),
    // the first said, the rest counted at the end.
    {"stamps_out_of_range",
     with(box_presses(), {{2.7, evdev_press_stamped(-5, 0, KEY_1) + evdev_press_stamped(1LL << 62, 0, KEY_5) +
                                    evdev_press_stamped(3600 + 2, 0, KEY_5) + evdev_press_stamped(2, 1000000, KEY_1) +
                                    evdev_press_stamped(-(1LL << 62), -999999, KEY_5) + evdev_report(2.7)}}),
     {"vexdrift: SOURCE gave a key press stamped -5 s 0 us: that is before the machine started; such presses are left out",
      "vexdrift: SOURCE gave a key press stamped -5 s 0 us: that is before the machine started; such presses are left "
      "out ... and 4 more"},
     ""},
    // The box unplugged: one line, an entry of the sidecar, and the run
    // goes on until Escape.
    {"end_of_file_mid_run",
     with(box_presses(), {{3.5, "", true}}),
     {"vexdrift: SOURCE went away (end of file); the run goes on without it"},
     "\"InputLost\": [{\"Source\": \"SOURCE\", \"Onset\": 1.5, \"Reason\": \"end of file\"}]"},
};

void PrintTo(const stream_case& c, std::ostream* out) { *out << c.name; }

class EvdevStream : public testing::TestWithParam<stream_case> {};

// The run starts on the box's second volume with no window event at all:
// nothing has the window's focus.
TEST_P(EvdevStream, GivesPressesOnlyAtTheRecordsTimes) {
    const stream_case& c = GetParam();
    scratch_dir dir;
    std::string fifo = dir / "box";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_files r = run(fed_by_fifo({c.name, trigger_box(), {{4.0, ESCKEY, 1}}, 0, -1}, fifo, c.chunks), dir);
    ASSERT_TRUE(r.child.exited) << r.err;
    EXPECT_EQ(r.child.status, 0) << r.err;
    EXPECT_EQ(r.child.out, "Type a number\n");
    std::string source = "input:" + fifo;
    std::vector<std::string> expected;
    for (const std::string& row : box_rows) expected.push_back(replaced(row, "SOURCE", source));
    EXPECT_EQ(event_rows(r.frames), expected);
    EXPECT_EQ(lines_of(r.frames)[0], "onset\tevent\tmovie\tframe\tinterval\tmissed\tsource\tvalue");
    expect_rows_in_order(r.frames);
    // The button press of the run is a response row, after the block it
    // fell in; the one before the start is not.
    EXPECT_EQ(r.events, std::string(response_header) + "0.010\t1.990\tA\t1\t" + a_file + "\tn/a\tn/a\n" +
                            "0.457\t0.000\tresponse\t1\tn/a\t1\tn/a\n");
    std::vector<std::string> said = {"vexdrift: waiting for trigger key 5 (window, " + source + "); 1 dummy volume first",
                                     "vexdrift: trigger 1 of 2 (dummy volume)", "vexdrift: trigger 2 of 2: run started"};
    for (const std::string& line : c.said) said.push_back(replaced(line, "SOURCE", source));
    expect_said(r.err, said);
    if (!c.lost.empty()) EXPECT_NE(r.sidecar.find(replaced(c.lost, "SOURCE", source)), std::string::npos) << r.sidecar;
    else EXPECT_EQ(r.sidecar.find("InputLost"), std::string::npos) << r.sidecar;
    EXPECT_NE(r.sidecar.find("\"RunEnd\": \"escape\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Recorded, EvdevStream, testing::ValuesIn(stream_cases),
                         [](const testing::TestParamInfo<stream_case>& i) { return std::string(i.param.name); });

// Without --response-keys the events file keeps its columns, and a key
// of the box that is no trigger is not logged.
TEST(EvdevStreamColumns, StayAsTheyWereWithoutResponseKeys) {
    scratch_dir dir;
    std::string fifo = dir / "box";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_options o = trigger_box();
    o.response_keys.clear();
    run_files r = run(fed_by_fifo({"triggers_only", o, {{4.0, ESCKEY, 1}}, 0, -1}, fifo, box_presses()), dir);
    ASSERT_EQ(r.child.status, 0) << r.err;
    EXPECT_EQ(r.events, std::string(block_header) + "0.010\t1.990\tA\t1\t" + a_file + "\n");
    EXPECT_EQ(event_rows(r.frames).size(), 3u) << r.frames;
    EXPECT_EQ(r.sidecar.find("response"), std::string::npos);
}

// Buttons without a trigger: the console's number starts the run as it
// always did, and is a row of the frame file of its own.
TEST(EvdevStreamColumns, NameTheConsoleThatStartedTheRun) {
    scratch_dir dir;
    std::string fifo = dir / "box";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_options o;
    o.response_keys = "1";
    run_files r = run(fed_by_fifo({"console_start", o, {{2.0, ESCKEY, 1}}}, fifo, {{1.0, evdev_press(1.0, KEY_1)}}), dir);
    ASSERT_EQ(r.child.status, 0) << r.err;
    EXPECT_EQ(r.child.out, "Type a number\n");
    EXPECT_EQ(event_rows(r.frames), (std::vector<std::string>{"0.000000\tstart\tn/a\tn/a\tn/a\tn/a\tconsole\tn/a",
                                                               "1.000000\tresponse\tn/a\tn/a\tn/a\tn/a\tinput:" + fifo + "\t1"}));
    EXPECT_EQ(r.events, std::string(response_header) + "0.010\t1.990\tA\t1\t" + a_file + "\tn/a\tn/a\n" +
                            "1.000\t0.000\tresponse\t1\tn/a\t1\tn/a\n");
    EXPECT_EQ(r.err.find("waiting for"), std::string::npos) << r.err;
}

// A replay that opens the FIFO after the program did: until then the FIFO
// has nothing to read, and is no device gone.
TEST(EvdevStreamWriter, MayComeAfterTheProgramOpenedTheFifo) {
    scratch_dir dir;
    std::string fifo = dir / "box";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    scanner_run late{"late_writer", trigger_box(), {{4.0, ESCKEY, 1}}, 0, -1};
    late.options.inputs = {fifo};
    late.feed = [fifo] {
        headless_script_action(0.5, [fifo] {
            int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) _exit(95);
            for (const chunk& c : box_presses())
                headless_script_action(c.at, [fd, c] {
                    if (write(fd, c.bytes.data(), c.bytes.size()) != static_cast<ssize_t>(c.bytes.size())) _exit(94);
                });
        });
    };
    run_files r = run(late, dir);
    ASSERT_EQ(r.child.status, 0) << r.err;
    EXPECT_EQ(r.err.find("went away"), std::string::npos) << r.err;
    EXPECT_EQ(event_rows(r.frames).size(), box_rows.size()) << r.frames;
}

// A stuck or faulty box: 100,000 records from 0.1 s into the run, 2,500
// every 100 ms (far more than a frame step reads, so the reader falls
// behind and catches up again). Each record must cost the same however
// many came before (else the run freezes), the rows stay in onset order
// however late a record is read, and what is said about them stays short.
struct flood_case {
    const char* name;
    std::function<std::string(double at)> record;  // one of the flood, stamped `at`
    size_t trigger_rows, response_rows;         // the frame file's, the start's pulses included
    std::vector<std::string> said;              // SOURCE for the source
    bool many_faults;                           // the audit lists some and counts the rest
};

constexpr int flood_records = 100000, flood_part = 2500;

const flood_case flood_cases[] = {
    {"pulses", [](double at) { return evdev_record(at, EV_KEY, KEY_5, 1); }, flood_records + 2, 0, {}, true},
    {"responses", [](double at) { return evdev_record(at, EV_KEY, KEY_1, 1); }, 2, flood_records, {}, false},
    {"dropped_records",
     [](double at) { return evdev_record(at, EV_SYN, SYN_DROPPED, 0); },
     2,
     0,
     {"vexdrift: SOURCE lost key presses: they came faster than they were read",
      "vexdrift: SOURCE lost key presses: they came faster than they were read ... and 99,999 more"},
     false},
};

void PrintTo(const flood_case& c, std::ostream* out) { *out << c.name; }

class EvdevFlood : public testing::TestWithParam<flood_case> {};

TEST_P(EvdevFlood, CostsEachRecordTheSameAndKeepsTheRowsInOrder) {
    const flood_case& c = GetParam();
    scratch_dir dir;
    std::string fifo = dir / "box";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<chunk> chunks = {{1.0, evdev_press(1.0, KEY_5)}, {2.0, evdev_press(2.0, KEY_5)}};
    // Each part stamped from its writing on, 1 and 3 microseconds apart in
    // turn: every interval is off the median. A part fits the FIFO whole.
    for (int part = 0; part < flood_records / flood_part; part++) {
        double from = 2.1 + 0.1 * part;
        std::string bytes;
        for (int k = 0; k < flood_part; k++) bytes += c.record(from + (4.0 * (k / 2) + (k % 2)) * 1e-6);
        chunks.push_back({from, bytes});
    }
    run_files r = run(fed_by_fifo({c.name, trigger_box(), {{8.0, ESCKEY, 1}}, 0, -1}, fifo, chunks), dir);
    ASSERT_TRUE(r.child.exited) << r.err.substr(0, 2000);
    ASSERT_EQ(r.child.status, 0) << r.err.substr(0, 2000);
    expect_rows_in_order(r.frames);
    std::vector<std::string> rows = event_rows(r.frames);
    auto count_of = [&](const char* what) {
        return static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
            return row.find(what) != std::string::npos;
        }));
    };
    EXPECT_EQ(count_of("\ttrigger\t"), c.trigger_rows);
    EXPECT_EQ(count_of("\tresponse\t"), c.response_rows);
    // The presses the run took are response rows of the events file, in order too.
    size_t responses = 0;
    double previous = -1;
    for (const std::string& row : lines_of(r.events)) {
        if (row.find("\tresponse\t") == std::string::npos) continue;
        responses++;
        EXPECT_GE(std::stod(row), previous) << row;
        previous = std::stod(row);
    }
    EXPECT_EQ(responses, c.response_rows);
    std::string source = "input:" + fifo;
    std::vector<std::string> said;
    for (const std::string& line : c.said) said.push_back(replaced(line, "SOURCE", source));
    expect_said(r.err, said);
    // Said once when first seen, counted at the end: a few lines in all.
    EXPECT_LT(lines_of(r.err).size(), 40u) << r.err.substr(0, 4000);
    size_t audit = r.err.find("vexdrift: triggers: ");
    ASSERT_NE(audit, std::string::npos) << r.err.substr(0, 4000);
    std::string audit_line = r.err.substr(audit, r.err.find('\n', audit) - audit);
    EXPECT_LT(audit_line.size(), 8000u);
    EXPECT_LT(r.sidecar.size(), 60000u);
    if (c.many_faults) {
        EXPECT_NE(audit_line.find("more than 10 % off it: "), std::string::npos) << audit_line;
        EXPECT_NE(audit_line.find(" ... and "), std::string::npos) << audit_line;
        EXPECT_NE(r.sidecar.find("\"OffByMoreThanTenPercentNotListed\": "), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Floods, EvdevFlood, testing::ValuesIn(flood_cases),
                         [](const testing::TestParamInfo<flood_case>& i) { return std::string(i.param.name); });

// One pseudo-terminal pair per run: the program reads the port, the test
// writes the other side.
int terminal_writer = -1, terminal_reader = -1;

// Writes into the port and waits until the program could read it: the
// terminal hands bytes on in the background.
void type_into_port(const std::string& bytes) {
    if (write(terminal_writer, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(94);
    pollfd p{terminal_reader, POLLIN, 0};
    poll(&p, 1, 2000);
}

TEST(SerialPort, GivesEachByteAsAnEventUntilTheOtherSideCloses) {
    scratch_dir dir;
    std::string port;
    scanner_run run_case{"serial", trigger_box(), {{4.0, ESCKEY, 1}}, 0, -1};
    run_case.prepare = [] {
        if (openpty(&terminal_writer, &terminal_reader, nullptr, nullptr, nullptr) != 0) _exit(93);
        options.serials.push_back({ttyname(terminal_reader), 9600});
    };
    run_case.feed = [] {
        headless_script_action(1.0, [] { type_into_port("5"); });
        headless_script_action(2.0, [] { type_into_port("5"); });
        headless_script_action(2.5, [] { type_into_port("1"); });
        // A line end and a letter that is neither trigger nor button.
        headless_script_action(3.0, [] { type_into_port("5x\r\n"); });
        headless_script_action(3.5, [] { close(terminal_writer); });
    };
    run_files r = run(run_case, dir);
    ASSERT_TRUE(r.child.exited) << r.err;
    ASSERT_EQ(r.child.status, 0) << r.err;
    // The port's name, as the program gave it.
    size_t named = r.err.find("serial:/dev/pts/");
    ASSERT_NE(named, std::string::npos) << r.err;
    std::string source = r.err.substr(named, r.err.find_first_of(");", named) - named);
    EXPECT_EQ(event_rows(r.frames), (std::vector<std::string>{
                                        "-1.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\t" + source + "\t5",
                                        "0.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\t" + source + "\t5",
                                        "0.500000\tresponse\tn/a\tn/a\tn/a\tn/a\t" + source + "\t1",
                                        "1.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\t" + source + "\t5",
                                    }));
    expect_rows_in_order(r.frames);
    EXPECT_EQ(r.events, std::string(response_header) + "0.010\t1.990\tA\t1\t" + a_file + "\tn/a\tn/a\n" +
                            "0.500\t0.000\tresponse\t1\tn/a\t1\tn/a\n");
    // Closed from the other side: the run went on until Escape.
    EXPECT_NE(r.err.find("vexdrift: " + source + " went away ("), std::string::npos) << r.err;
    EXPECT_NE(r.sidecar.find("\"InputLost\": [{\"Source\": \"" + source + "\", \"Onset\": 1.5, \"Reason\": "),
              std::string::npos)
        << r.sidecar;
    EXPECT_NE(r.sidecar.find("\"RunEnd\": \"escape\""), std::string::npos);
}

// A trigger interface stuck sending "5" without a pause: 200,000 pulses
// while the run plays, each costing the same, the rows in order, the audit
// one short line.
TEST(SerialPort, TakesAFloodOfPulsesWithoutFreezing) {
    scratch_dir dir;
    constexpr int pulses = 200000;
    scanner_run run_case{"serial_flood", trigger_box(), {{8.0, ESCKEY, 1}}, 0, -1};
    run_case.prepare = [] {
        if (openpty(&terminal_writer, &terminal_reader, nullptr, nullptr, nullptr) != 0) _exit(93);
        options.serials.push_back({ttyname(terminal_reader), 115200});
    };
    run_case.feed = [] {
        headless_script_action(1.0, [] { type_into_port("5"); });
        headless_script_action(2.0, [] { type_into_port("5"); });
        // 4,000 bytes every 50 ms, faster than any line: each part fits the
        // terminal's buffer, read before the next comes.
        for (int part = 0; part < pulses / 4000; part++)
            headless_script_action(2.1 + 0.05 * part, [] { type_into_port(std::string(4000, '5')); });
    };
    run_files r = run(run_case, dir);
    ASSERT_TRUE(r.child.exited) << r.err.substr(0, 2000);
    ASSERT_EQ(r.child.status, 0) << r.err.substr(0, 2000);
    expect_rows_in_order(r.frames);
    std::vector<std::string> rows = event_rows(r.frames);
    EXPECT_EQ(rows.size(), static_cast<size_t>(pulses) + 2);
    EXPECT_LT(lines_of(r.err).size(), 40u) << r.err.substr(0, 4000);
    size_t audit = r.err.find("vexdrift: triggers: " + std::to_string(pulses + 2) + " (serial:");
    EXPECT_NE(audit, std::string::npos) << r.err.substr(0, 4000);
}

struct baud_case {
    const char* suffix;  // after the port's name
    speed_t speed;
};

class SerialPortSettings : public testing::TestWithParam<baud_case> {};

TEST_P(SerialPortSettings, AreRaw8N1AtTheBaudAsked) {
    const baud_case& c = GetParam();
    child_result r = run_child([&] {
        int writer = -1, reader = -1;
        if (openpty(&writer, &reader, nullptr, nullptr, nullptr) != 0) _exit(93);
        // Cooked to begin with, as a terminal is.
        termios t;
        tcgetattr(reader, &t);
        t.c_lflag |= ICANON | ECHO;
        t.c_cflag |= PARENB | CSTOPB;
        tcsetattr(reader, TCSANOW, &t);
        std::vector<std::string> args = {"--trigger", "5", "--serial", std::string(ttyname(reader)) + c.suffix, "0"};
        std::vector<char*> argv = program_arguments(args);
        run_options o;
        option_outcome parsed = parse_options(static_cast<int>(argv.size()), argv.data(), program_kind::vexdrift, o);
        if (parsed.action != option_outcome::run) _exit(92);
        std::string refusal = open_input_sources(o.inputs, o.grab, o.serials);
        if (!refusal.empty()) printf("%s\n", refusal.c_str());
        tcgetattr(reader, &t);
        printf("%d %d %d %d %d %d %d\n", cfgetispeed(&t) == c.speed, cfgetospeed(&t) == c.speed,
               (t.c_cflag & CSIZE) == CS8, !(t.c_cflag & (PARENB | CSTOPB)), !(t.c_lflag & (ICANON | ECHO | ISIG)),
               !(t.c_iflag & (ICRNL | IXON)), !(t.c_oflag & OPOST));
    });
    EXPECT_EQ(r.out, "1 1 1 1 1 1 1\n");
}

INSTANTIATE_TEST_SUITE_P(Bauds, SerialPortSettings,
                         testing::Values(baud_case{"", B115200}, baud_case{":9600", B9600}, baud_case{":57600", B57600}),
                         [](const testing::TestParamInfo<baud_case>& i) { return "baud_" + std::to_string(i.index); });

// A rehearsal: the program makes the pulses, every 0.75 s from the
// operator's go, and starts on the fourth (three dummy volumes).
struct rehearsal_case {
    const char* name;
    std::vector<scripted_event> events;  // Escape 2.15 s into the run
    double console_at;
};

const rehearsal_case rehearsal_cases[] = {
    // The number at 0.5 s: pulses at 0.5, 1.25, 2 and the start at 2.75.
    {"console_number", {{4.9, ESCKEY, 1}}, 0.5},
    // A key in the window at 0.3 s, the start at 2.55 s; the console
    // stays silent.
    {"key_in_the_window", {{0.3, key_device('q'), 1}, {0.35, key_device('q'), 0}, {4.7, ESCKEY, 1}}, -1},
};

void PrintTo(const rehearsal_case& c, std::ostream* out) { *out << c.name; }

class Rehearsal : public testing::TestWithParam<rehearsal_case> {};

TEST_P(Rehearsal, MakesThePulsesOnTimeAndStartsOnTheRightOne) {
    const rehearsal_case& c = GetParam();
    scratch_dir dir;
    run_options o;
    o.simulated_tr = 0.75;
    o.skip = 3;
    run_files r = run({c.name, o, c.events, 0, c.console_at}, dir);
    ASSERT_TRUE(r.child.exited) << r.err;
    ASSERT_EQ(r.child.status, 0) << r.err;
    EXPECT_EQ(r.child.out, "Type a number\n");
    std::vector<std::string> expected;
    for (const char* onset : {"-2.250000", "-1.500000", "-0.750000", "0.000000", "0.750000", "1.500000"})
        expected.push_back(std::string(onset) + "\ttrigger\tn/a\tn/a\tn/a\tn/a\tsimulated\tn/a");
    EXPECT_EQ(event_rows(r.frames), expected);
    expect_rows_in_order(r.frames);
    EXPECT_EQ(r.events, std::string(block_header) + "0.010\t2.140\tA\t1\t" + a_file + "\n");
    expect_said(r.err, {"vexdrift: rehearsal: a number on the console (or a key in the window) starts the simulated "
                        "scanner, a pulse every 0.750 s; 3 dummy volumes first",
                        "vexdrift: simulated scanner started", "vexdrift: trigger 1 of 4 (dummy volume)",
                        "vexdrift: trigger 3 of 4 (dummy volume)", "vexdrift: trigger 4 of 4: run started",
                        "vexdrift: triggers: 6 (simulated 6), measured TR 0.750 s, none more than 10 % off it; 3 "
                        "volumes from the run's start"});
    EXPECT_NE(r.sidecar.find("\"Rehearsal\": \"no scanner: the program made the trigger pulses itself, one every 0.75 s\""),
              std::string::npos)
        << r.sidecar;
    EXPECT_NE(r.sidecar.find("\"Sources\": {\"simulated\": 6}"), std::string::npos) << r.sidecar;
}

INSTANTIATE_TEST_SUITE_P(Starts, Rehearsal, testing::ValuesIn(rehearsal_cases),
                         [](const testing::TestParamInfo<rehearsal_case>& i) { return std::string(i.param.name); });

// Whole runs started by trigger keys in the window: what the audit says at
// the end, and the missed pulses said while the run goes.
struct audit_case {
    const char* name;
    std::vector<double> pulses;  // when the trigger key is pressed; the first starts the run
    double tr;                   // stated; 0: not
    int volumes;                 // stated; 0: not
    double escape_at;
    std::string summary;                // the audit line after "vexdrift: triggers: "
    std::vector<std::string> warnings;  // of missed pulses, during the run
    std::string sidecar;                // part of Run.Triggers
};

std::vector<double> every(double from, double step, int count, std::vector<double> more = {}) {
    std::vector<double> t;
    for (int k = 0; k < count; k++) t.push_back(from + k * step);
    t.insert(t.end(), more.begin(), more.end());
    std::sort(t.begin(), t.end());
    return t;
}

const audit_case audit_cases[] = {
    {"missed_pulse", {1, 3, 5, 7, 11, 13}, 0, 0, 14.5,
     "6 (window 6), measured TR 2.000 s, 1 more than 10 % off it: 1 missed before 10.000 s; 6 volumes from the run's start",
     {"vexdrift: a trigger is missing: none for 3.010 s since the one at 6.000 s (TR 2.000 s)"},
     "\"OffByMoreThanTenPercent\": [{\"Onset\": 10, \"Interval\": 4, \"Kind\": \"missed\", \"Missed\": 1}]"},
    {"doubled_pulse", every(1, 2, 6, {7.3}), 2, 0, 12.5,
     "7 (window 7), measured TR 2.000 s, 2 more than 10 % off it: one doubled at 6.300 s, one doubled at 8.000 s; 7 "
     "volumes from the run's start",
     {},
     "\"StatedRepetitionTime\": 2, \"OffByMoreThanTenPercent\": [{\"Onset\": 6.3, \"Interval\": 0.3, \"Kind\": "
     "\"doubled\"}, {\"Onset\": 8, \"Interval\": 1.7, \"Kind\": \"doubled\"}]"},
    {"jitter_under_tolerance", {1, 3.08, 5, 7.08, 9, 11.08, 13}, 0, 0, 14,
     "7 (window 7), measured TR 2.000 s, none more than 10 % off it; 7 volumes from the run's start", {},
     "\"OffByMoreThanTenPercent\": [], \"VolumesFromStart\": 7"},
    // The protocol gives 10 volumes, 20 s: every block outlasts them, and
    // the end of the pulses is no missed one.
    {"fewer_volumes_than_blocks_need", every(1, 2, 10), 2, 10, 70,
     "10 (window 10), measured TR 2.000 s, none more than 10 % off it; 10 volumes from the run's start; the 10 volumes "
     "end at 20.000 s, before the run: 3 blocks ran past it",
     {},
     "\"StatedVolumes\": 10, \"VolumesFromStart\": 10, \"ScanEnd\": 20, \"BlocksPastScan\": 3, \"ScanEndsBeforeRun\": "
     "true"},
    // Without the protocol's volumes, a scan that stops early is seen as
    // a missed pulse and blocks past the last volume.
    {"scan_stopped_early", every(1, 2, 10), 0, 0, 70,
     "10 (window 10), measured TR 2.000 s, none more than 10 % off it; 10 volumes from the run's start; the last "
     "volume ended at 20.000 s: 3 blocks ran past it",
     {"vexdrift: a trigger is missing: none for 3.010 s since the one at 18.000 s (TR 2.000 s)"},
     "\"VolumesFromStart\": 10, \"ScanEnd\": 20, \"BlocksPastScan\": 3}"},
    // A scanner that sends only the pulse that starts the scan, and no TR
    // stated: nothing says when its volumes end, so no block outlasts them.
    {"start_pulse_alone", {1}, 0, 0, 40, "1 (window 1); 1 volume from the run's start", {},
     "\"Pulses\": 1, \"Sources\": {\"window\": 1}, \"OffByMoreThanTenPercent\": [], \"VolumesFromStart\": 1, "
     "\"BlocksPastScan\": 0}"},
};

void PrintTo(const audit_case& c, std::ostream* out) { *out << c.name; }

class PulseAudit : public testing::TestWithParam<audit_case> {};

TEST_P(PulseAudit, SumsUpThePulsesAndSaysAMissedOneAtOnce) {
    const audit_case& c = GetParam();
    scratch_dir dir;
    run_options o;
    o.trigger_keys = "5";
    o.exact_blocks = true;
    o.stated_tr = c.tr;
    o.volumes = c.volumes;
    std::vector<scripted_event> events;
    for (double t : c.pulses) {
        events.push_back({t, key_device('5'), 1});
        events.push_back({t + 0.05, key_device('5'), 0});
    }
    events.push_back({c.escape_at, ESCKEY, 1});
    run_files r = run({c.name, o, events, 0, -1}, dir);
    ASSERT_TRUE(r.child.exited) << r.err;
    ASSERT_EQ(r.child.status, 0) << r.err;
    std::vector<std::string> warnings;
    std::string summary;
    for (const std::string& line : lines_of(r.err)) {
        if (line.find("a trigger is missing") != std::string::npos) warnings.push_back(line);
        if (line.rfind("vexdrift: triggers: ", 0) == 0) summary = line.substr(20);
    }
    EXPECT_EQ(summary, c.summary);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_NE(r.sidecar.find(c.sidecar), std::string::npos) << r.sidecar;
}

INSTANTIATE_TEST_SUITE_P(Runs, PulseAudit, testing::ValuesIn(audit_cases),
                         [](const testing::TestParamInfo<audit_case>& i) { return std::string(i.param.name); });

// Status of a child that could not give up root's privileges.
constexpr int cannot_drop_root = 77;

// Root opens whatever the mode says: a start that must be stopped by the
// mode runs as nobody instead.
void drop_root() {
    if (geteuid() != 0) return;
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(cannot_drop_root);
}

// A group other than root's to give a device to.
std::string device_group() {
    for (const char* name : {"input", "dialout", "users"})
        if (getgrnam(name)) return name;
    return "";
}

struct refusal_case {
    const char* name;
    // Makes what the options name under `dir` (DIR in the lines).
    std::function<void(const std::string& dir, run_options&)> make;
    bool as_nobody;
    std::string line;  // GROUP for the device's group
};

void fifo(const std::string& path, mode_t mode) {
    mkfifo(path.c_str(), 0600);
    chmod(path.c_str(), mode);
    const group* owner = geteuid() == 0 ? getgrnam(device_group().c_str()) : nullptr;
    if (owner && chown(path.c_str(), 0, owner->gr_gid) != 0) _exit(91);
}

const refusal_case refusal_cases[] = {
    {"missing_device", [](const std::string& d, run_options& o) { o.inputs = {d + "/event9"}; }, false,
     "cannot open the input device DIR/event9: No such file or directory"},
    {"directory", [](const std::string& d, run_options& o) { o.inputs = {d}; }, false,
     "cannot use DIR as an input device: it is a directory"},
    {"plain_file",
     [](const std::string& d, run_options& o) {
         write_file(d + "/keys", "5");
         o.inputs = {d + "/keys"};
     },
     false, "cannot use DIR/keys as an input device: it is neither an evdev device nor a FIFO"},
    {"not_an_evdev_device", [](const std::string&, run_options& o) { o.inputs = {"/dev/null"}; }, false,
     "cannot use /dev/null as an input device: it is not an evdev device (Inappropriate ioctl for device)"},
    {"mode_000",
     [](const std::string& d, run_options& o) {
         fifo(d + "/box", 0);
         o.inputs = {d + "/box"};
     },
     true,
     "cannot open the input device DIR/box: Permission denied (it belongs to the group GROUP, which may not read it "
     "either: a udev rule can give it to a group such as input with MODE=\"0660\"; then join that group)"},
    {"group_may_read",
     [](const std::string& d, run_options& o) {
         fifo(d + "/box", 0060);
         o.inputs = {d + "/box"};
     },
     true,
     "cannot open the input device DIR/box: Permission denied (it belongs to the group GROUP: join it with sudo "
     "usermod -aG GROUP $USER, then log in again)"},
    {"serial_missing", [](const std::string& d, run_options& o) { o.serials = {{d + "/ttyUSB0", 115200}}; }, false,
     "cannot open the serial port DIR/ttyUSB0: No such file or directory"},
    {"serial_not_a_terminal",
     [](const std::string& d, run_options& o) {
         write_file(d + "/port", "");
         o.serials = {{d + "/port", 115200}};
     },
     false, "cannot use DIR/port as a serial port: it is not a terminal (Inappropriate ioctl for device)"},
    // The second of two: the first was fine.
    {"second_device",
     [](const std::string& d, run_options& o) {
         fifo(d + "/box", 0600);
         o.inputs = {d + "/box", d + "/other"};
     },
     false, "cannot open the input device DIR/other: No such file or directory"},
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class InputRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(InputRefusal, NamesTheDeviceAndTheSystemsReason) {
    const refusal_case& c = GetParam();
    scratch_dir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    child_result r = run_child([&] {
        run_options o;
        c.make(dir.path(), o);
        if (c.as_nobody) drop_root();
        printf("%s\n", open_input_sources(o.inputs, o.grab, o.serials).c_str());
    });
    if (r.exited && r.status == cannot_drop_root) GTEST_SKIP() << "root cannot become another user here";
    ASSERT_TRUE(r.returned);
    std::string group = geteuid() == 0 ? device_group() : "";
    if (geteuid() != 0 && c.as_nobody) group = getgrgid(getegid())->gr_name;
    EXPECT_EQ(r.out, replaced(replaced(c.line, "DIR", dir.path()), "GROUP", group) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Devices, InputRefusal, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

// The program refuses the device before its banner and makes nothing.
TEST(InputRefusalOfTheProgram, ComesBeforeTheBanner) {
    scratch_dir dir;
    std::string err;
    child_result r =
        run_program({VEXDRIFT_PROGRAM, "--input", dir / "event9", "--trigger", "5", "--log", "run", "0"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(err, "vexdrift: cannot open the input device " + (dir / "event9") + ": No such file or directory\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
