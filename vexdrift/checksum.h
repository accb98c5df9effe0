// SHA-256 checksums, as `sha256sum` prints them (64 lower-case hex digits),
// from the system's libmd.
#pragma once

#include <string>

// The checksum of a text.
std::string text_sha256(const std::string& text);

// The checksum of the file at path; false (errno set) when it cannot be read.
bool file_sha256(const std::string& path, std::string* hex);
