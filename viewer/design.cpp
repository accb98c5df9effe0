/*
 * Checks a run's block design against the TR and draws it. check_design takes the median duration
 * of the A and B events as the block length and hands it to check_block. design_section turns that
 * check into sentences, then samples the convolved A and B regressors and their difference at each
 * volume's start. It plots them over grey step lines that redraw the blocks.
 */
#include "design.h"

#include <algorithm>
#include <cmath>

#include "figure.h"
#include "html.h"
#include "report.h"

design_check check_design(const run_onsets& run, double tr) {
    std::vector<double> durations;
    for (const condition_events& c : run.conditions)
        if (c.name == "A" || c.name == "B") durations.insert(durations.end(), c.durations.begin(), c.durations.end());
    // With no A or B durations, or with a TR that is not positive or is NaN, the block passed on
    // is 0.
    return check_block(durations.empty() || !(tr > 0) ? 0.0 : median_of(durations), tr);
}

std::string design_section(const run_onsets& run, double tr, int volumes, const std::string& tr_source) {
    std::string html = "<h2>The design</h2>\n";
    if (!(tr > 0))
        return html + "<p>The TR is not known (no trigger pulses measured it, and the sidecar states none): give "
                      "it with --tr SECONDS to check the design against it.</p>\n";
    design_check d = check_design(run, tr);
    // A block of 0 from check_design lands here, whatever the reason.
    if (!(d.block > 0)) return html + "<p>No blocks in the events file to check.</p>\n";
    html += "<p class=\"design\">" + html_escape(design_words(d)) + " The TR is " + html_escape(tr_source) + ".</p>\n";

    double end = 0;
    for (const condition_events& c : run.conditions)
        for (size_t i = 0; i < c.onsets.size(); i++) end = std::max(end, c.onsets[i] + c.durations[i]);
    // Without a volume count, the samples run to the end of the latest event: an end of 250 s at a
    // TR of 2 s gives 125 volumes.
    int n = volumes > 0 ? volumes : static_cast<int>(std::ceil(end / tr));
    const condition_events* a = nullptr;
    const condition_events* b = nullptr;
    for (const condition_events& c : run.conditions) {
        if (c.name == "A") a = &c;
        if (c.name == "B") b = &c;
    }
    std::vector<double> t, ya, yb, diff;
    for (int v = 0; v < n; v++) {
        t.push_back(v * tr);
        ya.push_back(convolved(*a, v * tr));
        yb.push_back(convolved(*b, v * tr));
        diff.push_back(ya.back() - yb.back());
    }
    // The blocks as steps of height 1 (A) and -1 (B), beside their responses.
    series blocks{"blocks (A up, B down)", {}, {}, {0.6, 0.6, 0.6}};
    // Each event gives two edges: its onset with its level, and its end back at 0.
    std::vector<std::pair<double, double>> edges;  // time, level
    for (const condition_events* c : {a, b})
        for (size_t i = 0; i < c->onsets.size(); i++) {
            double level = c == a ? 1.0 : -1.0;
            edges.push_back({c->onsets[i], level});
            edges.push_back({c->onsets[i] + c->durations[i], 0.0});
        }
    std::sort(edges.begin(), edges.end());
    double level = 0;
    blocks.x.push_back(0);
    blocks.y.push_back(0);
    // Each edge adds two points at the same time, the old level then the new one, so the line
    // makes vertical steps. For an A block from 0 to 20 s this gives (0,0) (0,0) (0,1) (20,1)
    // (20,0).
    for (const auto& [at, to] : edges) {
        blocks.x.push_back(at);
        blocks.y.push_back(level);
        blocks.x.push_back(at);
        blocks.y.push_back(to);
        level = to;
    }
    plot_layout p;
    p.title = "The design convolved with the canonical response, sampled at the TR";
    p.x_label = "time from the start of the run (s)";
    p.y_label = "regressor";
    p.data.push_back(blocks);
    p.data.push_back({"A", t, ya, {0.2, 0.3, 0.7}});
    p.data.push_back({"B", t, yb, {0.75, 0.35, 0.2}});
    p.data.push_back({"A - B", t, diff, {0.1, 0.5, 0.2}});
    // Keeps the y axis beyond the block levels of ±1, even when the responses are small.
    p.y_include = {-1.1, 1.1};
    p.width = 1000;
    html += figure_html(plot(p), format("A, B and A - B convolved with the double-gamma response (peak 6 s, undershoot "
                                        "16 s, ratio 1/6), sampled at the start of each of %d volumes of %.3f s; the "
                                        "blocks as the events file records them in grey.",
                                        n, tr));
    return html;
}
