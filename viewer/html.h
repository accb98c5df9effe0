// The report pages: one self-contained HTML file each, every figure
// embedded as a data: URI, so a page opens from disk in any browser with no
// network and can be mailed or archived as one file.
#pragma once

#include <string>
#include <vector>

#include "figure.h"
#include "text_format.h"

// Text made safe inside HTML elements and quoted attributes.
std::string html_escape(const std::string& text);

// RFC 4648 base64 of the bytes.
std::string base64(const std::string& bytes);

// The head, style and title heading of a page; `title` is plain text.
std::string page_start(const std::string& title);

// The page's end. A small script marks the body with how many of its
// pictures the browser decoded (data-images="K of N") and shows a warning
// on the page when one failed.
std::string page_end();

// One figure: the PNG inline, its caption, and the texts drawn on it as
// the picture's alternative text.
std::string figure_html(const figure& f, const std::string& caption);

// A table of rows of plain-text cells; the first row is the header.
std::string table_html(const std::vector<std::vector<std::string>>& rows);

// Writes the page as every output is written (write_whole_file): under a
// temporary name, renamed into place once complete.
void write_page(const std::string& path, const std::string& html);
