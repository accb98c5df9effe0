// Writing a whole file into a directory that others read and write: the
// one routine the BIDS dataset's files are written with.
#pragma once

#include <string>

enum class placement {
    new_file,  // only where nothing has the name: never replaces a file
    replace    // over the file there; a link there is replaced, not followed
};

// Writes bytes into a fresh temporary beside path (".NAME.XXXXXX", created
// exclusively, so never through a link), brings it to the disk and puts it
// at path in one step, so that a reader finds the whole file or none. The
// file gets the mode that creating it would (0666 less the umask). Returns
// 0, or the errno of the step that failed (EEXIST: new_file found a file
// of that name); nothing written is left behind then.
int place_file(const std::string& path, const std::string& bytes, placement how);
