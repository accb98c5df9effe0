/*
 * Picks the order of a session's runs for one participant, with a reason string for the record.
 * The order is the plan's own, a row of the plan's explicit orders, or a row of a Williams square
 * over the distinct run names. williams_rows builds the square, and choose_order maps its rows
 * back to names, repeating runs the plan lists more than once.
 */
#include "run/session/session_order.h"

#include <algorithm>

std::vector<std::vector<int>> williams_rows(int n) {
    std::vector<std::vector<int>> rows;
    if (n <= 0) return rows;
    // The first row 0, 1, n-1, 2, n-2, ...; each later one adds its index.
    std::vector<int> first;
    // For n = 4 the first row is 0, 1, 3, 2, and the rows are 0 1 3 2, 1 2 0 3, 2 3 1 0 and 3 0 2
    // 1.
    for (int k = 0, low = 1, high = n - 1; k < n; k++) {
        if (k == 0) first.push_back(0);
        else if (k % 2 == 1) first.push_back(low++);
        else first.push_back(high--);
    }
    // For n = 3 the shifted rows 0 1 2, 1 2 0 and 2 0 1 are followed below by their reverses 2 1
    // 0, 0 2 1 and 1 0 2, six rows in all.
    for (int r = 0; r < n; r++) {
        std::vector<int> row;
        for (int item : first) row.push_back((item + r) % n);
        rows.push_back(row);
    }
    // With an odd count the mirrored rows balance who follows whom.
    if (n % 2 == 1)
        for (int r = 0; r < n; r++) rows.push_back(std::vector<int>(rows[r].rbegin(), rows[r].rend()));
    return rows;
}

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

}  // namespace

order_choice choose_order(const std::vector<std::string>& plan_runs, order_kind kind,
                          const std::vector<std::vector<std::string>>& listed, int row, const std::string& row_reason) {
    order_choice c;
    if (kind == order_kind::fixed) {
        c.runs = plan_runs;
        c.reason = "the plan's fixed order";
        return c;
    }
    // A row below 1 is taken as the first; larger rows wrap modulo the number of rows.
    int index = row < 1 ? 0 : row - 1;
    if (kind == order_kind::listed) {
        if (listed.empty()) {
            c.fault = "the plan lists no order";
            return c;
        }
        // Each name must be in the plan, but how often a name appears is not compared with the
        // plan.
        size_t k = static_cast<size_t>(index) % listed.size();
        for (const std::string& name : listed[k])
            if (std::find(plan_runs.begin(), plan_runs.end(), name) == plan_runs.end()) {
                c.fault = "order " + std::to_string(k + 1) + " of the plan names the run \"" + name + "\", which the plan has not";
                return c;
            }
        c.runs = listed[k];
        c.reason = "order " + std::to_string(k + 1) + " of the plan's " + std::to_string(listed.size()) + " (" +
                   row_reason + ")";
        return c;
    }
    // Distinct names in the order they first appear, with times counting how often each is listed.
    std::vector<std::string> distinct;
    std::vector<int> times;
    for (const std::string& name : plan_runs) {
        auto at = std::find(distinct.begin(), distinct.end(), name);
        if (at == distinct.end()) {
            distinct.push_back(name);
            times.push_back(1);
        } else {
            times[static_cast<size_t>(at - distinct.begin())]++;
        }
    }
    std::vector<std::vector<int>> rows = williams_rows(static_cast<int>(distinct.size()));
    // Empty only when the plan has no runs.
    if (rows.empty()) {
        c.fault = "the plan has no runs";
        return c;
    }
    size_t k = static_cast<size_t>(index) % rows.size();
    std::vector<int> left = times;
    // Repeats the row, skipping names already used up, until every plan run is placed. Since the
    // counts sum to the plan's size, each pass takes at least one. Example: plan a, b, a, c with
    // row 2 (1 2 0) gives b, c, a, then a.
    while (c.runs.size() < plan_runs.size())
        for (int item : rows[k])
            if (left[static_cast<size_t>(item)] > 0) {
                left[static_cast<size_t>(item)]--;
                c.runs.push_back(distinct[static_cast<size_t>(item)]);
            }
    std::vector<std::string> row_names;
    for (int item : rows[k]) row_names.push_back(distinct[static_cast<size_t>(item)]);
    c.reason = "row " + std::to_string(k + 1) + " of " + std::to_string(rows.size()) + " of the balanced Latin square (" +
               joined(row_names) + "; " + row_reason + ")";
    return c;
}
