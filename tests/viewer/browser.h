// Opening vexdrift-inspect's pages in a real browser: headless Chromium
// loads the file from disk with no network, runs the page's script, and
// gives back the document as it then stands and what it logged.
#pragma once

#include <string>
#include <vector>

struct browser_result {
    int status = -1;           // of the browser (under a time-out)
    std::string dom;           // the document after its scripts ran
    std::vector<std::string> console;  // messages the page wrote to the console, errors included
};

// Whether the browser is there: call it first in a test that opens pages,
// which ends with one line naming the set-up group when it is missing.
bool browser_present();

// Loads `path` and dumps its document.
browser_result open_in_browser(const std::string& path);

// Loads `path` in a window `width` pixels wide and `height` high and saves
// a screenshot of it as PNG at `png`; true when the browser wrote one.
bool screenshot(const std::string& path, const std::string& png, int width, int height);

// The figures of a page: each <figure>'s picture alternative text (the texts
// drawn on it) and its caption, in page order.
struct page_figure {
    std::string alt, caption;
};
std::vector<page_figure> figures_of(const std::string& html);

// The value of the first `name="..."` attribute in the text, or "".
std::string attribute(const std::string& html, const std::string& name);
