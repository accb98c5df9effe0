// Replacing stimulus cache entries so that no stop at any moment, and no
// other start in the same directory, leaves an entry that cannot be shown.
#include "cache/cache_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "datafile.h"
#include "internal.h"
#include "path_lock.h"
#include "safe_file.h"
#include "stimulus/stimulus.h"

using tool_internal::compose_path;
using tool_internal::descriptor;
using tool_internal::max_path;
using tool_internal::still_ours;

store_hook cache_store_hook = nullptr;
sync_routine cache_sync = fsync;

namespace {

// Temporary entries: the prefix, the entry's name, a dash and mkdtemp's six
// characters. The leading dot and the program's name keep a user's own
// directories from having such a name by chance.
constexpr const char* temporary_prefix = ".vexdrift-tmp-";
constexpr int random_length = 6;

void reached(store_step step, const char* name) {
    if (cache_store_hook != nullptr) cache_store_hook(step, name);
}

std::string reason(const char* path, int error) { return std::string(path) + ": " + strerror(error); }

bool is_dot_or_dotdot(const char* entry) {
    return strcmp(entry, ".") == 0 || strcmp(entry, "..") == 0;
}

// Removes the entry entry of directory parent and, for a directory,
// everything in it, never following a symbolic link. False with errno set.
bool remove_at(int parent, const char* entry) {
    if (unlinkat(parent, entry, 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return errno == ENOENT;
    descriptor dir(openat(parent, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) return errno == ENOENT;
    DIR* listing = fdopendir(dup(dir.fd));
    if (listing == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent* e = readdir(listing))
        if (!is_dot_or_dotdot(e->d_name)) names.emplace_back(e->d_name);
    closedir(listing);
    for (const std::string& n : names)
        if (!remove_at(dir.fd, n.c_str())) return false;
    return unlinkat(parent, entry, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Whether entry is one of the program's temporary entries: the prefix, at
// least one character of a name, a dash and six of mkdtemp's characters.
bool temporary_name(const char* entry) {
    size_t length = strlen(entry), prefix = strlen(temporary_prefix);
    if (length < prefix + 2 + random_length || strncmp(entry, temporary_prefix, prefix) != 0) return false;
    if (entry[length - random_length - 1] != '-') return false;
    for (size_t i = length - random_length; i < length; i++)
        if (!isalnum(static_cast<unsigned char>(entry[i]))) return false;
    return true;
}

// Removes a temporary entry whose start is gone: its lock is free.
void remove_if_abandoned(const char* entry) {
    descriptor dir(open(entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0 || flock(dir.fd, LOCK_EX | LOCK_NB) != 0) return;
    if (!remove_at(AT_FDCWD, entry)) {
        int error = errno;
        tool_internal::before_diagnostic();
        fprintf(stderr, "Couldn't remove %s, left by a start that was stopped: %s\n", entry, strerror(error));
    }
}

// Whether every entry of directory path is a dataset file: the descriptor,
// a frame file or the parameter record.
bool holds_only_dataset_files(const char* path) {
    descriptor dir(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) return false;
    DIR* listing = fdopendir(dup(dir.fd));
    if (listing == nullptr) return false;
    bool only = true;
    while (const dirent* e = readdir(listing)) {
        const char* n = e->d_name;
        bool dataset_file = is_dot_or_dotdot(n) || strcmp(n, "descriptor") == 0 || strcmp(n, record_file) == 0 ||
                            (strncmp(n, "data", 4) == 0 && strspn(n + 4, "0123456789") == strlen(n + 4));
        only = only && dataset_file;
    }
    closedir(listing);
    return only;
}

// A fresh temporary entry for name, made by this start and locked by it, so
// that no other start takes it for a leftover. Its mode is what mkdir would
// give, so that the entry is as readable as before.
bool make_temporary(const char* name, char (&path)[max_path + 1], descriptor& dir, std::string* why) {
    for (int attempt = 0; attempt < 8; attempt++) {
        compose_path(path, "%s%s-XXXXXX", temporary_prefix, name);
        if (mkdtemp(path) == nullptr) {
            *why = reason(".", errno);
            return false;
        }
        descriptor made(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Another start may take the new directory for a leftover before it
        // is locked: then it is gone or locked, and a new one is made.
        if (made.fd < 0 || flock(made.fd, LOCK_EX | LOCK_NB) != 0 || !still_ours(path, made.fd)) continue;
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(made.fd, 0777 & ~mask) != 0) {
            *why = reason(path, errno);
            remove_at(AT_FDCWD, path);
            return false;
        }
        std::swap(dir.fd, made.fd);
        return true;
    }
    *why = std::string(name) + ": no temporary entry could be made";
    return false;
}

// Writes one file of a new entry, relative to the entry's own descriptor, as
// a new file that no link can redirect; it reaches the disk before the entry
// is swapped in, so a crash cannot leave an empty file under a complete name.
bool write_new_file(int dir, const char* dir_path, const char* file, const void* data, size_t bytes,
                    std::string* why) {
    char path[max_path + 1];
    compose_path(path, "%s/%s", dir_path, file);
    descriptor out(tool_internal::create_new_file(dir, file));
    if (out.fd < 0 || !tool_internal::write_whole(out.fd, data, bytes)) {
        *why = reason(path, errno);
        return false;
    }
    int fd = out.fd;
    out.fd = -1;
    if (cache_sync(fd) != 0 || close(fd) != 0) {
        *why = reason(path, errno);
        return false;
    }
    return true;
}

// The descriptor, the frames and the record of a new entry.
bool write_entry(int dir, const char* dir_path, const char* name, sequence<unsigned char> movie, std::string* why) {
    std::string text = tool_internal::descriptor_text(xdim, ydim, zdim, 1);
    if (!write_new_file(dir, dir_path, "descriptor", text.data(), text.size(), why)) return false;
    reached(store_step::wrote_descriptor, name);
    std::vector<unsigned char> frame(static_cast<size_t>(xdim) * ydim);
    for (int z = 0; z < zdim; z++) {
        if (zdim >= 2) print_dot();
        for (int y = 0; y < ydim; y++) memcpy(frame.data() + static_cast<size_t>(y) * xdim, movie[z][y], xdim);
        char file[32];
        snprintf(file, sizeof file, "data%d", z);
        if (!write_new_file(dir, dir_path, file, frame.data(), frame.size(), why)) {
            if (zdim >= 2) tool_internal::progress_line_end();
            return false;
        }
        reached(store_step::wrote_frame, name);
    }
    if (zdim >= 2) tool_internal::progress_line_end();
    std::string record = parameter_record();
    if (!write_new_file(dir, dir_path, record_file, record.data(), record.size(), why)) return false;
    reached(store_step::wrote_record, name);
    if (cache_sync(dir) != 0) {
        *why = reason(dir_path, errno);
        return false;
    }
    reached(store_step::synced, name);
    return true;
}

// For file systems without renameat2's flags (NFS among them): the old
// entry first goes to a temporary name of its own, then the new one takes
// its place. A stop between the two leaves no entry, which the next start
// makes again, never a part of one; the old one is a leftover then.
bool swap_in_two_steps(const char* temporary, const char* name, std::string* why) {
    struct stat status;
    if (lstat(name, &status) == 0) {
        char old[max_path + 1];
        compose_path(old, "%s%s-XXXXXX", temporary_prefix, name);
        // A directory replaces the empty one mkdtemp made; anything else
        // needs the name free.
        if (mkdtemp(old) == nullptr ||
            (rename(name, old) != 0 && (rmdir(old) != 0 || rename(name, old) != 0))) {
            *why = reason(name, errno);
            return false;
        }
        if (rename(temporary, name) != 0) {
            *why = reason(name, errno);
            rename(old, name);  // the old entry back, where it can
            return false;
        }
        remove_at(AT_FDCWD, old);
        return true;
    }
    if (rename(temporary, name) == 0) return true;
    *why = reason(name, errno);
    return false;
}

// Puts the complete entry at temporary in place of name in one step. When
// name exists the two are exchanged, and the old entry is then at temporary.
bool swap_in(const char* temporary, int dir, const char* name, std::string* why) {
    if (!still_ours(temporary, dir)) {
        *why = std::string(temporary) + ": replaced by someone else while it was written";
        return false;
    }
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, name, RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST && renameat2(AT_FDCWD, temporary, AT_FDCWD, name, RENAME_EXCHANGE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) return swap_in_two_steps(temporary, name, why);
    *why = reason(name, errno);
    return false;
}

}  // namespace

namespace {
std::string entry_lock_path(const char* name) {
    char path[max_path + 1];
    compose_path(path, ".%s.lock", name);
    return path;
}
}  // namespace

cache_lock::cache_lock(const char* name) : lock_file(entry_lock_path(name), "makes or checks the same stimuli") {}

void remove_leftovers() {
    DIR* here = opendir(".");
    if (here == nullptr) return;
    std::vector<std::string> found;
    while (const dirent* e = readdir(here))
        if (temporary_name(e->d_name)) found.emplace_back(e->d_name);
    closedir(here);
    for (const std::string& entry : found) remove_if_abandoned(entry.c_str());
}

void remove_old_partial(const char* name) {
    char partial[max_path + 1];
    compose_path(partial, "%s.partial", name);
    struct stat status;
    if (lstat(partial, &status) == 0 && S_ISDIR(status.st_mode) && holds_only_dataset_files(partial)) {
        if (remove_at(AT_FDCWD, partial))
            fprintf(stderr, "Removed %s, left by a start that was stopped\n", partial);
        else
            fprintf(stderr, "Couldn't remove %s, left by a start that was stopped: %s\n", partial, strerror(errno));
    }
}

std::string parameter_record() {
    // %.9g gives every float its own text: 1 and 1.004 differ here though
    // the names round both to 1.00.
    char text[512];
    snprintf(text, sizeof text,
             "expt_no %d\nNRINGS %d\nNPINWHEELS %d\nSTATIC2 %d\nSPEED %.9g\noffset1 %d\noffset2 %d\ncontrast %d\n",
             expt_no, NRINGS, NPINWHEELS, STATIC2, static_cast<double>(SPEED), offset1, offset2, contrast);
    return text;
}

bool move_aside(const char* name, const std::string& fault) {
    char aside[max_path + 1];
    for (int n = 1; n < 100; n++) {
        if (n == 1)
            compose_path(aside, "%s.damaged", name);
        else
            compose_path(aside, "%s.damaged-%d", name, n);
        if (renameat2(AT_FDCWD, name, AT_FDCWD, aside, RENAME_NOREPLACE) == 0) {
            fprintf(stderr, "%s cannot be shown (%s): moved it to %s and making it again\n", name, fault.c_str(),
                    aside);
            return true;
        }
        if (errno != EEXIST) break;
    }
    fprintf(stderr, "%s cannot be shown (%s) and could not be moved aside: %s\n", name, fault.c_str(),
            strerror(errno));
    return false;
}

bool replace_entry(const char* name, sequence<unsigned char> movie, std::string* why) {
    tool_internal::announce_writing(name, xdim, ydim, zdim, 1);
    char temporary[max_path + 1];
    descriptor dir;
    if (!make_temporary(name, temporary, dir, why)) return false;
    reached(store_step::made_temporary, name);
    if (!write_entry(dir.fd, temporary, name, movie, why) || !swap_in(temporary, dir.fd, name, why)) {
        remove_at(AT_FDCWD, temporary);
        return false;
    }
    reached(store_step::swapped, name);
    if (!still_ours(name, dir.fd))
        fprintf(stderr, "%s was replaced by someone else as it was stored; a later start checks it\n", name);
    // The swap reaches the disk before the old entry goes.
    descriptor here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (here.fd >= 0) cache_sync(here.fd);
    // Whatever is now at the temporary name is the old entry, if there was one.
    if (!remove_at(AT_FDCWD, temporary))
        fprintf(stderr, "Couldn't remove the replaced %s, now %s: %s\n", name, temporary, strerror(errno));
    reached(store_step::removed_old, name);
    return true;
}
