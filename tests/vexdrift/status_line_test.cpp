// The operator's status line: what it says, drawn on a pseudo-terminal at
// most four times a second of the run, giving way to a warning, gone at the
// end; nothing of it on a pipe or with --quiet-status.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "run/present/status_line.h"
#include "scanner_run.h"

namespace {

using namespace scanner_test;

TEST(StatusLine, SaysWhereTheRunIs) {
    struct text_case {
        const char* name;
        status_figures figures;
        const char* text;
    };
    status_figures plain;
    status_figures scanner;
    scanner.block = 3;
    scanner.condition = 'B';
    scanner.seconds = 74;
    scanner.pulses = true;
    scanner.triggers = 41;
    scanner.measured_tr = 2.0;
    scanner.missed_refreshes = 0;
    scanner.responses_on = true;
    scanner.responses = 12;
    scanner.task_on = true;
    scanner.task_hits = 8;
    scanner.task_targets = 9;
    status_figures unmeasured = scanner;
    unmeasured.triggers = 2;
    unmeasured.measured_tr = 0;
    unmeasured.missed_refreshes = -1;
    const text_case cases[] = {
        {"a run without the scanner's inputs", plain, "block 1/10 A  0 s/300 s"},
        {"everything counted", scanner,
         "block 3/10 B  74 s/300 s  triggers 41 (TR 2.000 s)  missed refreshes 0  responses 12  task 8/9"},
        {"no TR before it is measured, no missed refreshes without a log", unmeasured,
         "block 3/10 B  74 s/300 s  triggers 2  responses 12  task 8/9"},
    };
    for (const text_case& c : cases) EXPECT_EQ(status_text(c.figures), c.text) << c.name;
}

// One piece of what the terminal received: a status update, the line taken
// away, or other text.
struct piece {
    enum { update, clear, text } kind;
    std::string bytes;
};

std::vector<piece> pieces_of(const std::string& out) {
    std::vector<piece> pieces;
    size_t at = 0;
    while (at < out.size()) {
        if (out[at] == '\r') {
            size_t end = out.find("\033[K", at);
            if (end == std::string::npos) break;
            std::string inside = out.substr(at + 1, end - at - 1);
            pieces.push_back({inside.empty() ? piece::clear : piece::update, inside});
            at = end + 3;
            continue;
        }
        size_t next = out.find('\r', at);
        if (next == std::string::npos) next = out.size();
        pieces.push_back({piece::text, out.substr(at, next - at)});
        at = next;
    }
    return pieces;
}

// A logged run with trigger keys, response keys and the task, whose scanner
// stops after 40 volumes (a warning mid-run), with standard error on a
// pseudo-terminal `columns` wide (0: a pipe); what it received.
std::string run_on_terminal(int columns, bool quiet) {
    int master = -1, slave = -1;
    if (columns == 0) {
        int ends[2];
        if (pipe(ends) != 0) return "pipe failed";
        master = ends[0];
        slave = ends[1];
    } else {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 24;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "openpty failed";
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    std::string received;
    // Read as the child writes, so that it never waits on a full terminal.
    // The child is forked once the reader runs: a fork while the thread is
    // still being set up copies the sanitizer's locks held, and the child
    // waits on them for ever.
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        char buffer[4096];
        reading = true;
        for (;;) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    while (!reading) std::this_thread::yield();
    scratch_dir dir;
    scanner_run c{"terminal", triggered("5", 0), volumes(40, {{3.5, key_device('1'), 1}, {10.2, key_device('1'), 1}})};
    c.options.response_keys = "1";
    c.options.fixation_task = true;
    c.options.seed = 7;
    c.options.quiet_status = quiet;
    c.console_at = -1;
    c.refresh = {1.0 / 60};
    c.prepare = [slave] { dup2(slave, STDERR_FILENO); };
    run_files r = run(c, dir);
    EXPECT_TRUE(r.child.exited);
    close(slave);
    reader.join();
    close(master);
    return received;
}

TEST(StatusLine, OnATerminalUpdatesAtMostFourTimesASecondAndGivesWayToAWarning) {
    std::string out = run_on_terminal(200, false);
    std::vector<piece> pieces = pieces_of(out);
    std::vector<std::string> updates;
    for (const piece& p : pieces)
        if (p.kind == piece::update) {
            updates.push_back(p.bytes);
        }
    ASSERT_FALSE(updates.empty()) << out;
    EXPECT_EQ(updates.front().rfind("block 1/10 A  0 s/300 s  triggers 1", 0), 0u) << updates.front();
    // Every second of the 300 changes the text; no more than four a second are drawn.
    EXPECT_GE(updates.size(), 300u);
    EXPECT_LE(updates.size(), 4u * 300 + 1);
    // Later on: the measured TR, the log's missed refreshes, the responses, the task.
    bool counted = false, last_block = false;
    for (const std::string& u : updates) {
        counted |= u.find("s)  missed refreshes 0  responses 2  task ") != std::string::npos &&
                   u.find("triggers 40 (TR 1.0") != std::string::npos;
        last_block |= u.rfind("block 10/10 B  29", 0) == 0;
    }
    EXPECT_TRUE(counted);
    EXPECT_TRUE(last_block);
    // The missing trigger's warning: the line is taken away before it, the
    // warning stands on its own line, and the line comes back after it.
    size_t warning = pieces.size();
    for (size_t k = 0; k < pieces.size(); k++)
        if (pieces[k].kind == piece::text && pieces[k].bytes.find("a trigger is missing") != std::string::npos) warning = k;
    ASSERT_LT(warning, pieces.size()) << out;
    EXPECT_EQ(pieces[warning - 1].kind, piece::clear);
    EXPECT_EQ(pieces[warning].bytes.rfind("vexdrift: a trigger is missing", 0), 0u);
    EXPECT_EQ(pieces[warning].bytes.back(), '\n');
    ASSERT_LT(warning + 1, pieces.size());
    EXPECT_EQ(pieces[warning + 1].kind, piece::update);
    // The end: the line goes before the summary, and nothing of it after.
    size_t summary = pieces.size();
    for (size_t k = 0; k < pieces.size(); k++)
        if (pieces[k].kind == piece::text && pieces[k].bytes.find("run ended") != std::string::npos) summary = k;
    ASSERT_LT(summary, pieces.size());
    EXPECT_EQ(pieces[summary - 1].kind, piece::clear);
    for (size_t k = summary; k < pieces.size(); k++) EXPECT_NE(pieces[k].kind, piece::update);
}

TEST(StatusLine, FitsANarrowTerminal) {
    std::string out = run_on_terminal(40, false);
    for (const piece& p : pieces_of(out))
        if (p.kind == piece::update) {
            EXPECT_LE(p.bytes.size(), 39u) << p.bytes;
        }
}

TEST(StatusLine, NothingOfItOnAPipeOrWhenTurnedOff) {
    struct quiet_case {
        const char* name;
        int columns;
        bool quiet;
    };
    for (const quiet_case& c : {quiet_case{"a pipe", 0, false}, quiet_case{"--quiet-status on a terminal", 200, true}}) {
        std::string out = run_on_terminal(c.columns, c.quiet);
        EXPECT_NE(out.find("a trigger is missing"), std::string::npos) << c.name;
        EXPECT_NE(out.find("run ended"), std::string::npos) << c.name;
        EXPECT_EQ(out.find('\r'), std::string::npos) << c.name;
        EXPECT_EQ(out.find("\033["), std::string::npos) << c.name;
    }
}

}  // namespace
