// What every fuzz target shares: the library's failures turned into an
// exception the target catches (a refused input is a normal outcome, not a
// crash), standard output silenced, and a scratch directory for the files
// an input describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Thrown where the library would end the process.
struct refused {
    int status;
};

// The harness defines LLVMFuzzerInitialize, which sets all this up; each
// target defines only LLVMFuzzerTestOneInput.

// The target's own empty directory, removed when the process exits.
const std::string& scratch();

// Writes size bytes to path, replacing the file; aborts if that fails, since
// the target would otherwise test something else than the input says.
void put_file(const std::string& path, const uint8_t* data, size_t size);

// The bytes from cursor up to the next zero byte or end, and the cursor
// moved past them and the zero.
std::string take_until_zero(const uint8_t*& cursor, const uint8_t* end);
