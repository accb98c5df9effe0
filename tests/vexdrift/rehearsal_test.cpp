// A rehearsal at a desk: the simulated scanner, blocks shorter than 30 s
// (--block-seconds) and presses the program makes itself
// (--simulate-responses). Whole runs on the headless backend, their logs
// read back: the blocks' lengths, the task's scores, the rows of the
// simulated presses, and what the sidecar says; and the combinations
// refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child.h"
#include "gl.h"
#include "headless.h"
#include "run/options/options.h"
#include "run/start/start.h"
#include "settings.h"
#include "start_up.h"

namespace {

namespace fs = std::filesystem;

// vexdrift with args in a child, in directory cwd, on the headless
// backend, started by the console's number.
child_result run_in(const std::string& cwd, std::vector<std::string> args) {
    return run_child(
        [&] {
            if (chdir(cwd.c_str()) != 0) _exit(98);
            reset_settings();
            srand(1);
            std::vector<char*> argv = program_arguments(args);
            run_vexdrift(static_cast<int>(argv.size()), argv.data());
        },
        "1\n");
}

std::vector<std::vector<std::string>> rows_of(const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, '\t');) f.push_back(field);
        rows.push_back(f);
    }
    return rows;
}

// A whole rehearsal of 4 s blocks, a pulse a second, targets every 1.5 to
// 2 s, the presses at `rate`; its log next to dir/PREFIX.
struct rehearsal {
    child_result child;
    std::string events, frames;
    nlohmann::json sidecar;
};
rehearsal rehearse(const std::string& dir, const std::string& prefix, const std::string& responses,
                    const std::vector<std::string>& more = {}) {
    rehearsal r;
    std::vector<std::string> args = {"--simulate-scanner", "1", "--block-seconds", "4", "--fixation-task",
                                     "--fixation-task-interval", "1.5,2", "--seed", "11", "--log", prefix};
    args.insert(args.end(), more.begin(), more.end());
    if (!responses.empty()) args.insert(args.end(), {"--simulate-responses", responses});
    args.push_back("0");
    r.child = run_in(dir, args);
    r.events = read_file(dir + "/" + prefix + "_events.tsv");
    r.frames = read_file(dir + "/" + prefix + "_frames.tsv");
    r.sidecar = nlohmann::json::parse(read_file(dir + "/" + prefix + "_events.json"));
    return r;
}

// The movies are made once for the file's runs.
class RehearsalRuns : public testing::Test {
protected:
    static void SetUpTestSuite() { work = new scratch_dir; }
    static void TearDownTestSuite() {
        delete work;
        work = nullptr;
    }
    static scratch_dir* work;
};
scratch_dir* RehearsalRuns::work = nullptr;

// Ten blocks of 4 s, A and B in turn, and the run completes: the block
// clock (whole seconds of the clock, or exact on the monotonic one), the
// log's durations and the task's schedule follow the one length.
struct block_clock_case {
    const char* name;
    std::vector<std::string> clock;  // options beside the rehearsal's
    const char* said;                // what the sidecar's BlockClock says
    double first_shortest;           // the first block may lose a second's fraction
    double tolerance;
};

const block_clock_case block_clock_cases[] = {
    {"whole_seconds", {}, "whole seconds of the wall clock", 3.0, 0.05},
    {"exact", {"--exact-blocks"}, "monotonic, 4.000 s blocks timed to the frame from the run's start", 3.99, 0.02},
};

void PrintTo(const block_clock_case& c, std::ostream* out) { *out << c.name; }

class ShortBlocks : public RehearsalRuns, public testing::WithParamInterface<block_clock_case> {};

TEST_P(ShortBlocks, LastTheirSecondsAndSayItWasARehearsal) {
    const block_clock_case& c = GetParam();
    rehearsal r = rehearse(work->path(), std::string("short_") + c.name, "", c.clock);
    ASSERT_TRUE(r.child.exited);
    ASSERT_EQ(r.child.status, 0) << r.child.out;
    std::vector<std::string> blocks;
    for (const auto& row : rows_of(r.events)) {
        if (row[2] != "A" && row[2] != "B") continue;
        blocks.push_back(row[2]);
        double duration = std::stod(row[1]);
        EXPECT_LE(duration, 4 + c.tolerance) << row[0];
        EXPECT_GE(duration, blocks.size() == 1 ? c.first_shortest : 4 - c.tolerance) << row[0];
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"A", "B", "A", "B", "A", "B", "A", "B", "A", "B"}));
    const nlohmann::json& run = r.sidecar["Run"];
    EXPECT_EQ(run["RunEnd"], "completed");
    EXPECT_EQ(run["BlockSeconds"], 4);
    EXPECT_EQ(run["BlockClock"], c.said);
    EXPECT_NE(run["Rehearsal"].get<std::string>().find("blocks of 4 s instead of 30"), std::string::npos) << run;
    // Targets in the short blocks too.
    int targets = 0;
    for (const auto& row : rows_of(r.events)) targets += row[2] == "target";
    EXPECT_GE(targets, 10);
}

INSTANTIATE_TEST_SUITE_P(Table, ShortBlocks, testing::ValuesIn(block_clock_cases),
                         [](const testing::TestParamInfo<block_clock_case>& i) { return std::string(i.param.name); });

struct press_case {
    const char* name;
    const char* responses;
    bool all_hit;  // else none pressed
};

const press_case press_cases[] = {
    {"every_target_answered", "1", true},
    {"every_target_answered_later", "1,0.8", true},
    {"none_answered", "0", false},
};

void PrintTo(const press_case& c, std::ostream* out) { *out << c.name; }

class SimulatedPresses : public RehearsalRuns, public testing::WithParamInterface<press_case> {};

