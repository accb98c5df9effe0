// Locks on file paths, taken in turns by the processes that use them, and
// the check that a name still holds the file opened under it. Shared by the
// stimulus cache and the BIDS dataset; not part of the library's interface.
#pragma once

#include <string>

namespace tool_internal {

// A lock on the file at path, taken in turns by the processes that make
// one: it waits while another holds it. The file is made when missing and
// removed again when the lock is let go. Where it cannot be made or opened
// (a read-only directory) the holder goes on without it; nothing can be
// written there anyway. Also the lock of a BIDS dataset's shared files.
// A wait of over a second is said on standard error with the process that
// holds the lock, and what it does there: `purpose`, "while it ...".
class lock_file {
public:
    lock_file(const std::string& path, const char* purpose);
    ~lock_file();
    lock_file(const lock_file&) = delete;
    lock_file& operator=(const lock_file&) = delete;

private:
    int fd_ = -1;
    std::string path_;
};

// Whether path still names the file or directory open as fd: in a
// directory others may write, the name could have been replaced by a link
// or another directory.
bool still_ours(const char* path, int fd);

}  // namespace tool_internal
