// Dataset directories: a text descriptor and one raw data file per frame.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datafile.h"
#include "internal.h"
#include "tool.h"

using tool_internal::check_transfer;
using tool_internal::compose_path;
using tool_internal::fail;
using tool_internal::file_handle;
using tool_internal::frame_path;
using tool_internal::input_file;
using tool_internal::max_path;
using tool_internal::output_file;

namespace {

// Descriptor keys, as written and as matched when read (case and the
// opening parenthesis included).
constexpr const char* files_key = "(_data_files";
constexpr const char* sets_key = "(_data_sets";
constexpr const char* dimensions_key = "(_dimensions";
constexpr const char* type_key = "(_data_type";

constexpr const char* descriptor_read_failure = "Cannot open descriptor input file %s\n";
// Far beyond any descriptor (77 bytes for the stimulus cache): a larger file
// is not one, and reading it whole would only cost memory.
constexpr size_t max_descriptor_bytes = 1 << 20;
// The frame writers, which do not create the directory, stop with status 0.
constexpr const char* frame_open_failure = "Couldn't write to %s\n";

// Every descriptor path, whether written or read, comes from here, so an empty dataset name ends
// the process with status 1 before any descriptor file is opened.
void descriptor_path(char (&out)[max_path + 1], const char* dir) {
    tool_internal::check_dataset_name(dir);
    compose_path(out, "%s/descriptor", dir);
}

// Steps over white space to the next word; false when the line has none.
bool next_word(const char*& cursor, const char** word, size_t* length) {
    // The skipped set is the same one strcspn stops at below, so a word ends exactly where the
    // next skip would begin.
    while (*cursor == ' ' || *cursor == '\t' || *cursor == '\n' || *cursor == '\r' || *cursor == '\v' ||
           *cursor == '\f')
        cursor++;
    // A blank line, or one holding only white space, yields no word, and parse_descriptor_line
    // then returns without touching any field.
    if (*cursor == '\0') return false;
    *word = cursor;
    *length = strcspn(cursor, " \t\n\r\v\f");
    // The cursor is left on the white space or NUL after the word, and next_integer's strtol skips
    // that leading white space itself.
    cursor += *length;
    return true;
}

// The lengths are compared first, so a word that only begins with the key, such as
// "(_data_files_x", is not taken for it.
bool is_key(const char* word, size_t length, const char* key) {
    return length == strlen(key) && strncmp(word, key, length) == 0;
}

// A decimal integer, with optional sign and leading white space, stopping
// at the first other character (the closing parenthesis). Text that is not
// one, or a value beyond an int, is refused and leaves the variable alone.
bool next_integer(const char*& cursor, int* value) {
    // strtol sets ERANGE on overflow but never clears errno, so a stale ERANGE from an earlier
    // call would refuse a good number.
    char* end = nullptr;
    errno = 0;
    long parsed = strtol(cursor, &end, 10);
    // end == cursor catches a value with no digits, such as the ")" of "(_data_files )". The int
    // bounds matter where long is wider than int: there "3000000000" parses without ERANGE but is
    // still refused.
    if (end == cursor || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
    cursor = end;
    *value = static_cast<int>(parsed);
    return true;
}

// The frame's data file as write_sequence_frame names it: the unnumbered
// "data" for a one-frame dataset, numbered otherwise.
void single_frame_path(char (&out)[max_path + 1], const char* dir, int frame, int zdim) {
    // zdim 1, any frame: "dir/data". zdim 3, frame 2: "dir/data2". write_frames and read_frames
    // call frame_path directly, so they always use numbered names.
    if (zdim == 1)
        tool_internal::data_path(out, dir);
    else
        frame_path(out, dir, frame);
}

template <class T>
void write_frames(const char* dir, T*** seq, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    // The shape is checked before the directory is made, so a bad element size or dimension leaves
    // nothing on disk.
    check_transfer<T>("write_sequence", xdim, ydim, zdim, bytes_per_pixel);
    tool_internal::make_directory(dir);
    for (int z = 0; z < zdim; z++) {
        // Dots and the closing line end appear only for two or more frames, so a one-frame write
        // prints nothing.
        if (zdim >= 2) tool_internal::progress_dot();
        char path[max_path + 1];
        frame_path(path, dir, z);
        output_file file(path, tool_internal::output_open_failure, 1);
        tool_internal::write_rows(file, seq[z], xdim, ydim);
        // Each frame file gets its checked close before the next frame's file is opened.
        file.finish();
    }
    if (zdim >= 2) tool_internal::progress_line_end();
}

template <class T>
void read_frames(const char* dir, T*** seq, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    // The dimensions come from the caller, and nothing here compares them with the descriptor. A
    // frame file shorter than ydim rows of xdim elements ends the process with status 1. Unlike
    // write_frames, a dot is printed for every frame, even a single one.
    check_transfer<T>("read_sequence", xdim, ydim, zdim, bytes_per_pixel);
    for (int z = 0; z < zdim; z++) {
        tool_internal::progress_dot();
        char path[max_path + 1];
        frame_path(path, dir, z);
        input_file file(path);
        tool_internal::read_rows(file, seq[z], xdim, ydim);
    }
    tool_internal::progress_line_end();
}

template <class T>
void write_frame(const char* dir, T** p, int frame, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    // Only one picture moves, so the shape is checked with one frame. zdim only chooses the file
    // name.
    check_transfer<T>("write_sequence_frame", xdim, ydim, 1, bytes_per_pixel);
    char path[max_path + 1];
    single_frame_path(path, dir, frame, zdim);
    // No directory is made here, so it must already exist, for example from write_descriptor. A
    // failed open ends the process with status 0.
    output_file file(path, frame_open_failure, 0);
    tool_internal::write_rows(file, p, xdim, ydim);
    file.finish();
}

template <class T>
void read_frame(const char* dir, T** p, int frame, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    check_transfer<T>("read_sequence_frame", xdim, ydim, 1, bytes_per_pixel);
    char path[max_path + 1];
    // The naming matches write_frame, so a frame written with a given zdim reads back with the
    // same zdim.
    single_frame_path(path, dir, frame, zdim);
    input_file file(path);
    tool_internal::read_rows(file, p, xdim, ydim);
}

template <class T>
void write_frame_vector(const char* dir, const T* vec, int frame, int n, int bytes_per_pixel) {
    // A vector is checked as n by 1 by 1. Its file is always numbered, with no unnumbered case for
    // a one-frame dataset.
    check_transfer<T>("write_sequence_frame_vector", n, 1, 1, bytes_per_pixel);
    char path[max_path + 1];
    frame_path(path, dir, frame);
    output_file file(path, frame_open_failure, 0);
    file.write_elements(vec, n);
    file.finish();
}

template <class T>
void read_frame_vector(const char* dir, T* vec, int frame, int n, int bytes_per_pixel) {
    check_transfer<T>("read_sequence_frame_vector", n, 1, 1, bytes_per_pixel);
    char path[max_path + 1];
    frame_path(path, dir, frame);
    input_file file(path);
    file.read_elements(vec, n);
}

}  // namespace

namespace tool_internal {

// Only the first word is taken as the key. "(_dimensions 48 64)" sets ydim to 48 and xdim to 64.
// "(_data_files 3)" sets zdim to 3, strtol stopping at the ")".
void parse_descriptor_line(const char* line, int* xdim, int* ydim, int* zdim, int* bytes_per_pixel) {
    const char* cursor = line;
    const char* key;
    size_t length;
    if (!next_word(cursor, &key, &length)) return;
    if (is_key(key, length, files_key)) {
        next_integer(cursor, zdim);
    } else if (is_key(key, length, dimensions_key)) {
        // xdim is read only when ydim parsed, so "(_dimensions x 64)" changes neither field.
        if (next_integer(cursor, ydim)) next_integer(cursor, xdim);
    } else if (is_key(key, length, type_key)) {
        const char* type;
        // Only the first letter counts: "float" or "float)" gives 4, and "unsigned_1" or any other
        // word gives 1. A bare ")" or a missing word leaves the element size alone.
        if (next_word(cursor, &type, &length) && type[0] != ')') *bytes_per_pixel = type[0] == 'f' ? 4 : 1;
    }
    // The frame count of a "(_data_sets" line, "(_channels" and any other
    // key are not used.
}

// xdim and ydim are not reset, so a descriptor without "(_dimensions" leaves the caller's values.
// When a key appears twice, the last line wins.
bool parse_descriptor(FILE* file, int* xdim, int* ydim, int* zdim, int* bytes_per_pixel) {
    *zdim = 0;
    *bytes_per_pixel = 1;
    // A line longer than the buffer comes in pieces, each parsed as a line.
    char line[max_path + 1];
    while (fgets(line, sizeof line, file) != nullptr) parse_descriptor_line(line, xdim, ydim, zdim, bytes_per_pixel);
    // Reaching end of file is normal. Only a stream error fails, so a descriptor with no known key
    // succeeds with zdim 0 and element size 1.
    return !ferror(file);
}

}  // namespace tool_internal

std::string tool_internal::descriptor_text(int xdim, int ydim, int zdim, int bytes_per_pixel) {
    // Any element size other than 1 is written as float, and the value words keep a space before
    // ")".
    const char* type = bytes_per_pixel == 1 ? "unsigned_1 " : "float ";
    char text[max_path + 1];
    // For 64x48, 3 frames, 1 byte: "(_data_files 3)\n(_channels 1)\n(_dimensions 48
    // 64)\n(_data_type unsigned_1 )", with no final newline. Fewer than two frames writes
    // "(_data_sets" instead, which parse_descriptor_line does not read, so zdim reads back as 0.
    snprintf(text, sizeof text, "%s %d)\n(_channels 1)\n%s %d %d)\n%s %s)", zdim >= 2 ? files_key : sets_key, zdim,
             dimensions_key, ydim, xdim, type_key, type);
    return text;
}

void tool_internal::announce_writing(const char* dir, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    // This line is printed before the directory is made or the descriptor is opened, so it appears
    // even when the open then fails.
    printf("Writing %s: %dx%d %d frames  %d bytes/pixel\n", dir, xdim, ydim, zdim, bytes_per_pixel);
}

void write_descriptor(const char* dir, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    tool_internal::announce_writing(dir, xdim, ydim, zdim, bytes_per_pixel);
    tool_internal::make_directory(dir);
    char path[max_path + 1];
    descriptor_path(path, dir);
    output_file file(path, "Cannot open descriptor output file %s\n", 1);
    std::string text = tool_internal::descriptor_text(xdim, ydim, zdim, bytes_per_pixel);
    // The whole text goes out in one write, and finish checks the close.
    file.write(text.data(), text.size());
    file.finish();
}

bool tool_internal::try_read_descriptor(const char* dir, int* xdim, int* ydim, int* zdim, int* bytes_per_pixel,
                                        const char** why) {
    char path[max_path + 1];
    descriptor_path(path, dir);
    std::string text;
    // read_text_file refuses a file that is not regular, one over 1 MiB and one holding a NUL
    // byte.
    if (!read_text_file(path, max_descriptor_bytes, &text, why)) return false;
    // An empty memory stream cannot be opened; it holds no line anyway.
    static char empty[1];
    // file is declared after text, so it is closed before the string it reads from is destroyed.
    file_handle file(text.empty() ? fmemopen(empty, 0, "r") : fmemopen(text.data(), text.size(), "r"));
    if (!file || !parse_descriptor(file.get(), xdim, ydim, zdim, bytes_per_pixel)) {
        *why = strerror(errno);
        return false;
    }
    printf("Reading %s: %dx%d %d frames  %d bytes/pixel\n", dir, *xdim, *ydim, *zdim, *bytes_per_pixel);
    return true;
}

void read_descriptor(const char* dir, int* xdim, int* ydim, int* zdim, int* bytes_per_pixel) {
    const char* why = nullptr;
    // On failure, the path is rebuilt only for the messages: the system's reason first, then the
    // fixed line, then exit with status 1.
    if (tool_internal::try_read_descriptor(dir, xdim, ydim, zdim, bytes_per_pixel, &why)) return;
    char path[max_path + 1];
    descriptor_path(path, dir);
    tool_internal::say_reason(path, why);
    fail(1, descriptor_read_failure, path);
}

void write_sequence(const char* dir, sequence<unsigned char> seq, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    // Each public overload only forwards to a template, and the element type chosen by overloading
    // selects the matching write_elements or read_elements conversion.
    write_frames(dir, seq, xdim, ydim, zdim, bytes_per_pixel);
}

void write_sequence(const char* dir, sequence<float> seq, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    write_frames(dir, seq, xdim, ydim, zdim, bytes_per_pixel);
}

void read_sequence(const char* dir, sequence<unsigned char> seq, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    read_frames(dir, seq, xdim, ydim, zdim, bytes_per_pixel);
}

void read_sequence(const char* dir, sequence<float> seq, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    read_frames(dir, seq, xdim, ydim, zdim, bytes_per_pixel);
}

void write_sequence_frame(const char* dir, picture<unsigned char> p, int frame, int xdim, int ydim, int zdim,
                          int bytes_per_pixel) {
    write_frame(dir, p, frame, xdim, ydim, zdim, bytes_per_pixel);
}

void write_sequence_frame(const char* dir, picture<float> p, int frame, int xdim, int ydim, int zdim,
                          int bytes_per_pixel) {
    write_frame(dir, p, frame, xdim, ydim, zdim, bytes_per_pixel);
}

void read_sequence_frame(const char* dir, picture<unsigned char> p, int frame, int xdim, int ydim, int zdim,
                         int bytes_per_pixel) {
    read_frame(dir, p, frame, xdim, ydim, zdim, bytes_per_pixel);
}

void read_sequence_frame(const char* dir, picture<float> p, int frame, int xdim, int ydim, int zdim,
                         int bytes_per_pixel) {
    read_frame(dir, p, frame, xdim, ydim, zdim, bytes_per_pixel);
}

void write_sequence_frame_vector(const char* dir, const unsigned char* vec, int frame, int n, int bytes_per_pixel) {
    write_frame_vector(dir, vec, frame, n, bytes_per_pixel);
}

void write_sequence_frame_vector(const char* dir, const float* vec, int frame, int n, int bytes_per_pixel) {
    write_frame_vector(dir, vec, frame, n, bytes_per_pixel);
}

void read_sequence_frame_vector(const char* dir, unsigned char* vec, int frame, int n, int bytes_per_pixel) {
    read_frame_vector(dir, vec, frame, n, bytes_per_pixel);
}

void read_sequence_frame_vector(const char* dir, float* vec, int frame, int n, int bytes_per_pixel) {
    read_frame_vector(dir, vec, frame, n, bytes_per_pixel);
}
