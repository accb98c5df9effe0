/*
 * Sends one byte per run event to a serial trigger box and hands each byte's time to the run log.
 * All functions share the single file-scope `port`. The order of calls is: read_marker_port and
 * read_marker_codes while the options are read, then open_marker_port, then send_marker at each
 * event, with log_sent_markers after the swap's own row is logged. restart_markers starts the next
 * run on the same port, and close_marker_port ends it. After a failed write the port is closed but
 * still counts as on, so every later event is tallied as lost.
 */
#include "run/record/markers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gl.h"
#include "run/program.h"
#include "run/record/run_log.h"

namespace {

struct port_state {
    int fd = -1;
    std::string port;
    marker_codes codes{};
    long long sent = 0, lost = 0;
    // Set once a write fails for a reason other than a full buffer; the fd is closed by then.
    bool gone = false;
    bool started = false;  // the run's start marker went out: events before it are not the run's
    // Written, not yet in the frame log: the time each write returned, its
    // code, and whether it was sent.
    struct row {
        long long at;
        int code;
        bool sent;
    };
    // Cleared by log_sent_markers and restart_markers; a failed send is queued too, with sent
    // false.
    std::vector<row> rows;
};
port_state port;

// "1", "255": decimal digits only, no sign or spaces.
bool read_code(const std::string& text, int& code) {
    // The length check comes before stoi so it cannot overflow; "007" reads as 7, while "0" and
    // "256" pass the digit test but fail the range.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    code = std::stoi(text);
    return code >= 1 && code <= 255;
}

// Indices follow marker_table, which is the order of the marker enum; names compare exactly, so
// "A" is not "a".
int marker_index(const std::string& name) {
    for (int k = 0; k < marker_count; k++)
        if (name == marker_table[k].name) return k;
    return -1;
}

std::string table_names() {
    std::string names;
    for (int k = 0; k < marker_count; k++) names += std::string(k ? ", " : "") + marker_table[k].name;
    return names;
}

}  // namespace

marker_codes default_marker_codes() {
    marker_codes codes{};
    for (int k = 0; k < marker_count; k++) codes[static_cast<size_t>(k)] = marker_table[k].code;
    return codes;
}

// "/dev/ttyUSB0:9600" gives port "/dev/ttyUSB0" and baud 9600; a last colon followed by any
// non-digit, or by nothing, leaves the whole text as the port.
std::string read_marker_port(const std::string& text, marker_settings& out) {
    // A port's own name may hold colons (by-path names): only digits after
    // the last one are a baud rate.
    out.port = text;
    out.baud = default_serial_baud;
    size_t colon = text.rfind(':');
    std::string baud = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (!baud.empty() && baud.find_first_not_of("0123456789") == std::string::npos) {
        out.port = text.substr(0, colon);
        // More than eight digits becomes -1 rather than reaching stoi, so the speed check below
        // refuses it.
        out.baud = baud.size() <= 8 ? std::stoi(baud) : -1;
        if (!serial_baud_supported(out.baud))
            return "--marker-serial " + text + ": no serial port speed of " + baud + " baud";
    }
    // Reached by ":9600", whose port part is empty.
    if (out.port.empty()) return "--marker-serial wants a port such as /dev/ttyUSB0 or /dev/ttyUSB0:9600";
    return "";
}

