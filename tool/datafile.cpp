// Checked file transfer for the dataset and single-picture formats.
#include "datafile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tool_internal {

namespace {

// Floats are swapped on little-endian hosts both when written and when read, so files always hold
// them in big-endian byte order.
constexpr bool host_little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The failures that follow a successful open; one wording each.
constexpr const char* short_file_message = "Data file %s is shorter than its dimensions\n";
constexpr const char* write_failure_message = "Couldn't finish writing %s: %s\n";

// Going through compose_path makes an over-long path end the program instead of being silently
// truncated.
void copy_path(char (&out)[max_path + 1], const char* path) { compose_path(out, "%s", path); }

// Reverses the bytes of each 4-byte element in place.
void swap_floats(unsigned char* bytes, int n) {
    for (int i = 0; i < n; i++) {
        uint32_t word;
        // memcpy lets a word be taken from any byte offset, whatever the buffer's alignment.
        std::memcpy(&word, bytes + 4 * i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(bytes + 4 * i, &word, 4);
    }
}

// n is converted before multiplying, so the product is computed in size_t rather than int.
size_t byte_count(int n, size_t element) { return static_cast<size_t>(n) * element; }

}  // namespace

// Writes to standard error, while fail's message goes to standard output.
void say_reason(const char* path, const char* reason) { fprintf(stderr, "%s: %s\n", path, reason); }

// On failure the returned handle is empty and *why holds the reason. Directories, FIFOs and
// devices are rejected with not_regular after fstat, and the descriptor is closed on every failing
// path.
file_handle open_regular(const char* path, const char** why) {
    // Without O_NONBLOCK opening a FIFO waits for a writer that may never come.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = not_regular;
        close(fd);
        return nullptr;
    }
    // Reads of a regular file never wait; clearing the flag keeps them plain.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the FILE takes over the descriptor, so closing the handle closes it.
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        *why = strerror(errno);
        close(fd);
    }
    return file_handle(file);
}

// Reads in 4096-byte chunks. A file of exactly max_bytes is accepted, but one byte more fails. Any
// NUL byte makes the file not text, and on failure *text may already hold part of the file.
bool read_text_file(const char* path, size_t max_bytes, std::string* text, const char** why) {
    file_handle file = open_regular(path, why);
    if (!file) return false;
    text->clear();
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (text->size() + got > max_bytes) {
            *why = "too large for a text file of this kind";
            return false;
        }
        text->append(buffer, got);
    }
    if (ferror(file.get())) {
        *why = strerror(errno);
        return false;
    }
    if (text->find('\0') != std::string::npos) {
        *why = not_text;
        return false;
    }
    return true;
}

void check_dataset_name(const char* dir) {
    // An empty name would put the dataset's files at the root of the file system.
    if (dir[0] == '\0') fail(1, "A dataset name cannot be empty\n");
}

// For dataset "run" this gives "run/data"; frame_path for frame 3 gives "run/data3".
void data_path(char (&out)[max_path + 1], const char* dir) {
    check_dataset_name(dir);
    compose_path(out, "%s/data", dir);
}

void frame_path(char (&out)[max_path + 1], const char* dir, int frame) {
    check_dataset_name(dir);
    compose_path(out, "%s/data%d", dir, frame);
}

// Returns false only when the directory cannot be opened, and otherwise true with *stray empty or
// set to the first stray name readdir yields. Only names of "data" followed by digits are looked
// at, so plain "data" is skipped. With frames = 3, data0 to data2 pass, while data3, data07 and
// any name of ten or more digits are stray.
bool find_stray_frame_file(const char* dir, int frames, std::string* stray) {
    stray->clear();
    DIR* listing = opendir(dir);
    if (listing == nullptr) return false;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (strncmp(name, "data", 4) != 0 || name[4] < '0' || name[4] > '9' ||
            strspn(name + 4, "0123456789") != strlen(name + 4))
            continue;
        // Up to 9 digits without a leading zero is a number an int holds.
        size_t digits = strlen(name + 4);
        bool written_form = (digits == 1 || name[4] != '0') && digits <= 9;
        if (!written_form || atol(name + 4) >= frames) {
            *stray = name;
            break;
        }
    }
    closedir(listing);
    return true;
}

void make_directory(const char* dir) {
    struct stat info;
    // Creates the directory, with mode 0777 narrowed by the umask, only when stat finds nothing at
    // the path.
    if (stat(dir, &info) != 0) mkdir(dir, 0777);
}

output_file::output_file(const char* path, const char* open_failure, int open_status) {
    copy_path(path_, path);
    // The file is created or truncated; if that fails, the reason goes to standard error and fail
    // ends the program with the caller's message and status.
    file_ = fopen(path_, "wb");
    if (file_ == nullptr) {
        say_reason(path_, strerror(errno));
        fail(open_status, open_failure, path_);
    }
}

output_file::~output_file() {
    // Closes the file only when finish was not called; any error at this close goes unreported.
    if (file_ != nullptr) fclose(file_);
}

void output_file::failed() { fail(1, write_failure_message, path_, strerror(errno)); }

void output_file::write(const void* data, size_t bytes) {
    // Any short write ends the program, and a zero-byte write skips fwrite.
    if (bytes > 0 && fwrite(data, 1, bytes, file_) != bytes) failed();
}

void output_file::write_elements(const unsigned char* data, int n) { write(data, byte_count(n, 1)); }

void output_file::write_elements(const float* data, int n) {
    size_t bytes = byte_count(n, sizeof(float));
    if (!host_little_endian) {
        write(data, bytes);
        return;
    }
    // The bytes are swapped in swapped_, a buffer reused across calls, so the caller's array is
    // left unchanged.
    swapped_.resize(bytes);
    std::memcpy(swapped_.data(), data, bytes);
    swap_floats(swapped_.data(), n);
    write(swapped_.data(), bytes);
}

void output_file::finish() {
    FILE* file = file_;
    // file_ is cleared first so the destructor does not close the file a second time; call finish
    // at most once.
    file_ = nullptr;
    bool written = fflush(file) == 0 && !ferror(file);
    // errno is saved before fclose can overwrite it, so failed() reports the first cause, and a
    // close error is reported only when the flush succeeded.
    int error = errno;
    if (fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        errno = error;
        failed();
    }
}

input_file::input_file(const char* path) {
    copy_path(path_, path);
    struct stat info;
    // stat first, so a missing path gets access_failure, while an existing path that cannot be
    // opened or is not a regular file gets input_open_failure.
    if (stat(path_, &info) != 0) {
        say_reason(path_, strerror(errno));
        fail(1, access_failure, path_);
    }
    const char* why = nullptr;
    file_ = open_regular(path_, &why).release();
    if (file_ == nullptr) {
        say_reason(path_, why);
        fail(1, input_open_failure, path_);
    }
}

// fclose is unconditional because the constructor either opened the file or ended the program.
input_file::~input_file() { fclose(file_); }

void input_file::read(void* data, size_t bytes) {
    // A short read counts as the file being shorter than its dimensions; the system reason is
    // printed only for a real read error, not for end of file.
    if (bytes > 0 && fread(data, 1, bytes, file_) != bytes) {
        if (ferror(file_)) say_reason(path_, strerror(errno));
        fail(1, short_file_message, path_);
    }
}

void input_file::read_elements(unsigned char* data, int n) { read(data, byte_count(n, 1)); }

void input_file::read_elements(float* data, int n) {
    read(data, byte_count(n, sizeof(float)));
    // The swap turns the file's big-endian order back into host order.
    if (host_little_endian) swap_floats(reinterpret_cast<unsigned char*>(data), n);
}

}  // namespace tool_internal
