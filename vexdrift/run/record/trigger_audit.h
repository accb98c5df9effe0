// What the scanner's trigger pulses say about a run: how many came, the
// repetition time they show, the pulses that came late (one or more
// missed) or early (a doubled pulse), and how many volumes the scan
// recorded from the run's start. The run log's summary and the timing page
// both give it, from the same pulses.
#pragma once

#include <cstddef>
#include <vector>

// An interval between two pulses more than this fraction off the median
// is a missed or doubled pulse.
constexpr double trigger_tolerance = 0.10;

// A faulty box may send pulses by the million: the faults listed stop at
// this many, the rest are counted.
constexpr std::size_t most_listed_faults = 100;

struct trigger_fault {
    double at;        // the later pulse of the interval, seconds from the run's start
    double interval;  // seconds since the pulse before it
    int missing;      // pulses missed in it (late), or 0: it came early (doubled)
};

struct trigger_audit {
    int pulses = 0;              // all pulses, dummy volumes included
    double median_interval = 0;  // seconds: the measured repetition time; 0 with fewer than two pulses
    double tr = 0;               // the repetition time audited by: measured, else the stated one
    std::vector<trigger_fault> faults;  // the first most_listed_faults, in order
    long long faults_unlisted = 0;      // those after them, counted
    int volumes = 0;             // pulses at or after the run's start (time 0)
    double scan_end = 0;         // when the last volume seen ends: its pulse plus one interval (tr 0: not known)
    // With the number of volumes the protocol delivers (0: not stated):
    // when the scan ends, counted from its first pulse.
    double expected_scan_end = 0;
};

// pulse_times: seconds from the run's start, in the order they came
// (earlier dummy volumes negative). stated_tr: the protocol's repetition
// time in seconds, used when fewer than two pulses measure one (0: none).
// volumes: what the protocol delivers in all, dummies included (0: not
// stated).
trigger_audit audit_triggers(const std::vector<double>& pulse_times, double stated_tr = 0, int volumes = 0);

// Whether a block that ends `block_end` seconds from the run's start ran
// past the last volume the scan recorded (or, with the volumes stated,
// will record) by more than the tolerance of a pulse: a block's end is
// seen at the first frame after it, and the run's last pulse may not be
// read before the program ends. Never without a repetition time.
bool past_scan(const trigger_audit& audit, double block_end);
