// The options before the positional arguments, and the warnings about
// positional arguments the operator may not mean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "raster.h"
#include "run/options/options.h"
#include "run/start/start_options.h"
#include "run/start/start.h"
#include "settings.h"
#include "start_up.h"

namespace {

// One command line, the outcome it must give and, for taken rows, the six settings compared at the
// end; the other fields of expected are never looked at.
struct parse_case {
    const char* name;
    std::vector<std::string> args;  // after the program name
    program_kind kind;
    // Names the type of option_outcome's action field without spelling out that type.
    decltype(option_outcome::action) action;
    std::vector<std::string> positional;  // after the program name
    std::string error;                    // part of the message, for errors
    // For a row that expects no options, this is a plain run_options{}.
    run_options expected;
};

// Builds the expected run_options from only the fields the test compares. screen defaults to -1 so
// that these rows agree with the rows that expect a plain run_options{} when no --screen is given.
run_options with(std::string keys, int skip, std::string log, bool exact = false, int screen = -1, bool prepare = false) {
    run_options o;
    o.trigger_keys = std::move(keys);
    o.skip = skip;
    o.log_prefix = std::move(log);
    o.exact_blocks = exact;
    o.screen = screen;
    o.prepare = prepare;
    return o;
}

constexpr program_kind one = program_kind::vexdrift;
constexpr program_kind two = program_kind::vexdrift2;
// Short names for the outcomes keep the table rows within reach of a glance.
constexpr auto run = option_outcome::run;
constexpr auto error = option_outcome::error;

// The rows show the forms a value takes: "5T" is kept as "5t", and "t5t" is kept as "t5", lower
// case with repeats dropped. "--log=a=b" splits at the first "=". "-1" is a positional argument,
// not an option. --help wins over the unknown option after it, and of --version and --help the
// first one given wins.
const parse_case parse_cases[] = {
    {"none", {"0", "6"}, one, run, {"0", "6"}, "", {}},
    {"no_arguments", {}, one, run, {}, "", {}},
    {"all_spaced", {"--trigger", "5T", "--skip", "2", "--log", "sub-01_task-x", "--exact-blocks", "--screen", "1", "3"},
     one, run, {"3"}, "", with("5t", 2, "sub-01_task-x", true, 1)},
    {"all_joined", {"--trigger=t5t", "--skip=0", "--log=a=b", "0"}, one, run, {"0"}, "", with("t5", 0, "a=b")},
    {"prepare", {"--prepare", "1", "8"}, one, run, {"1", "8"}, "", with("", 0, "", false, -1, true)},
    {"double_dash_ends_options", {"--exact-blocks", "--", "--x", "--y"}, one, run, {"--x", "--y"}, "", with("", 0, "", true)},
    {"double_dash_alone", {"--"}, one, run, {}, "", {}},
    // Options anywhere before "--", as GNU programs take them.
    {"option_after_arguments", {"0", "--exact-blocks"}, one, run, {"0"}, "", with("", 0, "", true)},
    {"log_after_the_number", {"0", "--log", "sub-01_task-x_run-1"}, one, run, {"0"}, "", with("", 0, "sub-01_task-x_run-1")},
    {"options_between_arguments", {"--prepare", "0", "--trigger", "5", "6"}, one, run, {"0", "6"}, "",
     with("5", 0, "", false, -1, true)},
    {"double_dash_after_arguments", {"0", "--", "--log", "x"}, one, run, {"0", "--log", "x"}, "", {}},
    {"single_dash_is_a_dataset_name", {"-1", "b"}, one, run, {"-1", "b"}, "", {}},
    {"help", {"--help", "--bogus"}, one, option_outcome::help, {}, "", {}},
    {"version", {"--version", "0"}, two, option_outcome::version, {}, "", {}},
    {"first_of_help_and_version_wins", {"--version", "--help"}, one, option_outcome::version, {}, "", {}},
    {"unknown", {"--trigger", "5", "--fast", "0"}, one, error, {},
     "unknown option --fast; vexdrift --help lists the options", {}},
    {"unknown_with_value", {"--speed=2", "0"}, one, error, {}, "unknown option --speed;", {}},
    {"unknown_after_arguments", {"0", "--fast"}, one, error, {}, "unknown option --fast;", {}},
    {"typo_near_an_option", {"--triger", "5", "0"}, one, error, {},
     "unknown option --triger (did you mean --trigger?); vexdrift --help lists the options", {}},
    {"letters_swapped", {"--exact-bloks", "0"}, one, error, {}, "(did you mean --exact-blocks?)", {}},
    {"start_of_a_name", {"--exact", "0"}, one, error, {}, "(did you mean --exact-blocks?)", {}},
    {"typo_in_vexdrift2", {"--sreen", "1", "0"}, two, error, {},
     "unknown option --sreen (did you mean --screen?); vexdrift2 --help lists the options", {}},
    {"missing_value", {"--log"}, one, error, {}, "--log needs a value", {}},
    {"value_on_a_switch", {"--exact-blocks=1", "0"}, one, error, {}, "--exact-blocks takes no value", {}},
    {"trigger_not_a_key", {"--trigger", "5 ", "0"}, one, error, {}, "letters or digits", {}},
    {"trigger_empty", {"--trigger=", "0"}, one, error, {}, "letters or digits", {}},
    {"trigger_function_key", {"--trigger", "F5", "0"}, one, error, {}, "--trigger F5: that names a key", {}},
    {"trigger_function_key_lower", {"--trigger=f12", "0"}, one, error, {}, "--trigger f12: that names a key", {}},
    {"trigger_key_name", {"--trigger", "Space", "0"}, one, error, {}, "that names a key", {}},
    {"skip_negative", {"--trigger", "5", "--skip", "-1", "0"}, one, error, {}, "--skip wants a number", {}},
    {"skip_not_a_number", {"--trigger", "5", "--skip", "two", "0"}, one, error, {}, "--skip wants a number", {}},
    {"skip_without_trigger", {"--skip", "2", "0"}, one, error, {}, "give them with --trigger", {}},
    {"screen_not_a_number", {"--screen", "1x", "0"}, one, error, {}, "--screen wants a display number", {}},
    {"log_empty", {"--log=", "0"}, one, error, {}, "--log wants a file name prefix", {}},
    {"prepare_refused_by_vexdrift2", {"--prepare", "0"}, two, error, {}, "--prepare", {}},
};

// Only the row's name is printed on failure.
void PrintTo(const parse_case& c, std::ostream* out) { *out << c.name; }

class Options : public testing::TestWithParam<parse_case> {};

TEST_P(Options, AreTakenFromTheFrontOfTheCommandLine) {
    const parse_case& c = GetParam();
    std::vector<std::string> args = c.args;
    std::vector<char*> argv = program_arguments(args);
    run_options got;
    option_outcome o = parse_options(static_cast<int>(argv.size()), argv.data(), c.kind, got);
    EXPECT_EQ(o.action, c.action);
    // Error rows are matched on a part of the message, so a row can pin down just the words it is
    // about.
    if (c.action == error) {
        EXPECT_NE(o.message.find(c.error), std::string::npos) << o.message;
        return;
    }
    std::vector<std::string> positional(o.positional.begin() + 1, o.positional.end());
    // The program name is "vexdrift" for the vexdrift2 rows too, so it comes from how the test
    // builds argv, not from the program kind.
    EXPECT_EQ(o.positional.front(), "vexdrift");
    EXPECT_EQ(positional, c.positional);
    // Rows for help and version stop here: the settings are compared only when the program would
    // run.
    if (c.action != run) return;
    EXPECT_EQ(got.trigger_keys, c.expected.trigger_keys);
    EXPECT_EQ(got.skip, c.expected.skip);
    EXPECT_EQ(got.log_prefix, c.expected.log_prefix);
    EXPECT_EQ(got.exact_blocks, c.expected.exact_blocks);
    EXPECT_EQ(got.screen, c.expected.screen);
    EXPECT_EQ(got.prepare, c.expected.prepare);
}

INSTANTIATE_TEST_SUITE_P(Table, Options, testing::ValuesIn(parse_cases),
                         [](const testing::TestParamInfo<parse_case>& i) { return std::string(i.param.name); });

// The scanner room's inputs: what each option keeps, and the combinations
// that mean nothing.
struct input_case {
    // A command line for vexdrift2 and either a part of its refusal or the input settings it must
    // keep.
    const char* name;
    std::vector<std::string> args;  // after the program name
    std::string error;              // part of the message; empty: taken
    run_options expected;
};

// Builds the expected input settings; a zero TR or volume count, or an empty key list, is what the
// rows expect when the option is not given.
run_options inputs(std::vector<std::string> devices, std::vector<serial_request> ports, std::string response_keys,
                   double simulated = 0, double tr = 0, int volumes = 0, bool grab = false) {
    run_options o;
    o.inputs = std::move(devices);
    o.serials = std::move(ports);
    o.response_keys = std::move(response_keys);
    o.simulated_tr = simulated;
    o.stated_tr = tr;
    o.volumes = volumes;
    o.grab = grab;
    return o;
}

// Takes o by value and returns the changed copy, so the call can wrap the result of inputs()
// directly.
run_options with_sensor(run_options o, char key) {
    o.photodiode_key = key;
    return o;
}

// A port without a speed gets 115200 baud, and ":9600" sets a speed. The by-path name keeps all of
// its colons and the default speed. Response keys are kept in lower case ("B1" as "b1"). With
// --fixation-task the default response keys lose both the trigger "5" and the sensor key "p":
// "...mno" is followed by "qrs".
const input_case input_cases[] = {
    {"devices_and_a_port",
     {"--trigger", "5", "--input", "/dev/input/event3", "--input=/tmp/box", "--grab", "--serial", "/dev/ttyUSB0", "0"},
     "",
     inputs({"/dev/input/event3", "/tmp/box"}, {{"/dev/ttyUSB0", 115200}}, "", 0, 0, 0, true)},
    {"port_with_baud", {"--trigger", "5", "--serial=/dev/ttyACM0:9600", "0"}, "", inputs({}, {{"/dev/ttyACM0", 9600}}, "")},
    // A by-path name has colons of its own.
    {"port_named_with_colons", {"--trigger", "t", "--serial", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "0"},
     "", inputs({}, {{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 115200}}, "")},
    {"responses", {"--trigger", "5", "--response-keys", "1234", "0"}, "", inputs({}, {}, "1234")},
    {"responses_alone", {"--input", "/tmp/box", "--response-keys", "B1", "0"}, "", inputs({"/tmp/box"}, {}, "b1")},
    {"rehearsal_with_dummies", {"--simulate-scanner", "2", "--skip", "4", "0"}, "", inputs({}, {}, "", 2)},
    {"stated_protocol", {"--trigger", "5", "--tr", "1.5", "--volumes", "210", "0"}, "", inputs({}, {}, "", 0, 1.5, 210)},
    {"response_keys_overlap_triggers", {"--trigger", "5t", "--response-keys", "1t", "0"},
     "--response-keys 1t: t is a trigger key too (--trigger 5t)", {}},
    {"grab_without_device", {"--trigger", "5", "--grab", "0"}, "--grab takes the --input devices", {}},
    {"device_without_keys", {"--input", "/tmp/box", "0"}, "say which with --trigger or --response-keys", {}},
    {"port_without_keys", {"--serial", "/dev/ttyUSB0", "0"}, "--serial reads trigger and button keys", {}},
    {"baud_unknown", {"--trigger", "5", "--serial", "/dev/ttyUSB0:12345", "0"}, "no serial port speed of 12345 baud", {}},
    {"port_empty", {"--trigger", "5", "--serial", ":9600", "0"}, "--serial wants a port", {}},
    {"simulated_tr_zero", {"--simulate-scanner", "0", "0"}, "--simulate-scanner wants a repetition time", {}},
    {"simulated_tr_a_word", {"--simulate-scanner", "two", "0"}, "--simulate-scanner wants a repetition time", {}},
    {"tr_negative", {"--trigger", "5", "--tr", "-2", "0"}, "--tr wants a repetition time", {}},
    {"volumes_zero", {"--trigger", "5", "--volumes", "0", "0"}, "--volumes wants a number of volumes", {}},
    {"tr_without_triggers", {"--tr", "2", "0"}, "--tr states what the scanner's triggers will show", {}},
    {"volumes_without_triggers", {"--volumes", "100", "0"}, "--volumes states what the scanner's triggers will show", {}},
    // A light sensor's key: neither a trigger nor a response, through a device, for the log.
    {"photodiode_alone", {"--input", "/tmp/sensor", "--photodiode-key", "P", "--photodiode-patch", "br", "--log", "run", "0"}, "",
     with_sensor(inputs({"/tmp/sensor"}, {}, ""), 'p')},
    {"photodiode_left_out_of_the_tasks_keys",
     {"--trigger", "5", "--input", "/tmp/box", "--fixation-task", "--photodiode-key", "p", "--photodiode-patch", "br",
      "--log", "run", "0"}, "",
     with_sensor(inputs({"/tmp/box"}, {}, "012346789abcdefghijklmnoqrstuvwxyz"), 'p')},
    {"photodiode_without_device", {"--trigger", "5", "--photodiode-key", "p", "--log", "run", "0"},
     "--photodiode-key p: the light sensor's reports come through --input or --serial", {}},
    {"photodiode_a_trigger_key", {"--trigger", "5", "--serial", "/dev/ttyUSB0", "--photodiode-key", "5", "--log", "run", "0"},
     "--photodiode-key 5 is a trigger key too", {}},
    {"photodiode_a_response_key",
     {"--input", "/tmp/box", "--response-keys", "1p", "--photodiode-key", "p", "--log", "run", "0"},
     "--photodiode-key p is a response key too", {}},
    {"photodiode_without_patch", {"--input", "/tmp/sensor", "--photodiode-key", "p", "--log", "run", "0"},
     "--photodiode-key p: the sensor reports the patch lighting: give --photodiode-patch CORNER", {}},
    {"photodiode_without_log", {"--input", "/tmp/sensor", "--photodiode-key", "p", "--photodiode-patch", "br", "0"},
     "the measured onsets go into the run's log: give --log or --bids", {}},
    {"photodiode_two_keys", {"--input", "/tmp/sensor", "--photodiode-key", "pq", "--log", "run", "0"},
     "--photodiode-key wants one letter or digit, not \"pq\"", {}},
};

// Only the row's name is printed on failure.
void PrintTo(const input_case& c, std::ostream* out) { *out << c.name; }

class InputOptions : public testing::TestWithParam<input_case> {};

TEST_P(InputOptions, KeepTheScannerRoomsInputs) {
    const input_case& c = GetParam();
    std::vector<std::string> args = c.args;
    std::vector<char*> argv = program_arguments(args);
    run_options got;
    // Every input row is parsed as vexdrift2.
    option_outcome o = parse_options(static_cast<int>(argv.size()), argv.data(), program_kind::vexdrift2, got);
    if (!c.error.empty()) {
        EXPECT_EQ(o.action, error);
        EXPECT_NE(o.message.find(c.error), std::string::npos) << o.message;
        return;
    }
    // ASSERT, because the fields compared below mean nothing after a refusal.
    ASSERT_EQ(o.action, run) << o.message;
    EXPECT_EQ(got.inputs, c.expected.inputs);
    // The sizes are asserted first, because the loop indexes both lists with the same k.
    ASSERT_EQ(got.serials.size(), c.expected.serials.size());
    // Port and baud are compared field by field, which shows which one differs.
    for (size_t k = 0; k < got.serials.size(); k++) {
        EXPECT_EQ(got.serials[k].port, c.expected.serials[k].port);
        EXPECT_EQ(got.serials[k].baud, c.expected.serials[k].baud);
    }
    EXPECT_EQ(got.grab, c.expected.grab);
    EXPECT_EQ(got.response_keys, c.expected.response_keys);
    EXPECT_EQ(got.simulated_tr, c.expected.simulated_tr);
    EXPECT_EQ(got.stated_tr, c.expected.stated_tr);
    EXPECT_EQ(got.volumes, c.expected.volumes);
    EXPECT_EQ(got.photodiode_key, c.expected.photodiode_key);
}

INSTANTIATE_TEST_SUITE_P(Table, InputOptions, testing::ValuesIn(input_cases),
                         [](const testing::TestParamInfo<input_case>& i) { return std::string(i.param.name); });

// The program itself: what reaches standard output and standard error, and
// the status, for the options that end the start at once.
TEST(OptionsOfTheProgram, EndTheStartAsTheirTextSays) {
    // An empty directory for the program to run in; the end of the test checks that it is still
    // empty.
    scratch_dir dir;
    std::string err;
    // The real program binary, with its standard output in r.out and its standard error in err; a
    // positional "0" after --version shows that --version ends the start before any work is done.
    child_result r = run_program({VEXDRIFT_PROGRAM, "--version", "0"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("vexdrift ") + VEXDRIFT_VERSION + "\n");
    EXPECT_EQ(err, "");

    r = run_program({VEXDRIFT_PROGRAM, "--help"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 0);
    // The help starts with the usage text word for word, and the options section follows it.
    EXPECT_EQ(r.out.substr(0, usage.size()), usage);
    EXPECT_NE(r.out.find("--trigger KEYS"), std::string::npos);
    EXPECT_EQ(err, "");

    r = run_program({VEXDRIFT_PROGRAM, "--fast", "0"}, dir.path(), "", &err);
    // An unknown option ends with status 2. The usage goes to standard output, and the refusal,
    // prefixed with the program name, goes to standard error.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(err, "vexdrift: unknown option --fast; vexdrift --help lists the options\n");

    // Nothing was made in any of them.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The options section names the program it belongs to and what it offers:
// vexdrift2 keeps no stimuli and has no --prepare.
TEST(OptionsOfTheProgram, HelpNamesItsProgram) {
    for (program_kind kind : {program_kind::vexdrift, program_kind::vexdrift2}) {
        // Each program's help is printed in a child after set_program, so that each print uses its
        // own program kind.
        child_result r = run_child([&] {
            set_program(kind);
            print_options_help();
        });
        bool first = kind == program_kind::vexdrift;
        // rfind with position 0 checks that the text starts with the heading; anything else gives
        // a value other than 0.
        EXPECT_EQ(r.out.rfind(first ? "Options of vexdrift," : "Options of vexdrift2,", 0), 0u) << r.out;
        // --prepare appears in vexdrift's help and not in vexdrift2's.
        EXPECT_EQ(r.out.find("--prepare") != std::string::npos, first) << r.out;
        EXPECT_NE(r.out.find(" --trigger KEYS "), std::string::npos);
    }
}

// --screen chooses the display before the window opens; without it the
// window request keeps the first display.
TEST(OptionsOfTheProgram, ChooseTheDisplayForTheWindow) {
    for (bool given : {true, false}) {
        child_result r = run_child([&] {
            std::vector<std::string> args = {"--screen", "2", "0"};
            // Drops "--screen", "2" so that the same argv is tried without the option.
            if (!given) args.erase(args.begin(), args.begin() + 2);
            std::vector<char*> argv = program_arguments(args);
            // start_options parses the options and sets the window request as a side effect, which
            // raster_request() then reads.
            std::vector<char*> positional = start_options(static_cast<int>(argv.size()), argv.data(), program_kind::vexdrift);
            printf("%d %zu %s\n", raster_request().screen, positional.size(), positional[1]);
        });
        // Without --screen the request keeps display 0. The remaining arguments are the same in
        // both cases, so both words of the option are removed from them.
        EXPECT_EQ(r.out, given ? "2 3 0\n" : "0 3 0\n");
    }
}

// A dataset whose name starts with "--" is reached after "--", through the
// specified name path (which refuses the missing pair with its own message).
TEST(OptionsOfTheProgram, LeaveADatasetNamedLikeAnOptionToTheCommandLine) {
    scratch_dir dir;
    std::string err;
    // After "--", "--x" is taken as a dataset name. The run fails with status 1 on the missing
    // dataset, and the message goes to standard output after the usage.
    child_result r = run_program({VEXDRIFT_PROGRAM, "--", "--x", "--y"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage + "Dataset --x does not exist\n");
    EXPECT_EQ(err, "");
}

// The positional arguments of one run and the warnings expected for them, in order; an empty list
// means no output.
struct warning_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> warnings;
};

// Numeric positional arguments are read in the order exptno, rings/pinwheels, STATIC2, speed,
// offset1, offset2, and any after the sixth are listed as extra. With names, the third argument is
// already extra. A word with trailing text keeps its leading number ("3x" is taken as 3), and a
// word with no number is taken as 0.
const warning_case warning_cases[] = {
    {"plain", {"0"}, {}},
    {"all_in_range", {"1", "8", "1", "0.5", "10", "255"}, {}},
    {"speed_a_word",
     {"0", "6", "0", "fast"},
     {"vexdrift: speed \"fast\" is not a number; taken as 0 (a static movie)"}},
    {"count_a_word",
     {"0", "many"},
     {"vexdrift: rings/pinwheels \"many\" is not a whole number; taken as 0"}},
    {"no_rings", {"0", "0"}, {"vexdrift: 0 rings/pinwheels: the regions will not show as the usage describes"}},
    {"experiment_with_trailing_text", {"3x"}, {"vexdrift: exptno \"3x\" is not a whole number; taken as 3"}},
    {"experiment_without_stimulus",
     {"7"},
     {"vexdrift: experiment 7 has no stimulus of its own (0 rings, 1 pinwheels, 2 checkerboard, 3 contrast)"}},
    {"out_of_range",
     {"0", "6", "2", "20", "-5", "300"},
     {"vexdrift: STATIC2 2 is neither 0 nor 1; taken as static", "vexdrift: speed 20 is outside .1 to 10.0",
      "vexdrift: offset1 -5 is outside 0 to 255", "vexdrift: offset2 300 is outside 0 to 255"}},
    {"extra_numbers", {"0", "6", "0", "1", "0", "0", "9", "x"}, {"vexdrift: extra arguments ignored: 9 x"}},
    {"extra_names", {"a", "b", "c"}, {"vexdrift: extra arguments ignored: c"}},
};

void PrintTo(const warning_case& c, std::ostream* out) { *out << c.name; }

class ArgumentWarnings : public testing::TestWithParam<warning_case> {};

// Each row runs in a child, so the global settings the command line sets start fresh every time.
TEST_P(ArgumentWarnings, NameWhatTheOperatorMayNotMean) {
    const warning_case& c = GetParam();
    child_result r = run_child([&] {
        // Sets the settings back to their defaults before this row's arguments are read.
        reset_settings();
        std::vector<std::string> args = c.args;
        std::vector<char*> argv = program_arguments(args);
        // The arguments are read first, and argument_warnings then gets the same argv.
        read_command_line(static_cast<int>(argv.size()), argv.data());
        for (const std::string& line : argument_warnings(static_cast<int>(argv.size()), argv.data()))
            printf("%s\n", line.c_str());
    });
    std::string expected;
    // Each warning is one line ending in a newline, so a row with no warnings expects no output at
    // all.
    for (const std::string& line : c.warnings) expected += line + "\n";
    EXPECT_EQ(r.out, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentWarnings, testing::ValuesIn(warning_cases),
                         [](const testing::TestParamInfo<warning_case>& i) { return std::string(i.param.name); });

// The warnings go to standard error; standard output stays as specified.
TEST(ArgumentWarningsOfTheProgram, GoToStandardErrorOnly) {
    scratch_dir dir;
    std::string err;
    // Status 1 comes from the missing dataset "a". The warning about the extra "c" goes to
    // standard error only, and standard output keeps just the usage and the dataset message.
    child_result r = run_program({VEXDRIFT_PROGRAM, "a", "b", "c"}, dir.path(), "", &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage + "Dataset a does not exist\n");
    EXPECT_EQ(err, "vexdrift: extra arguments ignored: c\n");
}

}  // namespace
