// Files the programs write among a user's own: created afresh, never
// through a link or onto anything already at the name, written whole, and
// put under their final name in one step. Shared by the stimulus cache, the
// run log and the inspector; not part of the library's interface.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace tool_internal {

// A descriptor closed when it goes out of scope.
struct descriptor {
    int fd = -1;
    explicit descriptor(int f = -1) : fd(f) {}
    ~descriptor() {
        if (fd >= 0) close(fd);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
};


// Creates `name` in directory `dir` (a descriptor, or AT_FDCWD) as a new
// regular file open for writing. With O_EXCL and O_NOFOLLOW nothing already
// at the name is opened: a link (dangling or not), a FIFO or a file gives
// EEXIST, so nothing is written through a link and no open waits. -1 with
// errno set.
int create_new_file(int dir, const char* name, mode_t mode = 0666);

// Writes all `bytes` to fd, resuming after signals. False with errno set
// (ENOSPC when the system took nothing); *written, when given, says how many
// bytes went out either way.
bool write_whole(int fd, const void* data, size_t bytes, size_t* written = nullptr);

// How a staged file takes its name: over whatever stands there, or only
// where nothing does (a file that must never be overwritten).
enum class placement { replace, new_only };

// A file written under a temporary name of its own beside `path`
// (".NAME.XXXXXX.part" in the same directory, XXXXXX random, made with
// create_new_file) and renamed to `path` when committed: `path` holds the
// old content or the new, never part of one, and whatever stood there (a
// link too) is replaced, never written through. Not committed, the
// temporary is removed.
class staged_file {
public:
    staged_file() = default;
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    // Makes the temporary; false with error() set when none can be made.
    bool open(const std::string& path);
    // After the first failure nothing more is written; the error is kept.
    bool write(const void* data, size_t bytes);
    // Brings the file to the disk first when `sync`, closes it and renames
    // it to the path (and then brings the directory's new entry to the disk
    // too). False with error() set, and the temporary removed, when any step
    // failed (a write before included); new_only gives EEXIST when
    // something has the name.
    bool commit(bool sync = false, placement how = placement::replace);
    // Removes the temporary.
    void abandon();

    int error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    friend int create_whole_file(const std::string& path, const void* data, size_t bytes);
    std::string path_, temporary_;
    int fd_ = -1;
    int error_ = 0;
};

// A whole file's new content through a staged_file. False with *error set
// to the reason (errno) when it could not be replaced; the old content then
// stays.
bool replace_file(const std::string& path, const void* data, size_t bytes, int* error, bool sync = false);
// The same, placed as `how` says.
bool place_file(const std::string& path, const void* data, size_t bytes, int* error, placement how, bool sync);

// A new file at `path` that appears with its first bytes or not at all:
// written under a temporary name beside it, brought to the disk and put
// where nothing has the name (EEXIST otherwise). Open for writing at its
// end; -1 with errno set, and nothing left behind, when it cannot be made.
int create_whole_file(const std::string& path, const void* data, size_t bytes);

// Whether a directory entry has the form of a temporary: ".NAME.XXXXXX.part".
bool temporary_file_name(const char* entry);

}  // namespace tool_internal
