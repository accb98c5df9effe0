/*
 * Drives headless Chromium through run_program for the viewer tests. Each browser call makes a
 * fresh scratch profile directory, builds its command from chromium_command and runs the browser
 * with that directory as its working directory. open_in_browser keeps standard output as the
 * document and keeps only the console lines of standard error. screenshot counts as success only
 * when the exit status is 0 and the PNG can be read. figures_of and attribute read the returned
 * HTML by plain substring search rather than a parser, decoding the five common entities with
 * unescape.
 */
#include "browser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "child.h"
#include "external_programs.h"

namespace {

// Chromium must run as root in CI: no sandbox, a profile of its own, and a
// time-out in case it hangs.
std::vector<std::string> chromium_command(const scratch_dir& profile) {
    // timeout ends the browser after 120 s, so a hung page gives a non-zero status instead of a
    // stalled test; the profile passed in keeps each run's browser state separate.
    return {"/usr/bin/timeout", "120", program_path(programs::chromium), "--headless", "--no-sandbox",
            "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile.path()};
}

// Replaces each entity in turn, with &amp; last so that "&amp;lt;" becomes "&lt;" and is not
// decoded a second time into "<". After a replacement the search resumes one character past the
// replaced spot.
std::string unescape(std::string text) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (auto [from, to] : entities)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, strlen(from), to);
    return text;
}

}  // namespace

bool browser_present() { return programs_present({programs::chromium}); }

browser_result open_in_browser(const std::string& path) {
    scratch_dir profile;
    std::vector<std::string> argv = chromium_command(profile);
    // --dump-dom prints the serialised document to standard output once the 5000 ms of virtual
    // time have let the page's scripts and timers run; logging goes to standard error, where the
    // console filter below reads it.
    for (const char* a : {"--enable-logging=stderr", "--v=0", "--virtual-time-budget=5000", "--dump-dom"})
        argv.push_back(a);
    argv.push_back("file://" + path);
    std::string err;
    child_result r = run_program(argv, profile.path(), "", &err);
    browser_result b;
    b.status = r.status;
    b.dom = r.out;
    // Chromium logs what a page writes to its console as INFO:CONSOLE lines.
    std::stringstream lines(err);
    // Only lines containing ":CONSOLE" are kept, in order; all other browser logging is dropped.
    for (std::string line; std::getline(lines, line);)
        if (line.find(":CONSOLE") != std::string::npos) b.console.push_back(line);
    return b;
}

bool screenshot(const std::string& path, const std::string& png, int width, int height) {
    scratch_dir profile;
    std::vector<std::string> argv = chromium_command(profile);
    argv.push_back("--hide-scrollbars");
    argv.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
    argv.push_back("--screenshot=" + png);
    argv.push_back("file://" + path);
    std::string err;
    child_result r = run_program(argv, profile.path(), "", &err);
    // Both conditions are needed: a zero status alone does not prove the PNG was written.
    return r.status == 0 && access(png.c_str(), R_OK) == 0;
}

// Each match takes the text from "<figure>" up to its "</figure>", or to the end of the page if it
// is never closed. alt is the first alt attribute inside that slice. A figure with no figcaption
// keeps an empty caption, and each figure is still pushed in page order.
std::vector<page_figure> figures_of(const std::string& html) {
    std::vector<page_figure> out;
    for (size_t at = html.find("<figure>"); at != std::string::npos; at = html.find("<figure>", at + 1)) {
        size_t end = html.find("</figure>", at);
        std::string one = html.substr(at, end == std::string::npos ? std::string::npos : end - at);
        page_figure f;
        f.alt = attribute(one, "alt");
        size_t c = one.find("<figcaption>");
        if (c != std::string::npos) {
            c += strlen("<figcaption>");
            // A missing "</figcaption>" makes the length npos minus c, which takes the rest of the
            // slice.
            f.caption = unescape(one.substr(c, one.find("</figcaption>", c) - c));
        }
        out.push_back(f);
    }
    return out;
}

// The key includes the leading space and `="`, so for name "alt" an attribute such as data-alt="x"
// does not match, because '-' precedes it rather than a space. A value with no closing quote runs
// to the end of the text.
std::string attribute(const std::string& html, const std::string& name) {
    std::string key = " " + name + "=\"";
    size_t at = html.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return unescape(html.substr(at, html.find('"', at) - at));
}
