// The scanner room's options: the trigger keys and the dummy volumes, the
// input devices and serial ports, the participant's buttons, a simulated
// scanner, and what the scan protocol states for the trigger audit.
#pragma once

#include <string>
#include <vector>

#include "run/inputs/input_sources.h"
#include "run/option_table.h"

struct input_options {
    std::string trigger_keys;  // lower-case letters and digits; empty: console only
    int skip = 0;              // triggers before the one that starts the run
    std::vector<std::string> inputs;      // evdev devices (or FIFOs of their records)
    bool grab = false;                    // the devices for this program alone
    std::vector<serial_request> serials;  // serial trigger interfaces
    std::string response_keys;            // the participant's buttons; empty: none logged
    char photodiode_key = 0;              // a light sensor's key (lower case); 0: none
    double simulated_tr = 0;              // > 0: a rehearsal, the program makes the pulses
    double stated_tr = 0;                 // what the scan protocol delivers; 0: not stated
    int volumes = 0;
};

// --trigger and --skip, which --help lists first.
const option_table<input_options>& trigger_option_table();
// The devices, ports, buttons and the protocol's figures.
const option_table<input_options>& scanner_input_option_table();

// Options that only mean something beside others: the fault, or empty.
std::string input_combination_fault(const input_options& o);

// Whether the run waits for scanner pulses (from the trigger keys or a
// simulated scanner) instead of the console's number alone.
bool waits_for_pulses(const input_options& o);
// Whether any of the scanner room's inputs is in use: the frame log then
// names each event's source and key.
bool uses_scanner_inputs(const input_options& o);