// The presses go the way of a real key: each a frame row of the source
// simulated and a response row of the events file, scored against the
// targets.
TEST_P(SimulatedPresses, AreScoredAndMarked) {
    const press_case& c = GetParam();
    rehearsal r = rehearse(work->path(), c.name, c.responses);
    ASSERT_TRUE(r.child.exited);
    ASSERT_EQ(r.child.status, 0) << r.child.out;
    const nlohmann::json& scores = r.sidecar["Run"]["FixationTask"]["Scores"];
    int targets = 0, hits = 0;
    for (const char* condition : {"A", "B"}) {
        targets += scores[condition]["Targets"].get<int>();
        hits += scores[condition]["Hits"].get<int>();
        EXPECT_EQ(scores[condition]["FalseAlarms"], 0) << condition;
    }
    EXPECT_GE(targets, 10);
    EXPECT_EQ(hits, c.all_hit ? targets : 0);
    int responses = 0;
    for (const auto& row : rows_of(r.events)) {
        if (row[2] != "response") continue;
        responses++;
        ASSERT_EQ(row.size(), 7u);
        EXPECT_EQ(row[6], std::string(c.responses).find(',') == std::string::npos ? "0.450" : "0.800") << row[0];
    }
    EXPECT_EQ(responses, c.all_hit ? targets : 0);
    int simulated_presses = 0;
    for (const auto& row : rows_of(r.frames))
        if (row[1] == "response") {
            ASSERT_EQ(row.size(), 8u);
            EXPECT_EQ(row[6], "simulated") << row[0];
            simulated_presses++;
        }
    EXPECT_EQ(simulated_presses, responses);
    const nlohmann::json& said = r.sidecar["Run"]["FixationTask"]["SimulatedResponses"];
    EXPECT_NE(said.value("Description", "").find("nobody pressed"), std::string::npos) << said;
    EXPECT_EQ(said["Rate"], std::stod(c.responses));
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatedPresses, testing::ValuesIn(press_cases),
                         [](const testing::TestParamInfo<press_case>& i) { return std::string(i.param.name); });

// Half the targets answered: some hit, some missed, and the same seed
// answers the same ones, so a rehearsal repeats.
TEST_F(RehearsalRuns, SimulatedPressesRepeatWithTheSeed) {
    rehearsal first = rehearse(work->path(), "half1", "0.5");
    rehearsal second = rehearse(work->path(), "half2", "0.5");
    ASSERT_EQ(first.child.status, 0) << first.child.out;
    ASSERT_EQ(second.child.status, 0) << second.child.out;
    std::vector<std::string> hits[2];
    int targets = 0;
    for (int k = 0; k < 2; k++)
        for (const auto& row : rows_of(k ? second.events : first.events)) {
            if (row[2] == "response") hits[k].push_back(row[0]);
            if (k == 0) targets += row[2] == "target";
        }
    EXPECT_GT(hits[0].size(), 0u);
    EXPECT_LT(hits[0].size(), static_cast<size_t>(targets));
    EXPECT_EQ(hits[0], hits[1]);
}

struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    std::string fault;
};

const refusal_case refusal_cases[] = {
    {"short_blocks_at_the_scanner", {"--trigger", "5", "--block-seconds", "5"},
     "--block-seconds is for rehearsals: give it with --simulate-scanner TR"},
    {"blocks_longer_than_usual", {"--simulate-scanner", "1", "--block-seconds", "31"},
     "--block-seconds wants whole seconds from 1 to 30, not \"31\""},
    {"blocks_of_no_time", {"--simulate-scanner", "1", "--block-seconds", "0"},
     "--block-seconds wants whole seconds from 1 to 30, not \"0\""},
    {"blocks_of_a_fraction", {"--simulate-scanner", "1", "--block-seconds", "2.5"},
     "--block-seconds wants whole seconds from 1 to 30, not \"2.5\""},
    {"presses_at_the_scanner", {"--trigger", "5", "--fixation-task", "--simulate-responses", "1"},
     "--simulate-responses is for rehearsals: give it with --simulate-scanner TR"},
    {"presses_without_a_task", {"--simulate-scanner", "1", "--simulate-responses", "1"},
     "--simulate-responses answers the fixation task's targets: give --fixation-task"},
    {"rate_above_one", {"--simulate-scanner", "1", "--fixation-task", "--simulate-responses", "1.5"},
     "--simulate-responses wants RATE[,DELAY]: a share of targets answered from 0 to 1, and seconds after each "
     "(default 0.45, at most 10), not \"1.5\""},
    {"delay_not_a_number", {"--simulate-scanner", "1", "--fixation-task", "--simulate-responses", "1,soon"},
     "--simulate-responses wants RATE[,DELAY]: a share of targets answered from 0 to 1, and seconds after each "
     "(default 0.45, at most 10), not \"1,soon\""},
    {"rate_missing", {"--simulate-scanner", "1", "--fixation-task", "--simulate-responses", ",0.4"},
     "--simulate-responses wants RATE[,DELAY]: a share of targets answered from 0 to 1, and seconds after each "
     "(default 0.45, at most 10), not \",0.4\""},
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class RehearsalRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(RehearsalRefusal, NamesTheFault) {
    const refusal_case& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("0");
    std::vector<char*> argv = program_arguments(args);
    run_options o;
    option_outcome parsed = parse_options(static_cast<int>(argv.size()), argv.data(), program_kind::vexdrift, o);
    EXPECT_EQ(parsed.action, option_outcome::error);
    EXPECT_EQ(parsed.message, c.fault);
}

INSTANTIATE_TEST_SUITE_P(Table, RehearsalRefusal, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

}  // namespace
