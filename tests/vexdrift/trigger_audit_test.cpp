// The audit of a run's trigger pulses: the measured repetition time, the
// pulses missed or doubled, the volumes from the run's start and whether
// blocks outlast the scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/record/trigger_audit.h"

namespace {

// Pulses every tr seconds from `from`, count of them.
std::vector<double> regular(double from, double tr, int count) {
    std::vector<double> t;
    for (int k = 0; k < count; k++) t.push_back(from + k * tr);
    return t;
}

struct audit_case {
    const char* name;
    std::vector<double> pulses;
    double stated_tr;
    int volumes;
    double median;
    std::vector<trigger_fault> faults;
    int run_volumes;
    double block_end;  // a block ending here...
    bool past;         // ...runs past the scan
};

std::vector<double> with_gap() {
    std::vector<double> t = regular(-4, 2, 10);  // -4 .. 14
    t.erase(t.begin() + 6);                      // the pulse at 8 s never came
    return t;
}
std::vector<double> with_double() {
    std::vector<double> t = regular(0, 2, 8);
    t.insert(t.begin() + 4, 6.3);  // a second pulse 0.3 s after the one at 6 s
    return t;
}
std::vector<double> jittery() {
    std::vector<double> t = regular(0, 2, 20);
    for (size_t k = 1; k < t.size(); k += 2) t[k] += 0.08;  // intervals of 2.08 s and 1.92 s
    return t;
}

const audit_case cases[] = {
    {"regular_with_dummies", regular(-4, 2, 12), 0, 0, 2.0, {}, 10, 19.9, false},
    {"block_past_last_volume", regular(-4, 2, 12), 0, 0, 2.0, {}, 10, 20.5, true},
    // Seen at its first frame after the last volume's end, within a tenth
    // of the repetition time: not past.
    {"block_just_after_last_volume", regular(-4, 2, 12), 0, 0, 2.0, {}, 10, 20.15, false},
    {"missed_pulse", with_gap(), 0, 0, 2.0, {{10.0, 4.0, 1}}, 7, 13.0, false},
    {"doubled_pulse", with_double(), 0, 0, 2.0, {{6.3, 0.3, 0}, {8.0, 1.7, 0}}, 9, 10.0, false},
    {"jitter_under_tolerance", jittery(), 0, 0, 2.08, {}, 20, 30.0, false},
    // The protocol stops after 100 volumes (12 dummies seen before the
    // start): the scan ends at 192 s, before a run of 300 s.
    {"fewer_volumes_than_blocks_need", regular(-24, 2, 40), 0, 100, 2.0, {}, 28, 300.0, true},
    {"enough_volumes", regular(-24, 2, 40), 0, 165, 2.0, {}, 28, 300.0, false},
    {"one_pulse_uses_stated_tr", {0.0}, 1.5, 0, 0.0, {}, 1, 1.4, false},
    {"one_pulse_past_its_stated_tr", {0.0}, 1.5, 0, 0.0, {}, 1, 2.0, true},
    // A scanner that sends only its first pulse, no TR stated: when the
    // scan ends is not known, so no block is said to outlast it.
    {"one_pulse_without_a_tr", {0.0}, 0, 0, 0.0, {}, 1, 300.0, false},
    {"no_pulses", {}, 0, 0, 0.0, {}, 0, 300.0, false},
};

void PrintTo(const audit_case& c, std::ostream* out) { *out << c.name; }

class TriggerAudit : public testing::TestWithParam<audit_case> {};

TEST_P(TriggerAudit, FindsTheRepetitionTimeTheFaultsAndTheScanEnd) {
    const audit_case& c = GetParam();
    trigger_audit a = audit_triggers(c.pulses, c.stated_tr, c.volumes);
    EXPECT_EQ(a.pulses, static_cast<int>(c.pulses.size()));
    EXPECT_NEAR(a.median_interval, c.median, 1e-9);
    ASSERT_EQ(a.faults.size(), c.faults.size());
    for (size_t k = 0; k < c.faults.size(); k++) {
        EXPECT_NEAR(a.faults[k].at, c.faults[k].at, 1e-9) << k;
        EXPECT_NEAR(a.faults[k].interval, c.faults[k].interval, 1e-9) << k;
        EXPECT_EQ(a.faults[k].missing, c.faults[k].missing) << k;
    }
    EXPECT_EQ(a.volumes, c.run_volumes);
    EXPECT_EQ(past_scan(a, c.block_end), c.past);
}

INSTANTIATE_TEST_SUITE_P(Pulses, TriggerAudit, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<audit_case>& i) { return std::string(i.param.name); });

// Several pulses lost in a row are counted as such.
TEST(TriggerAuditGap, CountsEveryPulseMissedInOneInterval) {
    std::vector<double> t = {0, 2, 4, 12, 14, 16};
    trigger_audit a = audit_triggers(t);
    ASSERT_EQ(a.faults.size(), 1u);
    EXPECT_EQ(a.faults[0].missing, 3);
}

// A faulty box's flood: every interval off the median. The first faults
// are listed in order, the rest counted, and the median is still the
// middle of all the intervals (an even count: the mean of the two).
TEST(TriggerAuditFlood, ListsTheFirstFaultsAndCountsTheRest) {
    std::vector<double> t = {0};
    for (int k = 1; k <= 100000; k++) t.push_back(t.back() + (k % 2 ? 1.0 : 3.0));
    trigger_audit a = audit_triggers(t);
    EXPECT_EQ(a.pulses, 100001);
    EXPECT_DOUBLE_EQ(a.median_interval, 2.0);
    ASSERT_EQ(a.faults.size(), most_listed_faults);
    EXPECT_EQ(a.faults_unlisted, 100000 - static_cast<long long>(most_listed_faults));
    EXPECT_DOUBLE_EQ(a.faults[0].at, 1.0);
    EXPECT_EQ(a.faults[0].missing, 0);
    EXPECT_DOUBLE_EQ(a.faults[1].at, 4.0);
    EXPECT_EQ(a.faults[1].missing, 1);
}

}  // namespace
