// The JSON of the run log's sidecar: its values built with nlohmann's
// ordered objects (members stay in the order they are added), written in
// the sidecar's layout, and its numbers as the sidecar has always given
// them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

using sidecar_json = nlohmann::ordered_json;

// A number of the sidecar: the value the text `format` (a printf format of
// one double) gives, so that a reader parses what it always did; an
// infinity or NaN, which JSON has no number for, as its name in a string.
sidecar_json sidecar_number(double v, const char* format = "%.9g");

// The value on one line: ": " after a key, ", " between members and
// elements, whole numbers without a fraction. Text that is not UTF-8 is
// written with U+FFFD in place of the bytes that are not.
std::string sidecar_inline(const sidecar_json& value);
