/*
 * Judges a block length against a TR and puts the verdict into sentences: check_block fills a
 * design_check, and design_words writes it out with the formatting helpers printed and listed.
 */
#include "run/design_check.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

std::string printed(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    int n = vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    // A negative result gives an empty string; since n counts what would have been written, a
    // longer text is cut to the 511 characters the buffer held.
    return n < 0 ? std::string() : std::string(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

std::string named_cutoff(const high_pass_cutoff& c) { return printed("%s's %.0f s", c.who, c.seconds); }

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (size_t k = 0; k < items.size(); k++)
        text += (k == 0 ? "" : k + 1 == items.size() ? " and " : ", ") + items[k];
    return text;
}

}  // namespace

design_check check_block(double block, double tr) {
    design_check d;
    d.tr = tr;
    if (!(block > 0) || !(tr > 0)) return d;
    d.block = block;
    d.trs_per_block = block / tr;
    // The 0.5 floor keeps tiny blocks from counting as whole by rounding to zero. Example: block
    // 30, TR 2 gives 15.00, whole; TR 0.7 gives 42.86, not whole.
    d.whole = std::fabs(d.trs_per_block - std::round(d.trs_per_block)) <= whole_tr_tolerance && d.trs_per_block >= 0.5;
    d.cycle = 2 * block;
    for (const high_pass_cutoff& c : usual_cutoffs)
        if (c.seconds <= d.cycle) d.removed_by.push_back(named_cutoff(c));
    return d;
}

std::string design_words(const design_check& d) {
    if (!(d.tr > 0) || !(d.block > 0)) return "";
    std::string text = printed("A block lasts %.3f s, %.2f TRs of %.3f s: %s. ", d.block, d.trs_per_block, d.tr,
                               d.whole ? "a whole number, so every block starts at the same point of a volume"
                                       : "not a whole number, so blocks start at different points of a volume");
    text += printed("The A/B cycle of %.0f s ", d.cycle);
    if (d.removed_by.empty()) {
        std::vector<std::string> all;
        for (const high_pass_cutoff& c : usual_cutoffs) all.push_back(named_cutoff(c));
        text += "survives the usual high-pass cutoffs (" + listed(all) +
                printed("); a cutoff of %.0f s or shorter would remove it.", d.cycle);
    } else {
        text += "is removed by " + listed(d.removed_by) +
                printed(" high-pass cutoff%s: set a cutoff longer than %.0f s.", d.removed_by.size() == 1 ? "" : "s",
                        d.cycle);
    }
    return text;
}