std::string read_marker_codes(const std::string& text, marker_settings& out) {
    if (text.empty()) return "--marker-codes wants NAME=CODE pairs such as a=10,b=20";
    // Works on a copy so that a fault in a later pair leaves out.codes unchanged; names not given
    // keep their earlier codes, and a repeated name takes its last code.
    marker_codes codes = out.codes;
    size_t from = 0;
    for (;;) {
        size_t comma = text.find(',', from);
        std::string pair = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        size_t equals = pair.find('=');
        // A trailing comma yields an empty pair and ends here.
        if (equals == std::string::npos)
            return "--marker-codes wants NAME=CODE pairs such as a=10,b=20, not \"" + pair + "\"";
        std::string name = pair.substr(0, equals);
        int k = marker_index(name);
        if (k < 0) return "--marker-codes: no event \"" + name + "\" in the table (" + table_names() + ")";
        int code = 0;
        if (!read_code(pair.substr(equals + 1), code))
            return "--marker-codes " + name + ": a code is 1 to 255, not \"" + pair.substr(equals + 1) + "\"";
        codes[static_cast<size_t>(k)] = code;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    out.codes = codes;
    // record_combination_fault refuses this flag without a port.
    out.codes_given = true;
    return "";
}

const std::string& marker_codes_help() {
    // Built once; the option table keeps this string's c_str, so it must live as long as the
    // program.
    static const std::string text = [] {
        std::string t = "the byte --marker-serial sends for each event, 1 to 255, such as\na=10,b=20; the defaults:";
        for (int k = 0; k < marker_count; k++) {
            char line[160];
            snprintf(line, sizeof line, "\n  %-8s %3d  %s", marker_table[k].name, marker_table[k].code, marker_table[k].meaning);
            t += line;
        }
        return t;
    }();
    return text;
}

std::string open_marker_port(const marker_settings& settings) {
    // Also resets the counts and queued rows; with an empty port, markers stay off and nothing is
    // refused.
    close_marker_port();
    if (settings.port.empty()) return "";
    const std::string named = "--marker-serial " + settings.port + ": ";
    // Never blocking: a byte the port cannot take is lost, not waited for.
    int fd = open(settings.port.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return named + strerror(errno);
    if (!isatty(fd)) {
        close(fd);
        return named + "not a terminal; give a serial port such as /dev/ttyUSB0";
    }
    std::string fault = make_serial_raw(fd, settings.baud);
    if (!fault.empty()) {
        close(fd);
        return named + fault;
    }
    port.fd = fd;
    port.port = settings.port;
    port.codes = settings.codes;
    return "";
}

// A port that went away still counts as on, so later events are queued as lost and counted.
bool markers_on() { return port.fd >= 0 || port.gone; }

void send_marker(marker event) {
    if (!markers_on()) return;
    // Until the start marker, events are neither sent nor counted; the start itself sets the flag
    // first, so it goes out.
    if (event == marker::start) port.started = true;
    if (!port.started) return;
    const size_t k = static_cast<size_t>(event);
    const int code = port.codes[k];
    if (port.gone) {
        port.lost++;
        port.rows.push_back({read_monotonic_clock(), code, false});
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(code);
    ssize_t n;
    do n = write(port.fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    // errno is saved before the clock read can change it.
    const int error = errno;
    const long long at = read_monotonic_clock();
    if (n == 1) {
        port.sent++;
        port.rows.push_back({at, code, true});
        return;
    }
    port.lost++;
    port.rows.push_back({at, code, false});
    before_message();
    // A full buffer keeps the port; each such loss is said on its own line.
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        fprintf(stderr, "%s: warning: marker %s (%d) lost: %s cannot take it now; %lld lost so far\n", program_name(),
                marker_table[k].name, code, port.port.c_str(), port.lost);
        return;
    }
    // Unplugged or hung up: said once; the run goes on without markers.
    std::string reason = n < 0 ? strerror(error) : "the write took nothing";
    fprintf(stderr, "%s: the marker port %s went away (%s): no more markers are sent, the run goes on\n",
            program_name(), port.port.c_str(), reason.c_str());
    close(port.fd);
    port.fd = -1;
    port.gone = true;
    log_marker_port_lost(at, reason);
}

void log_sent_markers() {
    // Rows reach the run log in sending order; log_marker tallies lost bytes but writes rows only
    // for sent ones.
    for (const port_state::row& r : port.rows) log_marker(r.at, r.code, r.sent);
    port.rows.clear();
}

void send_marker_now(marker event) {
    send_marker(event);
    log_sent_markers();
}

sidecar_json marker_sidecar_members(const marker_settings& settings) {
    sidecar_json codes = sidecar_json::object();
    for (int k = 0; k < marker_count; k++) codes[marker_table[k].name] = settings.codes[static_cast<size_t>(k)];
    return {{"Port", settings.port}, {"Baud", settings.baud}, {"Codes", codes}};
}

void say_marker_counts() {
    if (!markers_on()) return;
    before_message();
    fprintf(stderr, "%s: markers: %lld sent, %lld lost (%s)\n", program_name(), port.sent, port.lost, port.port.c_str());
}

void restart_markers() {
    // fd, port name, codes and gone stay, so a port lost in one run stays lost in the next.
    port.sent = port.lost = 0;
    port.started = false;
    port.rows.clear();
}

void close_marker_port() {
    if (port.fd >= 0) close(port.fd);
    port = port_state();
}
