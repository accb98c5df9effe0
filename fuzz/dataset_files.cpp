// The dataset's shared files as a lab or a tool may leave them: the
// description completed with a HED version, the participants table with a
// participant's row added and taken out again.
//
// Input: the description up to a zero byte, the table up to the next, then
// the participant's label (its letters and digits).
//
// Checked beyond the sanitizers: a completed description is a JSON object
// naming HEDVersion at its top level, and completing it again changes
// nothing; a table with the row added has it (adding it again changes
// nothing), and a table with it taken out lacks it.
#include <cctype>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "run/record/bids_dataset.h"
#include "run/record/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* cursor = data;
    const uint8_t* end = data + size;
    const std::string description = take_until_zero(cursor, end);
    const std::string table = take_until_zero(cursor, end);
    std::string label;
    for (; cursor < end; cursor++)
        if (isalnum(*cursor)) label += static_cast<char>(*cursor);
    if (label.empty()) label = "01";
    const std::string participant = "sub-" + label;

    std::string fault;
    std::string completed = with_hed_version(description, &fault);
    if (fault.empty()) {
        nlohmann::ordered_json parsed = read_json(completed);
        if (!parsed.is_object() || !parsed.contains("HEDVersion")) abort();
        std::string again_fault;
        if (with_hed_version(completed, &again_fault) != completed || !again_fault.empty()) abort();
    } else if (completed != description) {
        abort();
    }

    fault.clear();
    std::string with = with_participant(table, participant, &fault);
    if (fault.empty()) {
        std::string again_fault;
        if (with_participant(with, participant, &again_fault) != with || !again_fault.empty()) abort();
        std::string without = without_participant(with, participant, &again_fault);
        // Taken out once: a table that held the row twice keeps one.
        std::string gone = without;
        for (int k = 0; k < 64 && gone != (without = without_participant(gone, participant, &again_fault)); k++)
            gone = without;
        std::string none_fault;
        if (with_participant(gone, participant, &none_fault) == gone && !gone.empty()) abort();
    } else if (with != table) {
        abort();
    }
    return 0;
}
