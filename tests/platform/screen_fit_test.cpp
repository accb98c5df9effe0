// Whether the stimulus window fits on the screen it opens on, and the one
// warning line when it does not.
#include <gtest/gtest.h>

#include <string>

#include "raster.h"

namespace {

// One call of off_screen_warning: a screen size, a window's position and size, and the text
// expected after the warning's head.
struct fit_case {
    const char* what;
    long screen_width, screen_height;
    long x, y, width, height;
    const char* cut;  // the warning after the head, "" when the window fits
};

// Positions count from the screen's bottom left. At y 472, a 505-row window reaches row 977, so a
// 768-row screen cuts the top 977 - 768 = 209 rows. At x 144, the window reaches 804, so a
// 700-wide screen cuts 104 columns. Cut parts are joined with "and" in the order top, bottom,
// left, right.
constexpr fit_case fit_cases[] = {
    {"the usual window on a 1280 x 1024 screen", 1280, 1024, 144, 472, 660, 505, ""},
    {"touching the top and right edges exactly", 804, 977, 144, 472, 660, 505, ""},
    {"one row over the top", 1280, 976, 144, 472, 660, 505, "the top 1 row is cut off"},
    {"the usual window on a 1024 x 768 screen", 1024, 768, 144, 472, 660, 505, "the top 209 rows are cut off"},
    {"too narrow and too low", 700, 900, 144, 472, 660, 505,
     "the top 77 rows and the right 104 columns are cut off"},
    {"hanging off the bottom left", 1280, 1024, -10, -20, 660, 505,
     "the bottom 20 rows and the left 10 columns are cut off"},
    {"larger than the screen on every side", 600, 400, -5, -6, 660, 505,
     "the top 99 rows and the bottom 6 rows and the left 5 columns and the right 55 columns are cut off"},
    {"wholly above the screen", 1280, 400, 144, 472, 660, 505, "all of it lies off the screen"},
    {"wholly left of the screen", 1280, 1024, -700, 0, 660, 505, "all of it lies off the screen"},
    {"starting exactly at the right edge", 800, 1024, 800, 0, 660, 505, "all of it lies off the screen"},
};

TEST(ScreenFit, NamesTheScreenAndWhatIsCutOffOrNothingWhenItFits) {
    for (const fit_case& c : fit_cases) {
        SCOPED_TRACE(c.what);
        std::string line = off_screen_warning("quorvel", 1, c.screen_width, c.screen_height, c.x, c.y, c.width, c.height);
        // An empty cut means the window fits, and the warning must be empty.
        if (*c.cut == '\0') {
            EXPECT_EQ(line, "");
            continue;
        }
        // The head names the window, its size and position, and the screen's number and size.
        std::string head = "Warning: the window \"quorvel\" (" + std::to_string(c.width) + " x " +
                           std::to_string(c.height) + " at " + std::to_string(c.x) + ", " + std::to_string(c.y) +
                           ") does not fit on screen 1 (" + std::to_string(c.screen_width) + " x " +
                           std::to_string(c.screen_height) + "): ";
        EXPECT_EQ(line, head + c.cut);
        // The warning is a single line with no newline of its own.
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

}  // namespace
