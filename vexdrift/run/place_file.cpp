/*
 * Writes a whole file through a temporary created exclusively beside the target. The bytes are
 * written, given the umask's mode and synced before the temporary is renamed over the path or
 * placed without replacing anything. The directory is synced only after a success; on any failure
 * the temporary is unlinked and the errno of the step that failed is returned.
 */
#include "run/place_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

// Loops because write may take fewer bytes than asked. EINTR retries, and a write of zero bytes
// counts as EIO so the loop cannot spin. Returns 0 or the errno.
int write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Puts temporary at path without replacing anything: in one step where the
// file system can (renameat2), else as a second name and the first removed.
int place_new(const std::string& temporary, const std::string& path) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS means RENAME_NOREPLACE is not supported here; any other errno, EEXIST
    // included, is the answer.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // link fails with EEXIST when the name is taken, so this fallback never replaces either.
    if (link(temporary.c_str(), path.c_str()) != 0) return errno;
    unlink(temporary.c_str());
    return 0;
}

// The directory's entry of the new name reaches the disk with it.
void sync_directory(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

int place_file(const std::string& path, const std::string& bytes, placement how) {
    size_t slash = path.rfind('/');
    size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    // For "d/run.json" the pattern is "d/.run.json.XXXXXX", and mkostemp fills in the six X's.
    std::string pattern = path.substr(0, name_at) + "." + path.substr(name_at) + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    mode_t mask = umask(0);
    umask(mask);
    int fault = fchmod(fd, 0666 & ~mask) != 0 ? errno : write_all(fd, bytes);
    if (fault == 0 && fsync(fd) != 0) fault = errno;
    if (close(fd) != 0 && fault == 0) fault = errno;
    if (fault == 0) {
        if (how == placement::replace) fault = rename(temporary.data(), path.c_str()) == 0 ? 0 : errno;
        else fault = place_new(temporary.data(), path);
    }
    if (fault != 0) {
        unlink(temporary.data());
        return fault;
    }
    sync_directory(path);
    return 0;
}
