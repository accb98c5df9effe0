// What the display options leave in the run log and on standard error, on
// the headless backend with a display of a given refresh: the refresh
// measured on the waiting screen, --strict-display's refusal, sizes in
// degrees, missed refreshes per block. The headless clock counts whole
// microseconds: a 60 Hz display's intervals of 16.667 ms measure 59.999 Hz.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child.h"
#include "gl.h"
#include "scanner_run.h"

namespace {

using namespace scanner_test;

std::vector<double> every(double seconds) { return {seconds}; }

struct check_case {
    const char* name;
    run_options options;
    std::vector<double> refresh;
    double console_at;
    std::vector<scripted_event> events;
    int status;
    std::vector<std::string> said;      // lines (or their starts) of the console, in order
    std::string sidecar_rate;           // the sidecar's ScreenRefreshRate; empty: none
    bool started;
};

run_options refresh_at(double hz, bool strict = false) {
    run_options o;
    o.refresh_given = true;
    o.refresh_hz = hz;
    o.strict_display = strict;
    return o;
}

run_options triggered_at_60() {
    run_options o = refresh_at(60);
    o.trigger_keys = "5";
    o.skip = 2;
    return o;
}

TEST(RefreshCheckInARun, MeasuresTheWaitingScreenAndWarnsOrRefuses) {
    const check_case cases[] = {
        {"60 Hz", refresh_at(60), every(1.0 / 60), 5, {{5.5, ESCKEY, 1}}, 0,
         {"Type a number", "vexdrift: refresh measured on 120 swap intervals of the waiting screen: 59.999 Hz (interval 16.667 ms, sd "
          "0.000 ms); the movies are made for 60 Hz"},
         "59.999", true},
        {"59.94 Hz", refresh_at(60), every(1.0 / 59.94), 5, {{5.5, ESCKEY, 1}}, 0,
         {"Type a number", "vexdrift: refresh measured on 120 swap intervals of the waiting screen: 59.941 Hz"},
         "59.941", true},
        {"80 Hz", refresh_at(60), every(0.0125), 5, {{5.5, ESCKEY, 1}}, 0,
         {"Type a number", "vexdrift: refresh measured on 120 swap intervals of the waiting screen: 80.000 Hz",
          "vexdrift: warning: the display refreshes at 80.00 Hz, not the 60 Hz the movies are made for: they will "
          "run 33.3 % fast"},
         "80.000", true},
        {"80 Hz, made for 80", refresh_at(80), every(0.0125), 5, {{5.5, ESCKEY, 1}}, 0,
         {"Type a number", "vexdrift: refresh measured on 120 swap intervals of the waiting screen: 80.000 Hz"},
         "80.000", true},
        {"80 Hz, strict", refresh_at(60, true), every(0.0125), 5, {}, 1,
         {"Type a number", "vexdrift: refresh measured on 120 swap intervals",
          "vexdrift: warning: the display refreshes at 80.00 Hz",
          "vexdrift: --strict-display: not starting the run on this display",
          "vexdrift: run ended (display refused): 0 frames shown"},
         "80.000", false},
        {"jittery, strict", refresh_at(60, true), {0.0147, 0.0187}, 5, {}, 1,
         {"Type a number", "vexdrift: refresh measured on 120 swap intervals of the waiting screen: 59.880 Hz (interval 16.700 ms, sd "
          "2.008 ms)",
          "vexdrift: warning: the swap intervals vary by 2.008 ms (sd), more than 1 ms: frames come unevenly",
          "vexdrift: --strict-display: not starting the run on this display"},
         "59.880", false},
        // The console starts the run half a second in: the check reports
        // what it had.
        {"an early start", refresh_at(60), every(1.0 / 60), 0.5, {{1, ESCKEY, 1}}, 0,
         {"Type a number", "vexdrift: refresh measured on 28 swap intervals (the start came first) of the waiting screen: 59.999 Hz"},
         "59.999", true},
        // Dummy volumes during the check: it goes on between them.
        {"trigger keys", triggered_at_60(), every(1.0 / 60), -1,
         {{0.5, key_device('5'), 1}, {1.0, key_device('5'), 1}, {3.0, key_device('5'), 1}, {3.5, ESCKEY, 1}}, 0,
         {"Type a number", "vexdrift: refresh measured on 120 swap intervals of the waiting screen: 59.999 Hz"},
         "59.999", true},
        // Swaps that take no time measure nothing; strict refuses that.
        {"no refresh", refresh_at(60, true), {}, 5, {}, 1,
         {"Type a number", "vexdrift: refresh not measured: 120 swap intervals of the waiting screen, none of any length",
          "vexdrift: warning: the refresh could not be measured, so the movies' speed is not known",
          "vexdrift: --strict-display"},
         "", false},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        scanner_run run_case{c.name, c.options, c.events};
        run_case.console_at = c.console_at;
        run_case.refresh = c.refresh;
        run_case.with_stderr = true;
        run_files r = run(run_case, dir);
        ASSERT_TRUE(r.child.exited) << r.child.out;
        EXPECT_EQ(r.child.status, c.status) << r.child.out;
        // The lines said, in their order, among the others.
        size_t at = 0;
        for (const std::string& line : c.said) {
            size_t found = r.child.out.find("\n" + line, at == 0 ? 0 : at - 1);
            if (at == 0 && r.child.out.rfind(line, 0) == 0) found = 0;
            else if (found != std::string::npos) found++;
            ASSERT_NE(found, std::string::npos) << "\"" << line << "\" not in order in:\n" << r.child.out;
            at = found + line.size();
        }
        EXPECT_EQ(r.frames.find("\tswap\t") != std::string::npos, c.started) << r.frames;
        std::string rate = "\"ScreenRefreshRate\": " + c.sidecar_rate;
        if (c.sidecar_rate.empty()) {
            EXPECT_EQ(r.sidecar.find("ScreenRefreshRate"), std::string::npos) << r.sidecar;
        } else {
            EXPECT_NE(r.sidecar.find(rate), std::string::npos) << r.sidecar;
        }
        if (!c.started) {
            EXPECT_NE(r.sidecar.find("\"RunEnd\": \"display refused\""), std::string::npos) << r.sidecar;
        }
    }
}

TEST(DisplayInTheLog, GivesDegreesTheScreenAndTheOptionsInTheSidecar) {
    scratch_dir dir;
    run_options o;
    o.screen_width_cm = 40;
    o.screen_height_cm = 32;
    o.distance_cm = 57;
    o.mirror = "hv";
    o.fullscreen = true;
    scanner_run c{"degrees", o, {{5, ESCKEY, 1}}};
    c.refresh = every(1.0 / 60);
    c.with_stderr = true;
    c.console_at = 3;
    run_files r = run(c, dir);
    ASSERT_EQ(r.child.status, 0) << r.child.out;
    // The headless screen is 1280 x 1024: 40 cm across makes 1/32 cm a pixel;
    // the aperture of 250 movie pixels is 500 on screen, 15.625 cm.
    EXPECT_NE(r.child.out.find("vexdrift: screen 40 x 32 cm, 1280 x 1024 pixels, at 57 cm: aperture 500 pixels = 15.62 cm "
                               "= 15.61 degrees; fixation square 12.63 pixels = 0.40 degrees\n"),
              std::string::npos)
        << r.child.out;
    // Compared as parsed values, members in their order: the spacing and
    // a number's trailing zeros are the writer's.
    using ordered = nlohmann::ordered_json;
    ordered sidecar = ordered::parse(r.sidecar);
    ordered presentation = sidecar["StimulusPresentation"];
    for (const char* software : {"OperatingSystem", "SoftwareName", "SoftwareVersion"}) presentation.erase(software);
    EXPECT_EQ(presentation, ordered::parse("{\"ScreenResolution\": [1280, 1024], \"ScreenSize\": [0.4000, 0.3200], "
                                           "\"ScreenDistance\": 0.5700, \"ScreenRefreshRate\": 59.999}"))
        << r.sidecar;
    ordered display_run;
    bool from_fullscreen = false;
    for (const auto& member : sidecar["Run"].items()) {
        from_fullscreen = from_fullscreen || member.key() == "Fullscreen";
        if (from_fullscreen && display_run.size() < 3) display_run[member.key()] = member.value();
    }
    EXPECT_EQ(display_run, ordered::parse("{\"Fullscreen\": true, \"Mirror\": \"left-right and top-bottom\", \"VisualAngle\": "
                                          "{\"ApertureDiameterPixels\": 500, \"ApertureDiameterDegrees\": 15.609, "
                                          "\"FixationSidePixels\": 12.625, \"FixationSideDegrees\": 0.397}}"))
        << r.sidecar;
}

// Missed refreshes per block: a display that is late on every 250th swap.
TEST(DisplayInTheLog, CountsMissedRefreshesPerBlock) {
    scratch_dir dir;
    run_options o;
    o.exact_blocks = true;
    scanner_run c{"late swaps", o, {{75, ESCKEY, 1}}};
    std::vector<double> refresh(250, 0.0);
    refresh.back() = 0.05;
    c.refresh = refresh;
    c.with_stderr = true;
    c.console_at = 0;
    run_files r = run(c, dir);
    ASSERT_EQ(r.child.status, 0) << r.child.out;

    // From the frames file: the missed swaps of each block, by its onset.
    std::istringstream rows(r.frames);
    std::string row;
    std::getline(rows, row);
    std::vector<std::pair<char, int>> blocks;
    while (std::getline(rows, row)) {
        std::istringstream f(row);
        std::string onset, event, movie, frame, interval, missed;
        f >> onset >> event >> movie >> frame >> interval >> missed;
        if (event != "swap") continue;
        if (blocks.empty() || blocks.back().first != movie[0]) blocks.push_back({movie[0], 0});
        if (missed == "1") blocks.back().second++;
    }
    ASSERT_EQ(blocks.size(), 3u);  // A, B, A up to the Escape at 75 s
    std::string summary, json;
    for (auto [movie, missed] : blocks) {
        summary += std::string(" ") + movie + " " + std::to_string(missed);
        EXPECT_GT(missed, 0);
    }
    EXPECT_NE(r.child.out.find("; missed refreshes per block:" + summary + "\n"), std::string::npos) << r.child.out;
    std::regex entry("\\{\"TrialType\": \"([AB])\", \"Pass\": ([12]), \"Onset\": [0-9.]+, \"Missed\": ([0-9]+)\\}");
    std::string sidecar = r.sidecar;
    std::string found;
    for (std::sregex_iterator i(sidecar.begin(), sidecar.end(), entry), end; i != end; ++i)
        found += " " + (*i)[1].str() + " " + (*i)[3].str();
    EXPECT_EQ(found, summary) << sidecar;
}

}  // namespace
