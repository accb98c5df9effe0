#include "run/record/trigger_audit.h"

#include <algorithm>
#include <cmath>

trigger_audit audit_triggers(const std::vector<double>& pulse_times, double stated_tr, int volumes) {
    trigger_audit a;
    a.pulses = static_cast<int>(pulse_times.size());
    std::vector<double> intervals;
    for (size_t k = 1; k < pulse_times.size(); k++) intervals.push_back(pulse_times[k] - pulse_times[k - 1]);
    if (!intervals.empty()) {
        // The middle one (or two) found without sorting them all.
        std::vector<double> sorted = intervals;
        size_t n = sorted.size();
        auto middle = sorted.begin() + static_cast<long>(n / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        a.median_interval = *middle;
        if (n % 2 == 0) a.median_interval = (*std::max_element(sorted.begin(), middle) + *middle) / 2;
    }
    double tr = a.median_interval > 0 ? a.median_interval : stated_tr;
    a.tr = tr;
    if (tr > 0) {
        for (size_t k = 0; k < intervals.size(); k++) {
            double off = intervals[k] / tr - 1;
            if (std::fabs(off) <= trigger_tolerance) continue;
            // Late by about whole intervals: that many pulses did not arrive.
            // Bounded in double first: a gap of days after pulses
            // microseconds apart is more intervals than an int holds.
            double whole = std::min(std::round(intervals[k] / tr), 1e9);
            int missing = off > 0 ? std::max(1, static_cast<int>(whole) - 1) : 0;
            if (a.faults.size() < most_listed_faults) a.faults.push_back({pulse_times[k + 1], intervals[k], missing});
            else a.faults_unlisted++;
        }
    }
    for (double t : pulse_times) {
        if (t < 0) continue;
        a.volumes++;
        a.scan_end = std::max(a.scan_end, t + tr);
    }
    // The protocol's volumes count from its first pulse, dummies included.
    if (volumes > 0 && tr > 0) a.expected_scan_end = (pulse_times.empty() ? 0 : pulse_times.front()) + volumes * tr;
    return a;
}

bool past_scan(const trigger_audit& audit, double block_end) {
    // Without a repetition time (one pulse, none stated) nothing says when
    // the volume ends: a scanner that sends only its first pulse is no fault.
    if (audit.pulses == 0 || audit.tr <= 0) return false;
    double end = audit.expected_scan_end > 0 ? audit.expected_scan_end : audit.scan_end;
    return block_end > end + trigger_tolerance * audit.tr;
}
