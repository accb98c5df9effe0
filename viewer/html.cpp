/*
 * Builds the report pages as plain strings: page_start opens a page with an inline stylesheet and
 * a title heading, figure_html and table_html make the fragments a caller appends, and page_end
 * closes it with a script that checks the pictures. Nothing is held between calls, so the caller
 * concatenates page_start, then any fragments, then page_end, and passes the result to write_page.
 * Every piece of plain text goes through html_escape, and each figure's PNG goes through base64
 * into a data: URI.
 */
#include "html.h"

#include <cstdio>
#include <cstring>

#include "image_files.h"
#include "movie.h"

// Both quote characters are escaped, so the result fits inside single- or double-quoted
// attributes; every other byte is copied unchanged, which lets UTF-8 sequences pass through whole.
std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string base64(const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Only whole groups of three are taken here; writing i + 2 < size rather than i < size - 2
    // keeps an empty or short input from wrapping the unsigned size.
    for (; i + 2 < bytes.size(); i += 3) {
        // Each byte goes through unsigned char first, so a byte above 127 cannot sign-extend into
        // the high bits.
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += digits[v >> shift & 63];
    }
    // One or two bytes are left over. For the single byte "M" (0x4D), v >> 18 gives 19 ('T') and v
    // >> 12 & 63 gives 16 ('Q'), so the output is "TQ=="; two leftover bytes give three digits and
    // one '='.
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string page_start(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(title) +
           "</title>\n<style>\n"
           "body{font-family:'DejaVu Sans',Arial,sans-serif;margin:1.5em auto;max-width:1120px;padding:0 1em;"
           "color:#222;line-height:1.4}\n"
           "h1{font-size:1.5em}h2{font-size:1.25em;border-bottom:1px solid #ccc;margin-top:1.6em}"
           "h3{font-size:1.05em}\n"
           "table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #ccc;padding:.2em .6em;"
           "text-align:left}th{background:#f2f2f2}\n"
           ".verdict{font-size:1.15em;font-weight:bold;padding:.6em 1em;border-radius:4px}\n"
           ".pass{background:#e3f4e1;border:2px solid #3a8a35}.fail{background:#fbe3e1;border:2px solid #b3261e}\n"
           ".warnings{background:#fff6d6;border:1px solid #d9b600;padding:.4em 1em}\n"
           ".notes{background:#eef4fb;border:1px solid #9bb7d6;padding:.4em 1em}\n"
           "figure{margin:1em 0}figcaption{font-size:.92em;color:#444;max-width:900px}\n"
           "img{max-width:100%;height:auto;border:1px solid #ddd}\n"
           "</style>\n</head>\n<body>\n<h1>" +
           html_escape(title) + "</h1>\n";
}

std::string page_end() {
    // After every image has loaded or failed, the script counts those with a nonzero naturalWidth
    // as decoded.
    return "<p id=\"image-check\" class=\"fail\" hidden></p>\n"
           "<script>\n"
           "window.addEventListener('load', function () {\n"
           "  var all = document.images.length, good = 0;\n"
           "  for (var i = 0; i < all; i++) if (document.images[i].naturalWidth > 0) good++;\n"
           "  document.body.setAttribute('data-images', good + ' of ' + all);\n"
           "  if (good < all) {\n"
           "    var p = document.getElementById('image-check');\n"
           "    p.textContent = (all - good) + ' of ' + all + ' figures could not be shown.';\n"
           "    p.hidden = false;\n"
           "  }\n"
           "});\n"
           "</script>\n</body>\n</html>\n";
}

std::string figure_html(const figure& f, const std::string& caption) {
    std::string alt;
    // The drawn texts joined by " | " become the alt text; a figure with no texts gets an empty
    // alt.
    for (const std::string& t : f.texts) alt += (alt.empty() ? "" : " | ") + t;
    // The width and height attributes come from the figure, so the browser reserves the space
    // before decoding; the base64 alphabet needs no escaping inside the attribute.
    return format("<figure>\n<img width=\"%d\" height=\"%d\" alt=\"", f.width, f.height) + html_escape(alt) +
           "\" src=\"data:image/png;base64," + base64(f.png) + "\">\n<figcaption>" + html_escape(caption) +
           "</figcaption>\n</figure>\n";
}

std::string table_html(const std::vector<std::vector<std::string>>& rows) {
    std::string out = "<table>\n";
    for (size_t r = 0; r < rows.size(); r++) {
        out += "<tr>";
        for (const std::string& cell : rows[r])
            out += (r == 0 ? "<th>" : "<td>") + html_escape(cell) + (r == 0 ? "</th>" : "</td>");
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

void write_page(const std::string& path, const std::string& html) {
    write_whole_file(path.c_str(), html.data(), html.size());
}
