// scripts/play_triggers.py, which the guide gives a lab to stand in for a
// trigger box: its records are the ones the program reads from a device
// (the key, the time on the program's clock), and its pulses start a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "external_programs.h"
#include "headless.h"
#include "run/inputs/input_sources.h"
#include "scanner_run.h"

namespace {

using namespace scanner_test;

std::vector<std::string> script_command(const std::string& python, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {python, PLAY_TRIGGERS_SCRIPT});
    return arguments;
}

struct played {
    child_result result;
    std::string err;
    std::vector<input_event> records;
};

// Runs the script into a fresh FIFO whose end the test holds open, and
// reads back every record it wrote.
played play(const std::string& python, const std::vector<std::string>& arguments) {
    scratch_dir dir;
    std::string fifo = dir / "box";
    played p;
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo: " << strerror(errno);
        return p;
    }
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::vector<std::string> argv = arguments;
    argv.insert(argv.begin(), fifo);
    p.result = run_program(script_command(python, argv), dir.path(), "", &p.err);
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(bytes.size() % sizeof(input_event), 0u) << "a record cut in two";
    for (size_t at = 0; at + sizeof(input_event) <= bytes.size(); at += sizeof(input_event)) {
        input_event e;
        memcpy(&e, bytes.data() + at, sizeof e);
        p.records.push_back(e);
    }
    return p;
}

double seconds(const input_event& e) { return e.input_event_sec + e.input_event_usec * 1e-6; }

// Every key a box may type reaches the program as that key, pressed once,
// stamped with the time asked for; upper case is the same key.
TEST(PlayTriggers, WritesEachKeyAsTheProgramReadsIt) {
    REQUIRE_PROGRAM(python, programs::python);
    // Each row of the keyboard at both ends, and the keys boxes type most.
    std::string keys = "1590qpalzmtT";
    for (char key : keys) {
        SCOPED_TRACE(std::string("--key ") + key);
        played p = play(python, {"--key", std::string(1, key), "--count", "1", "--at-once", "--start", "7.25"});
        ASSERT_TRUE(p.result.exited && p.result.status == 0) << p.err;
        std::vector<char> pressed;
        for (const input_event& e : p.records) {
            EXPECT_DOUBLE_EQ(seconds(e), 7.25);
            if (e.type == EV_KEY && e.value == 1) pressed.push_back(evdev_key(e.code));
        }
        EXPECT_EQ(pressed, std::vector<char>{static_cast<char>(tolower(key))});
        ASSERT_FALSE(p.records.empty());
        EXPECT_EQ(p.records.back().type, EV_SYN) << "the batch is not closed by its report";
    }
}

// The pulses TR apart from the start, on the microsecond across whole
// seconds: 0.1 + 0.7 is a hair below 0.8 in binary, which a stamp cut off
// rather than rounded would put a microsecond early.
TEST(PlayTriggers, SpacesThePulsesByTheRepetitionTime) {
    REQUIRE_PROGRAM(python, programs::python);
    played p = play(python, {"--tr", "0.7", "--count", "4", "--at-once", "--start", "0.1"});
    ASSERT_TRUE(p.result.exited && p.result.status == 0) << p.err;
    std::vector<long long> onsets_us;
    for (const input_event& e : p.records)
        if (e.type == EV_KEY && e.value == 1) onsets_us.push_back(e.input_event_sec * 1000000LL + e.input_event_usec);
    EXPECT_EQ(onsets_us, (std::vector<long long>{100000, 800000, 1500000, 2200000}));
}

// What a lab might mistype is refused with status 2 (the script's usage
// error) or 1, before anything is written.
TEST(PlayTriggers, RefusesWhatNoBoxSends) {
    REQUIRE_PROGRAM(python, programs::python);
    struct refusal {
        std::vector<std::string> arguments;
        int status;
        const char* said;
    };
    const refusal cases[] = {
        {{"--key", "F5"}, 2, "a trigger box types a letter or a digit"},
        {{"--key", "55"}, 2, "a trigger box types a letter or a digit"},
        {{"--count", "0"}, 2, "at least one pulse"},
        {{"--tr", "0"}, 2, "not a time above 0"},
        {{"--tr", "nan"}, 2, "not a time above 0"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        played p = play(python, c.arguments);
        ASSERT_TRUE(p.result.exited);
        EXPECT_EQ(p.result.status, c.status) << p.err;
        EXPECT_NE(p.err.find(c.said), std::string::npos) << p.err;
        EXPECT_TRUE(p.records.empty());
    }
    // A plain file would be read to its end at once: the program refuses it,
    // so the script does too.
    scratch_dir dir;
    write_file(dir / "box", "");
    std::string err;
    child_result r = run_program(script_command(python, {dir / "box", "--at-once", "--start", "1"}), dir.path(), "", &err);
    EXPECT_EQ(r.status, 1) << err;
    EXPECT_NE(err.find("is not a FIFO"), std::string::npos) << err;
}

// The program reads the script's FIFO as its --input: two dummy volumes,
// then the third pulse starts the run at its own time, though all three
// were read later.
TEST(PlayTriggers, StartsTheRunOnTheThirdPulse) {
    REQUIRE_PROGRAM(python, programs::python);
    scratch_dir dir;
    std::string fifo = dir / "box";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    scanner_run c{"played", triggered("5", 2), {{6.0, ESCKEY, 1}}, 0, -1};
    c.options.inputs = {fifo};
    std::vector<std::string> argv =
        script_command(python, {fifo, "--key", "5", "--tr", "1.25", "--count", "3", "--at-once", "--start", "1"});
    std::string script_err = dir / "script_err";
    c.feed = [argv, dir = dir.path(), script_err] {
        // On the headless clock, which counts from 0: the pulses of 1, 2.25
        // and 3.5 s come in together at 4 s.
        headless_script_action(4.0, [argv, dir, script_err] {
            std::string err;
            child_result r = run_program(argv, dir, "", &err);
            write_file(script_err, err);
            if (!r.exited || r.status != 0) _exit(93);
        });
    };
    run_files r = run(c, dir);
    ASSERT_TRUE(r.child.exited) << r.err << read_file(script_err);
    EXPECT_EQ(r.child.status, 0) << r.err << read_file(script_err);
    std::string source = "input:" + fifo;
    std::vector<std::string> triggers;
    for (const std::string& row : lines_of(r.frames))
        if (row.find("\ttrigger\t") != std::string::npos) triggers.push_back(row);
    EXPECT_EQ(triggers, (std::vector<std::string>{"-2.500000\ttrigger\tn/a\tn/a\tn/a\tn/a\t" + source + "\t5",
                                                  "-1.250000\ttrigger\tn/a\tn/a\tn/a\tn/a\t" + source + "\t5",
                                                  "0.000000\ttrigger\tn/a\tn/a\tn/a\tn/a\t" + source + "\t5"}))
        << r.frames;
    for (const char* line : {"vexdrift: trigger 1 of 3 (dummy volume)", "vexdrift: trigger 2 of 3 (dummy volume)",
                             "vexdrift: trigger 3 of 3: run started"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\nin:\n" << r.err;
    EXPECT_NE(r.events.find("\tA\t1\t"), std::string::npos) << r.events;
    EXPECT_NE(r.sidecar.find("\"RunEnd\": \"escape\""), std::string::npos) << r.sidecar;
}

}  // namespace
