// The order of a session's runs for one participant: the plan's own, a
// Williams square over its distinct runs, or one of the plan's explicit
// orders, the row chosen by the participant's place or by the operator.
#pragma once

#include <string>
#include <vector>

// The rows of a Williams square over n items (0 to n-1): n rows when n is
// even, 2n when odd. Across the rows each item stands once at every
// position (twice with 2n rows), and each item follows every other one
// equally often.
std::vector<std::vector<int>> williams_rows(int n);

enum class order_kind { fixed, balanced_latin, listed };

struct order_choice {
    std::vector<std::string> runs;  // run names in the order to run them
    std::string reason;             // why this order, for the operator and the record
    std::string fault;              // set: no order (an explicit order names an unknown run)
};

// The session's order. `plan_runs`: the plan's run names in its order, a
// name listed as often as it is run. `listed`: the explicit orders (for
// order_kind::listed). `row`: 1-based, taken modulo the rows; `row_reason`
// says where it came from.
//
// With a Williams square the distinct runs (in the order they first stand
// in the plan) are ordered by the row, and that order is repeated until each
// run has been taken as often as the plan lists it: rings twice and
// pinwheels once, row "pinwheels rings", runs pinwheels, rings, rings.
order_choice choose_order(const std::vector<std::string>& plan_runs, order_kind kind,
                          const std::vector<std::vector<std::string>>& listed, int row, const std::string& row_reason);
