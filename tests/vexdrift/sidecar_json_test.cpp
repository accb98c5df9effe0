// The sidecar's numbers and layout: a number is the value of the text the
// sidecar always printed, JSON's missing infinities and NaN stay names in
// strings, and text that is not UTF-8 cannot stop a run's log.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "run/sidecar_json.h"

namespace {

struct number_case {
    double value;
    const char* format;
    std::string text;
};

const number_case number_cases[] = {
    {2.0, "%.9g", "2"},                       // whole: no fraction, as always
    {0.2, "%.9g", "0.2"},
    {2.00000001234, "%.9g", "2.00000001"},    // no more digits than were written
    {-1.5, "%.9g", "-1.5"},
    {1e-7, "%.9g", "1e-07"},
    {0.4, "%.4f", "0.4"},                     // 0.4000: the same value
    {59.99949, "%.3f", "59.999"},
    {59.9996, "%.3f", "60"},
    {12.6251, "%.0f", "13"},
    {std::numeric_limits<double>::infinity(), "%.9g", "\"inf\""},
    {-std::numeric_limits<double>::infinity(), "%.3f", "\"-inf\""},
    {std::nan(""), "%.9g", "\"nan\""},
};

TEST(SidecarJson, NumbersKeepTheValuesTheirTextAlwaysHad) {
    for (const number_case& c : number_cases) {
        SCOPED_TRACE(c.text);
        std::string text = sidecar_inline(sidecar_number(c.value, c.format));
        EXPECT_EQ(text, c.text);
        // A reader of the old text parses the same value.
        char old_text[64];
        snprintf(old_text, sizeof old_text, c.format, c.value);
        if (std::isfinite(c.value)) {
            EXPECT_EQ(sidecar_json::parse(text), sidecar_json::parse(old_text));
        }
    }
}

TEST(SidecarJson, WritesAValueOnOneLineInItsOrder) {
    sidecar_json v;
    v["Z"] = 1;
    v["A"] = sidecar_json::array({"x\ty", sidecar_json(nullptr), true});
    v["Nested"] = {{"B", 2.5}, {"A", sidecar_json::object()}};
    EXPECT_EQ(sidecar_inline(v), "{\"Z\": 1, \"A\": [\"x\\ty\", null, true], \"Nested\": {\"B\": 2.5, \"A\": {}}}");
    // Bytes that are not UTF-8 (a file name from the command line) are
    // replaced, not thrown at the run.
    EXPECT_EQ(sidecar_inline(sidecar_json(std::string("run-\xff.log"))), "\"run-\xef\xbf\xbd.log\"");
}

}  // namespace
