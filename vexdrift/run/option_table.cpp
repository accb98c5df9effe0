/*
 * Counts are one to six decimal digits, so atoi cannot overflow an int.
 */
#include "run/option_table.h"

#include <cctype>
#include <cstdlib>

bool read_count(const std::string& text, int& value) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    value = atoi(text.c_str());
    return true;
}
