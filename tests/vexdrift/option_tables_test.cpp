// The composed option table and its generic parsing: each option's value
// refused with its own words, on the command line as through apply_option
// (where a configuration file's values will come in), the faults of names
// and values, and --help listing every option of a program once.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "run/options/options.h"
#include "start_up.h"

namespace {

// One option with a value it must refuse, and the exact line of that refusal; every row is run for
// both programs, so the option has to be known to each of them with the same words.
struct value_case {
    const char* option;
    const char* value;
    std::string message;  // the whole line
};

// The values sit just past each rule: "1234567" and "3601" pass the upper limits of --skip and
// --tr, "4294967296" is one more than the largest seed 4294967295, " 2" is refused for its leading
// space, and "vh" is refused though it names the same two mirrors as hv. A row for an option only
// one program has, such as --prepare, would fail here, because vexdrift2 refuses it with other
// words.
const value_case value_cases[] = {
    {"--trigger", "5 ", "--trigger wants letters or digits (such as 5 or 5t), not \"5 \""},
    {"--trigger", "F5",
     "--trigger F5: that names a key, which a trigger box does not type; give the characters it types, letters or "
     "digits (such as 5 or 5t)"},
    {"--skip", "-1", "--skip wants a number of triggers, not \"-1\""},
    {"--skip", "1234567", "--skip wants a number of triggers, not \"1234567\""},
    {"--log", "", "--log wants a file name prefix"},
    {"--bids", "", "--bids wants a dataset directory"},
    {"--sub", "a-b", "--sub wants a label of letters and digits only (BIDS), not \"a-b\""},
    {"--ses", "0 1", "--ses wants a label of letters and digits only (BIDS), not \"0 1\""},
    {"--task", "x_y", "--task wants a label of letters and digits only (BIDS), not \"x_y\""},
    {"--run", "0", "--run wants a run index (1 or more), not \"0\""},
    {"--screen", "1x", "--screen wants a display number (0 first), not \"1x\""},
    {"--input", "", "--input wants the path of an input device"},
    {"--serial", "/dev/ttyUSB0:12345", "--serial /dev/ttyUSB0:12345: no serial port speed of 12345 baud"},
    {"--serial", ":9600", "--serial wants a port such as /dev/ttyUSB0 or /dev/ttyUSB0:9600"},
    {"--response-keys", "1 2", "--response-keys wants letters or digits (such as 5 or 5t), not \"1 2\""},
    {"--response-keys", "esc",
     "--response-keys esc: that names a key, which a trigger box does not type; give the characters it types, "
     "letters or digits (such as 5 or 5t)"},
    {"--simulate-scanner", "0", "--simulate-scanner wants a repetition time in seconds above 0, not \"0\""},
    {"--tr", "3601", "--tr wants a repetition time in seconds above 0, not \"3601\""},
    {"--tr", " 2", "--tr wants a repetition time in seconds above 0, not \" 2\""},
    {"--volumes", "0", "--volumes wants a number of volumes, not \"0\""},
    {"--mirror", "x", "--mirror wants h, v or hv (left-right, top-bottom, both), not \"x\""},
    {"--mirror", "vh", "--mirror wants h, v or hv (left-right, top-bottom, both), not \"vh\""},
    {"--refresh", "fast", "--refresh wants the rate in Hz the movies are made for, not \"fast\""},
    {"--screen-size", "40", "--screen-size wants the visible picture's WIDTHxHEIGHT in centimetres (such as 40x30), not \"40\""},
    {"--distance", "far", "--distance wants the eye-to-screen distance in cm, not \"far\""},
    {"--fixation-task-interval", "2", "--fixation-task-interval wants MIN,MAX in seconds (such as 2,6), not \"2\""},
    {"--fixation-task-interval", "6,2", "--fixation-task-interval 6,2: MIN is larger than MAX"},
    {"--fixation-task-interval", "1,2",
     "--fixation-task-interval 1,2: the intervals must lie from 1.5 s (a hit's window, so that a press answers one "
     "target) to 30 s (a block)"},
    {"--seed", "4294967296", "--seed wants a whole number from 0 to 4294967295, not \"4294967296\""},
};

// Lets gtest print a failing row as its option and value, such as "--tr 3601", instead of the
// struct's raw bytes.
void PrintTo(const value_case& c, std::ostream* out) { *out << c.option << " " << c.value; }

// Carries no state of its own; it only hands each value_case to the test through GetParam.
class OptionValues : public testing::TestWithParam<value_case> {};

// The same words whichever program, and whether the value came from the
// command line (spaced or joined) or on its own.
TEST_P(OptionValues, AreRefusedWithTheOptionsOwnWords) {
    const value_case& c = GetParam();
    // Both programs must refuse the value with the same line.
    for (program_kind kind : {program_kind::vexdrift, program_kind::vexdrift2}) {
        for (bool joined : {false, true}) {
            // Builds either "--skip=-1", "0" or "--skip", "-1", "0". A positional "0" follows, so
            // that only the option's value can make the parse fail. The joined form with an empty
            // value, such as "--log=", has to give the same words as the spaced "--log", "".
            std::vector<std::string> args = joined ? std::vector<std::string>{std::string(c.option) + "=" + c.value, "0"}
                                                   : std::vector<std::string>{c.option, c.value, "0"};
            std::vector<char*> argv = program_arguments(args);
            run_options o;
            // parse_options fills o as it goes and reports the result in the returned
            // option_outcome, whose message holds the refusal.
            option_outcome r = parse_options(static_cast<int>(argv.size()), argv.data(), kind, o);
            EXPECT_EQ(r.action, option_outcome::error);
            // The whole line is compared, not a part of it, so any change of wording in the parser
            // shows here.
            EXPECT_EQ(r.message, c.message) << (joined ? "joined" : "spaced");
        }
        // A fresh run_options, so that nothing the command line parsed above is carried into the
        // apply_option check.
        run_options o;
        // apply_option gets the name and the value apart, with no "=" to split, and returns the
        // refusal as a string; the ApplyOption test shows that it returns an empty string when the
        // value is taken.
        EXPECT_EQ(apply_option(c.option, c.value, kind, o), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OptionValues, testing::ValuesIn(value_cases),
                         [](const testing::TestParamInfo<value_case>& i) {
                             // Drops the leading "--" and appends the row's index, because an
                             // option appears in several rows: "--response-keys" at index 14
                             // becomes "response-keys_14" and then "response_keys_14".
                             std::string name = std::string(i.param.option + 2) + "_" + std::to_string(i.index);
                             // gtest accepts only letters, digits and underscores in parameter
                             // names, so the hyphens left inside option names are replaced.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// One command line for one program and either the exact refusal expected or the positional
// arguments expected once it is taken.
struct name_case {
    const char* name;
    std::vector<std::string> args;  // after the program name
    program_kind kind;
    std::string message;            // the whole line; empty: taken
    // Compared without the program name, which parse_options keeps in front of the positional
    // arguments.
    std::vector<std::string> positional;
};

// Short aliases keep the rows of the table readable.
constexpr program_kind one = program_kind::vexdrift;
constexpr program_kind two = program_kind::vexdrift2;

// With "--fixation", a start shared by --fixation-task and --fixation-task-interval, the hint
// names the option listed first. --speed gets no hint, though it differs from --seed by one
// letter. The three rows about "--" show that it is a value when an option is waiting for one,
// that it ends the options otherwise, and that a second "--" is kept as a positional argument.
const name_case name_cases[] = {
    {"slip_of_a_letter", {"--triger", "5", "0"}, one,
     "unknown option --triger (did you mean --trigger?); vexdrift --help lists the options", {}},
    {"start_of_a_name_takes_the_first", {"--fixation", "0"}, two,
     "unknown option --fixation (did you mean --fixation-task?); vexdrift2 --help lists the options", {}},
    // The hint never names an option the program lacks.
    {"no_hint_to_another_programs_option", {"--prepar", "0"}, two,
     "unknown option --prepar; vexdrift2 --help lists the options", {}},
    {"hint_to_its_own", {"--prepar", "0"}, one,
     "unknown option --prepar (did you mean --prepare?); vexdrift --help lists the options", {}},
    {"option_of_the_other_program", {"--prepare", "0"}, two,
     "--prepare is vexdrift's: vexdrift2 keeps no stimuli to prepare", {}},
    // A positional argument's name is no slip of --seed.
    {"name_of_a_positional_argument", {"--speed", "2", "0"}, one,
     "unknown option --speed; vexdrift --help lists the options", {}},
    {"value_missing_at_the_end", {"0", "--trigger"}, one, "option --trigger needs a value", {}},
    {"value_on_a_switch", {"--grab=yes", "0"}, two, "option --grab takes no value", {}},
    {"empty_value_joined", {"--log=", "0"}, one, "--log wants a file name prefix", {}},
    // The word after an option that takes a value is its value, "--" too.
    {"double_dash_as_a_value", {"--log", "--", "0"}, one, "", {"0"}},
    {"double_dash_ends_the_options", {"0", "--", "--trigger", "5"}, one, "", {"0", "--trigger", "5"}},
    {"a_second_double_dash_is_positional", {"--", "--", "x"}, two, "", {"--", "x"}},
};

// Only the row's name is printed, which is enough to find it in the table.
void PrintTo(const name_case& c, std::ostream* out) { *out << c.name; }

class OptionNames : public testing::TestWithParam<name_case> {};

TEST_P(OptionNames, AreFoundOrRefusedByTheGenericParser) {
    const name_case& c = GetParam();
    std::vector<std::string> args = c.args;
    std::vector<char*> argv = program_arguments(args);
    run_options o;
    option_outcome r = parse_options(static_cast<int>(argv.size()), argv.data(), c.kind, o);
    // A non-empty message marks a row that must be refused; the positional arguments are not
    // checked for those rows.
    if (!c.message.empty()) {
        EXPECT_EQ(r.action, option_outcome::error);
        EXPECT_EQ(r.message, c.message);
        return;
    }
    // ASSERT rather than EXPECT, because the positional arguments of a refused parse mean nothing;
    // the message shows why the parse was refused.
    ASSERT_EQ(r.action, option_outcome::run) << r.message;
    // begin() + 1 skips the program name, so {"0", "--", "--trigger", "5"} leaves {"0",
    // "--trigger", "5"}.
    EXPECT_EQ(std::vector<std::string>(r.positional.begin() + 1, r.positional.end()), c.positional);
}

INSTANTIATE_TEST_SUITE_P(Table, OptionNames, testing::ValuesIn(name_cases),
                         [](const testing::TestParamInfo<name_case>& i) { return std::string(i.param.name); });

// apply_option takes a value as the command line does, whoever gives it:
// a switch whatever its text, a later value over an earlier one, the
// repeatable options one more each time; the options that end a start are
// no settings; and the combinations are judged once all are taken.
TEST(ApplyOption, TakesAValueAsTheCommandLineDoes) {
    // The same run_options serves every call below, so each call's effect builds on the ones
    // before it.
    run_options o;
    // On the command line a switch with a value is refused ("--grab=yes" takes no value), while
    // apply_option accepts the switch and ignores its text.
    EXPECT_EQ(apply_option("--fullscreen", "true", program_kind::vexdrift, o), "");
    EXPECT_TRUE(o.fullscreen);
    EXPECT_EQ(apply_option("--trigger", "5T", program_kind::vexdrift, o), "");
    EXPECT_EQ(apply_option("--trigger", "t", program_kind::vexdrift, o), "");
    // The later "t" replaces "5T" and is not added to it.
    EXPECT_EQ(o.trigger_keys, "t");
    EXPECT_EQ(apply_option("--input", "/tmp/a", program_kind::vexdrift2, o), "");
    EXPECT_EQ(apply_option("--input", "/tmp/b", program_kind::vexdrift2, o), "");
    // --input, unlike --trigger, keeps every value it is given, in order.
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
    // given records each applied name in order, repeats included, so a name can be found there
    // even though its value was replaced.
    EXPECT_EQ(o.given, (std::vector<std::string>{"--fullscreen", "--trigger", "--trigger", "--input", "--input"}));
    EXPECT_EQ(apply_option("--help", "", program_kind::vexdrift, o), "--help is no setting: it ends the start");
    EXPECT_EQ(apply_option("--triger", "5", program_kind::vexdrift, o),
              "unknown option --triger (did you mean --trigger?); vexdrift --help lists the options");

    // Taken one by one, refused together.
    run_options alone;
    EXPECT_EQ(apply_option("--distance", "57", program_kind::vexdrift, alone), "");
    // --distance is taken by itself, and only settle_options notices that --screen-size is
    // missing.
    EXPECT_EQ(settle_options(alone), "--screen-size and --distance go together: degrees of visual angle need both");
    run_options task;
    EXPECT_EQ(apply_option("--fixation-task-interval", "2,6", program_kind::vexdrift, task), "");
    EXPECT_EQ(settle_options(task), "--fixation-task-interval is for the fixation task's schedule: give --fixation-task");
    EXPECT_EQ(apply_option("--fixation-task", "", program_kind::vexdrift, task), "");
    EXPECT_EQ(apply_option("--trigger", "5", program_kind::vexdrift, task), "");
    // Once --fixation-task and a trigger are given, settle_options accepts the options and fills
    // in the default response keys.
    EXPECT_EQ(settle_options(task), "");
    // The default is every digit and lowercase letter except the trigger key: the "5" is missing
    // after "4".
    EXPECT_EQ(task.response_keys, "012346789abcdefghijklmnopqrstuvwxyz");
}

// The options' heads in the --help text of a program, in order.
std::vector<std::string> help_heads(program_kind kind) {
    // The help is printed inside run_child, and the test reads it back from r.out.
    child_result r = run_child([&] {
        set_program(kind);
        print_options_help();
    });
    std::vector<std::string> heads;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(" --", 0) == 0) heads.push_back(line.substr(1, line.find(' ', 1) - 1));
    return heads;
}

// Every subsystem's table reaches --help once (a table composed twice or
// left out shows here), in the order it always had, and vexdrift2 lacks
// only what it cannot do.
TEST(ComposedTable, ListsEachOptionOnceInItsPlace) {
    std::vector<std::string> first = help_heads(program_kind::vexdrift);
    // The full list for vexdrift in help order; a table composed twice would repeat its names, and
    // a table left out would leave a gap.
    const std::vector<std::string> expected = {
        "--trigger", "--skip", "--log", "--bids", "--sub", "--ses", "--task", "--run", "--allow-new-label",
        "--marker-serial", "--marker-codes", "--exact-blocks", "--block-seconds", "--screen", "--input", "--grab",
        "--serial", "--response-keys", "--photodiode-key", "--simulate-scanner", "--tr", "--volumes", "--prepare",
        "--fullscreen", "--mirror", "--refresh", "--strict-display", "--screen-size", "--distance", "--gamma",
        "--aperture-deg", "--scale-filter", "--photodiode-patch",
        "--realtime", "--fixation-task", "--fixation-task-interval", "--seed", "--simulate-responses", "--config",
        "--no-config", "--show-config", "--quiet-status", "--session", "--order-row", "--help", "--version"};
    EXPECT_EQ(first, expected);
    std::vector<std::string> second = help_heads(program_kind::vexdrift2);
    std::vector<std::string> vexdrift_only = expected;
    // Each of the three must be in expected; the erase removes it where it stands, so the rest
    // keep their order.
    for (const char* own : {"--prepare", "--session", "--order-row"})
        vexdrift_only.erase(std::find(vexdrift_only.begin(), vexdrift_only.end(), own));
    EXPECT_EQ(second, vexdrift_only);
}

}  // namespace
