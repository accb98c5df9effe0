// Creating, writing and putting in place the files written among a user's own.
#include "safe_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace tool_internal {

namespace {

// Room for the dot, a dot, the random part and the suffix within a file
// name's 255 bytes.
constexpr size_t longest_base = 200;
constexpr int random_length = 6;
constexpr int attempts = 100;

// Characters for the random part: a name must not be foreseeable, or
// someone could put a link there first (O_EXCL would refuse it, but every
// name tried would be taken). Its own source: nothing here may draw on the
// generator synthesis uses.
void random_part(char (&out)[random_length + 1]) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[random_length];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                                 static_cast<unsigned long long>(getpid()) << 20 ^
                                 static_cast<unsigned long long>(now.tv_sec);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix >> 8 | mix << 56;
        }
    }
    for (int i = 0; i < random_length; i++) out[i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
    out[random_length] = '\0';
}

// Puts temporary at path only where nothing has that name: in one step
// where the file system can (renameat2), else as a second name with the
// first then removed. 0 or the errno.
int rename_new_only(const char* temporary, const char* path) {
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (link(temporary, path) != 0) return errno;
    unlink(temporary);
    return 0;
}

// The directory's entry of a new name reaches the disk with the file.
void sync_directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

int create_new_file(int dir, const char* name, mode_t mode) {
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // Made just now, so a regular file; a check costs nothing and keeps
    // this true should the flags above ever change.
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool write_whole(int fd, const void* data, size_t bytes, size_t* written) {
    const char* cursor = static_cast<const char*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < bytes) {
        ssize_t n = write(fd, cursor + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written != nullptr) *written = done;
    return ok;
}

staged_file::~staged_file() { abandon(); }

bool staged_file::open(const std::string& path) {
    abandon();
    path_ = path;
    error_ = 0;
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    base = base.substr(0, longest_base);
    for (int attempt = 0; attempt < attempts; attempt++) {
        char random[random_length + 1];
        random_part(random);
        temporary_ = dir + "." + base + "." + random + ".part";
        fd_ = create_new_file(AT_FDCWD, temporary_.c_str());
        if (fd_ >= 0) return true;
        if (errno != EEXIST) break;
    }
    error_ = errno;
    temporary_.clear();
    return false;
}

bool staged_file::write(const void* data, size_t bytes) {
    if (fd_ < 0 && error_ == 0) error_ = EBADF;
    if (error_ == 0 && !write_whole(fd_, data, bytes)) error_ = errno;
    return error_ == 0;
}

bool staged_file::commit(bool sync, placement how) {
    if (fd_ < 0 && error_ == 0) error_ = EBADF;
    if (error_ == 0 && sync && fsync(fd_) != 0) error_ = errno;
    if (fd_ >= 0) {
        int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0 && error_ == 0) error_ = errno;
    }
    if (error_ == 0) {
        if (how == placement::replace) error_ = rename(temporary_.c_str(), path_.c_str()) == 0 ? 0 : errno;
        else error_ = rename_new_only(temporary_.c_str(), path_.c_str());
    }
    if (error_ != 0) {
        abandon();
        return false;
    }
    temporary_.clear();
    if (sync) sync_directory_of(path_);
    return true;
}

void staged_file::abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

bool place_file(const std::string& path, const void* data, size_t bytes, int* error, placement how, bool sync) {
    staged_file file;
    bool ok = file.open(path) && file.write(data, bytes) && file.commit(sync, how);
    if (!ok) *error = file.error();
    return ok;
}

int create_whole_file(const std::string& path, const void* data, size_t bytes) {
    staged_file file;
    if (!file.open(path) || !file.write(data, bytes)) {
        errno = file.error();
        return -1;
    }
    // A second descriptor outlives the staged file's, which commit closes.
    int fd = dup(file.fd_);
    if (fd < 0 || !file.commit(true, placement::new_only)) {
        int error = fd < 0 ? errno : file.error();
        if (fd >= 0) close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool temporary_file_name(const char* entry) {
    size_t length = strlen(entry), suffix = strlen(".part");
    if (entry[0] != '.' || length < 1 + 1 + 1 + random_length + suffix) return false;
    if (strcmp(entry + length - suffix, ".part") != 0) return false;
    const char* random = entry + length - suffix - random_length;
    if (random[-1] != '.') return false;
    for (int i = 0; i < random_length; i++)
        if (!isalnum(static_cast<unsigned char>(random[i]))) return false;
    return true;
}

bool replace_file(const std::string& path, const void* data, size_t bytes, int* error, bool sync) {
    return place_file(path, data, bytes, error, placement::replace, sync);
}

}  // namespace tool_internal
