/*
 * Keeps the session record as tab-separated text: a fixed header of session_columns, then one row
 * per run attempt, with each row's fields looked up by column name. Reading opens the path without
 * following a link, refuses anything but a regular file of at most 16 MiB, reads it whole and
 * hands the text to parse_session_record. Writing builds the whole text with session_record_text
 * and passes it to replace_file. lock_session takes an exclusive, non-blocking flock on a hidden
 * file beside the record.
 */
#include "run/session/session_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "safe_file.h"

namespace {

// A record is a few rows a run; anything larger is no record.
constexpr off_t largest_record = 16 << 20;

// Linear search over session_columns that returns -1 for a name that is not a column, so
// operator[] must only be given names from that list.
int column_index(const char* column) {
    for (int k = 0; k < session_column_count; k++)
        if (strcmp(session_columns[k], column) == 0) return k;
    return -1;
}

// The record's path without its suffix. Dir "/d", subject "01", session "a" and task "motion" give
// "/d/sourcedata/sub-01/ses-a/sub-01_ses-a_task-motion". With no session, both the ses- folder and
// the _ses- part are left out.
std::string subject_stem(const bids_run_names& n) {
    std::string folder = "sub-" + n.subject + (n.session.empty() ? "" : "/ses-" + n.session);
    std::string stem = "sub-" + n.subject + (n.session.empty() ? "" : "_ses-" + n.session) + "_task-" + n.task;
    return n.dir + "/sourcedata/" + folder + "/" + stem;
}

// Splits on every tab and keeps empty fields: "a", tab, tab, "b" gives three fields, a trailing
// tab adds an empty last one, and an empty line gives one empty field.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    return fields;
}

// A field as the table can hold it: no tab or line break in it.
std::string cell(const std::string& text) {
    // An empty field is written as n/a, and tabs and line breaks become spaces, so every written
    // row splits back into exactly session_column_count fields.
    std::string clean = text.empty() ? "n/a" : text;
    for (char& c : clean)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return clean;
}

}  // namespace

session_row::session_row() {
    for (std::string& f : fields) f = "n/a";
}

std::string& session_row::operator[](const char* column) { return fields[column_index(column)]; }
const std::string& session_row::operator[](const char* column) const { return fields[column_index(column)]; }

bool session_row_done(const session_row& row) { return row["ended"] == "completed" && row["note"] != "repeated"; }

std::string session_record_path(const bids_run_names& names) { return subject_stem(names) + "_session.tsv"; }
std::string session_sidecar_path(const bids_run_names& names) { return subject_stem(names) + "_session.json"; }

// Lines end at a newline, with a trailing carriage return dropped. The first line must equal the
// header field for field, and blank lines after it are skipped. Each other line must have exactly
// session_column_count fields, which are taken as they stand, so n/a stays the text n/a. Empty
// text is a record with no rows.
bool parse_session_record(const std::string& text, std::vector<session_row>& rows, std::string* fault) {
    rows.clear();
    size_t from = 0;
    bool header = true;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields = split(line);
        if (header) {
            header = false;
            bool same = fields.size() == static_cast<size_t>(session_column_count);
            for (int k = 0; same && k < session_column_count; k++) same = fields[static_cast<size_t>(k)] == session_columns[k];
            if (!same) {
                *fault = "its first line is not the session record's header";
                return false;
            }
            continue;
        }
        // This test comes after the header test, so an empty first line is refused as not being
        // the header.
        if (line.empty()) continue;
        if (fields.size() != static_cast<size_t>(session_column_count)) {
            *fault = "a row has " + std::to_string(fields.size()) + " fields, not " + std::to_string(session_column_count);
            return false;
        }
        session_row row;
        for (int k = 0; k < session_column_count; k++) row.fields[k] = fields[static_cast<size_t>(k)];
        rows.push_back(row);
    }
    if (header && !text.empty()) {
        *fault = "it has no header";
        return false;
    }
    return true;
}

std::string session_record_text(const std::vector<session_row>& rows) {
    std::string text;
    for (int k = 0; k < session_column_count; k++) text += std::string(k ? "\t" : "") + session_columns[k];
    text += "\n";
    for (const session_row& row : rows) {
        for (int k = 0; k < session_column_count; k++) text += (k ? "\t" : "") + cell(row.fields[k]);
        text += "\n";
    }
    return text;
}

bool read_session_record(const std::string& path, std::vector<session_row>& rows, std::string* fault) {
    rows.clear();
    // O_NOFOLLOW makes a link at path fail to open, and O_NONBLOCK keeps a FIFO from blocking the
    // open. A missing file is a new session: true with no rows.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        *fault = path + ": cannot be read: " + strerror(errno);
        return false;
    }
    tool_internal::descriptor held(fd);
    struct stat st{};
    // 16 << 20 bytes is 16 MiB. The type and size are checked on the opened descriptor, so the
    // file checked is the file then read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largest_record) {
        *fault = path + ": is not a session record (a regular file of a few rows)";
        return false;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A read broken by a signal is retried, so the loop ends only at end of file or on another
        // error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *fault = path + ": cannot be read: " + strerror(errno);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    std::string why;
    if (!parse_session_record(text, rows, &why)) {
        *fault = path + ": " + why;
        return false;
    }
    return true;
}

bool write_session_record(const std::string& path, const std::vector<session_row>& rows, std::string* fault) {
    std::string text = session_record_text(rows);
    int error = 0;
    if (tool_internal::replace_file(path, text.data(), text.size(), &error, true)) return true;
    *fault = "cannot write the session record " + path + ": " + strerror(error);
    return false;
}

bool lock_session(const std::string& record_path, int* held, std::string* fault) {
    // The lock is a dot file named after the record, in the record's folder: "/d/x_session.tsv"
    // gives "/d/.x_session.tsv.lock". With no slash, npos plus one wraps to 0 and the lock becomes
    // ".x_session.tsv.lock" in the working folder.
    size_t slash = record_path.rfind('/');
    std::string lock = record_path.substr(0, slash + 1) + "." + record_path.substr(slash + 1) + ".lock";
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        *fault = "cannot lock the session: " + lock + ": " + strerror(errno);
        return false;
    }
    // LOCK_NB makes a second start fail at once instead of waiting. On failure only this call's
    // own descriptor is closed, which leaves the holder's lock in place.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        *fault = "this session is running in another start (" + lock + " is held); it is not started twice";
        return false;
    }
    // Held, open, until the process ends.
    *held = fd;
    return true;
}
