// JSON read from files a lab or an earlier run left: parsed by the library,
// within bounds a hostile file cannot pass.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Deepest nesting taken: far more than a description or sidecar holds.
constexpr int json_input_max_depth = 64;

// The document in text, member order kept; a discarded value
// (is_discarded()) when the text is not JSON or nests deeper than
// json_input_max_depth. A UTF-8 byte-order mark before it is passed over.
nlohmann::ordered_json read_json(const std::string& text);
