// The records an evdev device gives its readers, for tests and benchmarks
// that play a trigger or button box through a FIFO.
#pragma once

#include <linux/input.h>

#include <cmath>
#include <string>

// One record, stamped `at` seconds on the clock the program reads.
inline std::string evdev_record(double at, unsigned short type, unsigned short code, int value) {
    input_event e{};
    long long us = std::llround(at * 1e6);
    e.input_event_sec = us / 1000000;
    e.input_event_usec = us % 1000000;
    e.type = type;
    e.code = code;
    e.value = value;
    return std::string(reinterpret_cast<const char*>(&e), sizeof e);
}
// A key press stamped with the record's own fields as given, in range or
// not: a replay or a faulty driver may write anything there.
inline std::string evdev_press_stamped(long long seconds, long long microseconds, unsigned short code) {
    input_event e{};
    e.input_event_sec = static_cast<decltype(e.input_event_sec)>(seconds);
    e.input_event_usec = static_cast<decltype(e.input_event_usec)>(microseconds);
    e.type = EV_KEY;
    e.code = code;
    e.value = 1;
    return std::string(reinterpret_cast<const char*>(&e), sizeof e);
}
// The report that closes a batch of records.
inline std::string evdev_report(double at) { return evdev_record(at, EV_SYN, SYN_REPORT, 0); }
// A key press as a keyboard sends it: the scan code, the key, the report.
inline std::string evdev_press(double at, unsigned short code) {
    return evdev_record(at, EV_MSC, MSC_SCAN, 0x70022) + evdev_record(at, EV_KEY, code, 1) + evdev_report(at);
}
inline std::string evdev_release(double at, unsigned short code) {
    return evdev_record(at, EV_KEY, code, 0) + evdev_report(at);
}
inline std::string evdev_repeat(double at, unsigned short code) {
    return evdev_record(at, EV_KEY, code, 2) + evdev_report(at);
}
