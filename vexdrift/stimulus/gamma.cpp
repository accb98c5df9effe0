// The grey levels shown: a lookup table from a photometer calibration or an
// exponent, applied once when the display frames are packed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checksum.h"
#include "stimulus/display.h"

namespace {

const gamma_table* levels_in_use = nullptr;

// A calibration file is 256 short lines; anything much longer is not one.
constexpr size_t longest_file = 64 * 1024;

// The checksum of a table: that of the file that holds it in the plain
// form, so `sha256sum FILE` of such a file gives the same.
void finish(gamma_reading& r) {
    std::string text;
    for (int i = 0; i < grey_levels; i++) text += std::to_string(r.table.level[i]) + "\n";
    r.table.checksum = text_sha256(text);
    for (int i = 1; i < grey_levels; i++)
        if (r.table.level[i] < r.table.level[i - 1]) {
            char line[200];
            snprintf(line, sizeof line,
                     "the gamma table %s falls from %d at input level %d to %d at %d: those grey levels are shown "
                     "darker as they get brighter",
                     r.table.source.c_str(), r.table.level[i - 1], i - 1, r.table.level[i], i);
            r.warnings.push_back(line);
            break;
        }
    r.ok = true;
}

gamma_reading refuse(const std::string& why) {
    gamma_reading r;
    r.refusal = "--gamma " + why;
    return r;
}

// Whole text written as a number, however large or small (1e309 is
// infinite, 1e-320 below the normal doubles: numbers still, never names);
// false when anything else is there.
bool written_as_number(const std::string& text, double& value) {
    if (text.empty() || text.find_first_not_of("0123456789.+-eE") != std::string::npos) return false;
    char* end = nullptr;
    value = strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// A line of a file as the terminal can show it: bytes that are not
// printable ASCII (a NUL, binary) as \xNN, a backslash doubled.
std::string shown_escaped(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Exponents outside these give tables of a few levels (1000000 shows
// everything but black as white), not a display's gamma.
constexpr double smallest_exponent = 0.2, largest_exponent = 5;

gamma_reading from_exponent(const std::string& text, double e) {
    if (!(e > 0)) return refuse("exponent " + text + ": must be above 0");
    if (e < smallest_exponent || e > largest_exponent) {
        char range[96];
        snprintf(range, sizeof range, "%s %g, the %s exponent taken (%g to %g)", e < smallest_exponent ? "below" : "above",
                 e < smallest_exponent ? smallest_exponent : largest_exponent,
                 e < smallest_exponent ? "smallest" : "largest", smallest_exponent, largest_exponent);
        return refuse("exponent " + text + ": " + range);
    }
    gamma_reading r;
    r.table.source = "exponent " + text;
    for (int i = 0; i < grey_levels; i++)
        r.table.level[i] = static_cast<unsigned char>(std::lround(255.0 * std::pow(i / 255.0, 1.0 / e)));
    finish(r);
    return r;
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

gamma_reading from_file(const std::string& path) {
    // Not blocking on a FIFO: it is refused by its kind, never read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(path + ": " + strerror(errno));
    struct stat s;
    if (fstat(fd, &s) != 0) {
        std::string why = strerror(errno);
        close(fd);
        return refuse(path + ": " + why);
    }
    if (!S_ISREG(s.st_mode)) {
        close(fd);
        return refuse(path + ": " + kind_of(s.st_mode) + ", not a file of 256 levels");
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string why = strerror(errno);
            close(fd);
            return refuse(path + ": " + why);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > longest_file) {
            close(fd);
            return refuse(path + ": longer than a table of 256 levels can be");
        }
    }
    close(fd);

    gamma_reading r;
    r.table.source = path;
    int count = 0, line_number = 0;
    size_t at = 0;
    // A last line without its newline counts; blank lines after the table do not.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        line_number++;
        size_t first = line.find_first_not_of(" \t\r"), last = line.find_last_not_of(" \t\r");
        if (first == std::string::npos) {
            if (text.find_first_not_of(" \t\r\n", at) == std::string::npos) break;
            return refuse(path + " line " + std::to_string(line_number) + ": empty; one level a line");
        }
        line = line.substr(first, last - first + 1);
        double v = 0;
        if (!written_as_number(line, v))
            return refuse(path + " line " + std::to_string(line_number) + ": \"" + shown_escaped(line.substr(0, 40)) +
                          "\" is not a number");
        if (v != std::floor(v) || v < 0 || v > 255)
            return refuse(path + " line " + std::to_string(line_number) + ": " + line.substr(0, 40) +
                          " is not a whole level from 0 to 255");
        if (count == grey_levels)
            return refuse(path + " line " + std::to_string(line_number) +
                          ": more than 256 levels; one a line for input levels 0 to 255");
        r.table.level[count++] = static_cast<unsigned char>(v);
    }
    if (count != grey_levels)
        return refuse(path + " line " + std::to_string(line_number + 1) + ": " + std::to_string(count) +
                      " levels, not 256; one a line for input levels 0 to 255");
    finish(r);
    return r;
}

}  // namespace

gamma_reading read_gamma(const std::string& file_or_exponent) {
    if (file_or_exponent.empty()) return refuse("wants a file of 256 levels or an exponent");
    double e = 0;
    // A number is an exponent; anything else names a file.
    if (written_as_number(file_or_exponent, e)) return from_exponent(file_or_exponent, e);
    return from_file(file_or_exponent);
}

void set_display_levels(const gamma_table* table) { levels_in_use = table; }
const gamma_table* display_levels() { return levels_in_use; }
int shown_level(int level) { return levels_in_use ? levels_in_use->level[level & 0xff] : level; }
