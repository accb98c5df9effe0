/*
 * Turns a text or a file into its SHA-256 hex string through libmd's SHA256Data and SHA256File,
 * which write the zero-terminated digest into a stack buffer.
 */
#include "checksum.h"

#include <sha2.h>

#include <cstdint>

std::string text_sha256(const std::string& text) {
    char hex[SHA256_DIGEST_STRING_LENGTH];
    SHA256Data(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), hex);
    return hex;
}

bool file_sha256(const std::string& path, std::string* hex) {
    char digest[SHA256_DIGEST_STRING_LENGTH];
    if (!SHA256File(path.c_str(), digest)) return false;
    *hex = digest;
    return true;
}
