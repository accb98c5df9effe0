#include "run/record/json_input.h"

nlohmann::ordered_json read_json(const std::string& text) {
    // The parser itself keeps no stack of its own calls; the callback
    // stops a document too deep to be kept from being built at all.
    bool too_deep = false;
    auto within = [&too_deep](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
        if (depth > json_input_max_depth) too_deep = true;
        return !too_deep;
    };
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, within, false);
    if (too_deep) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return value;
}
