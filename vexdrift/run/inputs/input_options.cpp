/*
 * Reads the scanner and trigger options into an input_options record, in tables of the same form
 * as the display options: each entry's routine stores its value and returns the refusal or an
 * empty string. Helpers read times in seconds, serial ports with an optional speed, and key lists,
 * which are lower-cased and keep each key once. input_combination_fault then checks the finished
 * record across options, and waits_for_pulses and uses_scanner_inputs tell later steps whether the
 * start waits for triggers and whether any scanner input is in use.
 */
#include "run/inputs/input_options.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "run/inputs/serial_port.h"

namespace {

// A time in seconds for --simulate-scanner and --tr: a number above 0, at
// most an hour.
bool read_seconds(const std::string& text, double& value) {
    // strtod skips leading white space, so " 2" would otherwise pass.
    if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    // The whole text must be the number: "2s" stops at s and is refused, "nan" passes both range
    // tests and is caught by isfinite, and "2.5" is kept.
    if (*end != '\0' || !std::isfinite(v) || v <= 0 || v > 3600) return false;
    value = v;
    return true;
}

// PORT or PORT:BAUD; a port's own name may hold colons (by-path names).
std::string read_serial(const std::string& text, std::vector<serial_request>& ports) {
    serial_request port{text, default_serial_baud};
    // The last colon is taken, so a port name holding colons keeps them: "/dev/ttyUSB0:9600"
    // splits into port and 9600, while a tail that is not all digits leaves the whole text as the
    // port at the default speed.
    size_t colon = text.rfind(':');
    std::string baud = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (!baud.empty() && baud.find_first_not_of("0123456789") == std::string::npos) {
        port.port = text.substr(0, colon);
        // More than eight digits are not handed to atoi, so it cannot overflow; -1 goes to
        // serial_baud_supported instead.
        port.baud = baud.size() <= 8 ? atoi(baud.c_str()) : -1;
        if (!serial_baud_supported(port.baud)) return "--serial " + text + ": no serial port speed of " + baud + " baud";
    }
    // ":9600" leaves an empty port and is refused here.
    if (port.port.empty()) return "--serial wants a port such as /dev/ttyUSB0 or /dev/ttyUSB0:9600";
    ports.push_back(port);
    return "";
}

// Names of keys that no trigger box types as a character: F1 .. F24 and
// the like would otherwise read as the letter and digits of their name.
bool names_a_key(const std::string& text) {
    std::string t;
    for (char c : text) t += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Example: "F5", "f12" and "F99" match; "f", "5f", "fa" and "f123" do not.
    if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' && isdigit(static_cast<unsigned char>(t[1])) &&
        (t.size() == 2 || isdigit(static_cast<unsigned char>(t[2]))))
        return true;
    for (const char* name : {"esc", "escape", "enter", "return", "space", "tab"})
        if (t == name) return true;
    return false;
}

// Keys as the window and the input devices report them: letters (either
// case) and digits, each once.
std::string read_keys(const std::string& option, const std::string& text, std::string& keys) {
    std::string refusal = option + " wants letters or digits (such as 5 or 5t), not \"" + text + "\"";
    if (text.empty()) return refusal;
    // The key-name test comes first because "F5" is made of a letter and a digit and would
    // otherwise pass as the keys f and 5.
    if (names_a_key(text))
        return option + " " + text + ": that names a key, which a trigger box does not type; give the characters "
               "it types, letters or digits (such as 5 or 5t)";
    // A repeated option replaces the earlier keys rather than adding to them.
    keys.clear();
    for (char c : text) {
        if (!isalnum(static_cast<unsigned char>(c))) return refusal;
        char key = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Lower-cased and kept once: "5T5t" gives "5t".
        if (keys.find(key) == std::string::npos) keys += key;
    }
    return "";
}

}  // namespace

const option_table<input_options>& trigger_option_table() {
    static const option_table<input_options> table = {
        {"--trigger", "KEYS", offered_to::both, true,
         [](const std::string& v, input_options& o) { return read_keys("--trigger", v, o.trigger_keys); },
         "the run also starts on one of KEYS (letters or digits, e.g. 5 or 5t)\n"
         "pressed in the stimulus window or typed by an --input or --serial\n"
         "device; a number on the console still starts it"},
        {"--skip", "N", offered_to::both, true,
         [](const std::string& v, input_options& o) {
             return read_count(v, o.skip) ? std::string() : "--skip wants a number of triggers, not \"" + v + "\"";
         },
         "start on trigger N+1 (dummy volumes); earlier triggers are logged"},
    };
    return table;
}

