// Checked transfer of dataset files, shared by the dataset, single-picture
// and text routines; not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"

namespace tool_internal {

// Open failures, each taking the path: a data file stat cannot reach, a
// data file that cannot be opened, and an output file of a writer that
// creates its directory.
constexpr const char* access_failure = "Error: Couldn't access %s. \n";
constexpr const char* input_open_failure = "Cannot open input file %s\n";
constexpr const char* output_open_failure = "Cannot open output file %s\n";

// A stdio stream closed when it goes out of scope.
struct file_closer {
    void operator()(FILE* file) const { fclose(file); }
};
using file_handle = std::unique_ptr<FILE, file_closer>;

// Prints "path: reason" on standard error: the system's reason beside a
// message whose wording is fixed and says only which file failed.
void say_reason(const char* path, const char* reason);

// Opens path for reading without waiting on it: anything but a regular file
// (a FIFO, a device, a directory) is refused, since reading it could block
// or never end. Null with *why set to the reason when refused or not opened.
file_handle open_regular(const char* path, const char** why);

// A whole text file of at most max_bytes, opened as open_regular does; a NUL
// byte (no text holds one) or a larger file is refused. False with *why set.
bool read_text_file(const char* path, size_t max_bytes, std::string* text, const char** why);

// The reasons given for a file that is not a regular file, and for a text
// file that holds a NUL byte.
constexpr const char* not_regular = "not a regular file";
constexpr const char* not_text = "holds a NUL byte, not text";

// The single data file of a picture or vector, "%s/data".
void data_path(char (&out)[max_path + 1], const char* dir);
// The data file of frame `frame`, "%s/data%d".
void frame_path(char (&out)[max_path + 1], const char* dir, int frame);

// The first file in dataset directory dir named as a frame file ("data"
// and digits) that is not one of frames 0 .. frames-1 as the writers name
// them (no leading zeros): a file the descriptor does not count, so the two
// do not belong together. Sets *stray to its name, or empties it when there
// is none; false with errno set when dir cannot be listed.
bool find_stray_frame_file(const char* dir, int frames, std::string* stray);

// Creates one directory level with mode 0777 (less the umask) when stat
// fails on dir. The name goes to the system call as it is, never through a
// shell; the outcome is not examined, a later open reports the failure.
void make_directory(const char* dir);
// Refuses an empty dataset name (status 1).
void check_dataset_name(const char* dir);

// A file open for writing, replaced if it exists. A failed open prints
// open_failure (a format taking the path) and exits with open_status; a
// failed write or close prints the path and exits with status 1, so a
// partial file is never reported as written.
class output_file {
public:
    output_file(const char* path, const char* open_failure, int open_status);
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    void write(const void* data, size_t bytes);
    // Elements in the format's order: floats big-endian on every host.
    void write_elements(const unsigned char* data, int n);
    void write_elements(const float* data, int n);
    // Writes the last buffered bytes and closes; checked.
    void finish();
    FILE* stream() { return file_; }

private:
    void failed();
    FILE* file_;
    char path_[max_path + 1];
    std::vector<unsigned char> swapped_;
};

// A data file open for reading: a path stat cannot reach or one that cannot
// be opened ends the process with status 1. A file shorter than what a read
// must fill prints the path and exits with status 1; surplus bytes are left.
class input_file {
public:
    explicit input_file(const char* path);
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    void read(void* data, size_t bytes);
    void read_elements(unsigned char* data, int n);
    void read_elements(float* data, int n);

private:
    FILE* file_;
    char path_[max_path + 1];
};

// What every data transfer checks before it touches a file: an element size
// that fits the shape and no negative dimension.
template <class T>
void check_transfer(const char* routine, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    check_element<T>(routine, bytes_per_pixel);
    check_size(routine, xdim, ydim, zdim, bytes_per_pixel);
}

// The rows of a picture, one transfer per row.
template <class T>
void write_rows(output_file& file, T** p, int xdim, int ydim) {
    for (int y = 0; y < ydim; y++) file.write_elements(p[y], xdim);
}

template <class T>
void read_rows(input_file& file, T** p, int xdim, int ydim) {
    for (int y = 0; y < ydim; y++) file.read_elements(p[y], xdim);
}

// The descriptor's text and the line that announces writing a dataset, as
// write_descriptor writes and prints them: for a writer that stores a dataset
// under a temporary name and then renames it into place.
std::string descriptor_text(int xdim, int ydim, int zdim, int bytes_per_pixel);
void announce_writing(const char* dir, int xdim, int ydim, int zdim, int bytes_per_pixel);

// read_descriptor without ending the process: false, with *why set to the
// system's reason, when the descriptor cannot be opened or is not a text
// file. The "Reading" line is printed only on success.
bool try_read_descriptor(const char* dir, int* xdim, int* ydim, int* zdim, int* bytes_per_pixel, const char** why);

// One line of a descriptor: sets the fields its key names and leaves the
// others alone. Unknown keys and malformed numbers are ignored.
void parse_descriptor_line(const char* line, int* xdim, int* ydim, int* zdim, int* bytes_per_pixel);

// A whole descriptor, read from file as read_descriptor reads it (zdim and
// the element size start at 0 and 1, xdim and ydim keep their values).
// False when reading failed.
bool parse_descriptor(FILE* file, int* xdim, int* ydim, int* zdim, int* bytes_per_pixel);

}  // namespace tool_internal
