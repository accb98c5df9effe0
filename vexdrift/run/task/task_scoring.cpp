/*
 * Adds scored presses to a condition's totals and turns those totals into a hit rate and a median
 * response time in seconds, giving NaN when there is nothing to divide.
 */
#include "run/task/task_scoring.h"

#include <algorithm>
#include <cmath>

void count_press(task_scores& scores, const response_score& press) {
    if (!press.scored) return;
    if (press.hit) {
        scores.hits++;
        scores.response_times.push_back(press.response_time);
    } else {
        scores.false_alarms++;
    }
}

double hit_rate(const task_scores& scores) {
    return scores.targets > 0 ? static_cast<double>(scores.hits) / scores.targets : NAN;
}

double median_response_time(const task_scores& scores) {
    if (scores.response_times.empty()) return NAN;
    // Sorted on a copy, so the scores keep their response times in the order the presses came.
    std::vector<long long> v = scores.response_times;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    // In whole nanoseconds until the one division, so nothing drifts.
    double middle = n % 2 ? static_cast<double>(v[n / 2])
                          : (static_cast<double>(v[n / 2 - 1]) + static_cast<double>(v[n / 2])) / 2;
    return middle / 1e9;
}