const option_table<input_options>& scanner_input_option_table() {
    static const option_table<input_options> table = {
        {"--input", "PATH", offered_to::both, true,
         [](const std::string& v, input_options& o) {
             // Each --input adds one device; the path is stored before the empty test.
             o.inputs.push_back(v);
             return v.empty() ? std::string("--input wants the path of an input device") : std::string();
         },
         "read trigger and button keys from the evdev device PATH (such as\n"
         "/dev/input/by-id/usb-...-event-kbd) whatever window has the focus,\n"
         "timed by the kernel; may be given more than once",
         true},
        {"--grab", nullptr, offered_to::both, true,
         [](const std::string&, input_options& o) {
             o.grab = true;
             return std::string();
         },
         "take the --input devices for this program alone: their keys do not\n"
         "also type into the desktop"},
        {"--serial", "PORT[:BAUD]", offered_to::both, true,
         [](const std::string& v, input_options& o) { return read_serial(v, o.serials); },
         "read trigger characters from the serial port PORT, one byte an event,\n"
         "raw 8N1 at BAUD (default 115200); may be given more than once",
         true},
        {"--response-keys", "KEYS", offered_to::both, true,
         [](const std::string& v, input_options& o) { return read_keys("--response-keys", v, o.response_keys); },
         "keys of the participant's buttons (letters or digits, e.g. 1234), from\n"
         "any source: each press in the run is a response row of the events file"},
        {"--photodiode-key", "KEY", offered_to::both, true,
         [](const std::string& v, input_options& o) {
             if (v.size() != 1 || !isalnum(static_cast<unsigned char>(v[0])))
                 return "--photodiode-key wants one letter or digit, not \"" + v + "\"";
             // Stored lower-cased like the key lists, so the comparisons with trigger_keys and
             // response_keys match whatever case was typed.
             o.photodiode_key = static_cast<char>(tolower(static_cast<unsigned char>(v[0])));
             return std::string();
         },
         "the key a light sensor's interface types (through --input or --serial)\n"
         "when the screen's patch lights: each report is matched to the patch\n"
         "onset it answers, at most 100 ms before it; the log gets photodiode\n"
         "rows, the lags and the events' measured_onset column; needs --log"},
        {"--simulate-scanner", "TR", offered_to::both, true,
         [](const std::string& v, input_options& o) {
             return read_seconds(v, o.simulated_tr)
                        ? std::string()
                        : "--simulate-scanner wants a repetition time in seconds above 0, not \"" + v + "\"";
         },
         "rehearse without a scanner: after the console's number (or a key in\n"
         "the window) the program makes the trigger pulses itself, every TR\n"
         "seconds, dummy volumes included"},
        {"--tr", "SECONDS", offered_to::both, true,
         [](const std::string& v, input_options& o) {
             return read_seconds(v, o.stated_tr) ? std::string()
                                                 : "--tr wants a repetition time in seconds above 0, not \"" + v + "\"";
         },
         "the repetition time the scan protocol delivers, for the trigger audit"},
        {"--volumes", "N", offered_to::both, true,
         [](const std::string& v, input_options& o) {
             // Zero volumes is refused as well as any text read_count rejects.
             return read_count(v, o.volumes) && o.volumes > 0 ? std::string()
                                                              : "--volumes wants a number of volumes, not \"" + v + "\"";
         },
         "the volumes the scan protocol delivers, dummy volumes included, for\n"
         "the trigger audit"},
    };
    return table;
}

std::string input_combination_fault(const input_options& o) {
    bool pulses = waits_for_pulses(o);
    // --skip counts triggers; a simulated scanner counts as giving them.
    if (o.skip > 0 && !pulses) return "--skip counts trigger keys: give them with --trigger";
    // Each response key is looked up among the trigger keys: "--trigger 5 --response-keys 1235" is
    // refused at 5.
    for (char key : o.response_keys)
        if (o.trigger_keys.find(key) != std::string::npos)
            return std::string("--response-keys ") + o.response_keys + ": " + key + " is a trigger key too (--trigger " +
                   o.trigger_keys + ")";
    if (o.grab && o.inputs.empty()) return "--grab takes the --input devices: give one";
    // A nonzero key needs a device to arrive through and must differ from every trigger and
    // response key, or its reports could not be told apart.
    if (o.photodiode_key) {
        const std::string named = std::string("--photodiode-key ") + o.photodiode_key;
        if (o.inputs.empty() && o.serials.empty())
            return named + ": the light sensor's reports come through --input or --serial: give its device";
        if (o.trigger_keys.find(o.photodiode_key) != std::string::npos) return named + " is a trigger key too (--trigger)";
        if (o.response_keys.find(o.photodiode_key) != std::string::npos)
            return named + " is a response key too (--response-keys)";
    }
    // A device must have some key to deliver; the message names --input when any is given,
    // otherwise --serial.
    if ((!o.inputs.empty() || !o.serials.empty()) && o.trigger_keys.empty() && o.response_keys.empty() &&
        !o.photodiode_key)
        return std::string(o.inputs.empty() ? "--serial" : "--input") +
               " reads trigger and button keys: say which with --trigger or --response-keys";
    // --tr and --volumes describe the triggers for the audit, so they need trigger keys or a
    // simulated scanner.
    if ((o.stated_tr > 0 || o.volumes > 0) && !pulses)
        return std::string(o.stated_tr > 0 ? "--tr" : "--volumes") +
               " states what the scanner's triggers will show: give them with --trigger";
    return "";
}

// A start waits for pulses when it has trigger keys or makes its own with --simulate-scanner.
bool waits_for_pulses(const input_options& o) { return !o.trigger_keys.empty() || o.simulated_tr > 0; }

// A simulated scanner counts as a scanner input even with no devices or response keys.
bool uses_scanner_inputs(const input_options& o) {
    return !o.inputs.empty() || !o.serials.empty() || !o.response_keys.empty() || o.simulated_tr > 0;
}
