/*
 * Rounds sidecar numbers through their printed text, and writes JSON values on one line, recursing
 * through objects and arrays for spaced separators and dumping scalars.
 */
#include "run/sidecar_json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

sidecar_json sidecar_number(double v, const char* format) {
    // std::to_string gives such a value as text like "inf".
    if (!std::isfinite(v)) return std::to_string(v);
    char text[64];
    snprintf(text, sizeof text, format, v);
    // Parsing the printed text back stores the rounded value: 0.1f, as a double 0.100000001490116,
    // becomes 0.100000001 under %.9g.
    return strtod(text, nullptr);
}

std::string sidecar_inline(const sidecar_json& value) {
    std::string text;
    if (value.is_object()) {
        for (const auto& member : value.items())
            text += (text.empty() ? "" : ", ") + sidecar_inline(member.key()) + ": " + sidecar_inline(member.value());
        return "{" + text + "}";
    }
    if (value.is_array()) {
        for (const sidecar_json& element : value) text += (text.empty() ? "" : ", ") + sidecar_inline(element);
        return "[" + text + "]";
    }
    text = value.dump(-1, ' ', false, sidecar_json::error_handler_t::replace);
    // 2.0 is written 2, as the sidecar's numbers always were.
    if (value.is_number_float() && text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}
