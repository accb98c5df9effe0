#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "internal.h"

namespace {

std::string scratch_path;

[[noreturn]] void throw_refused(int status) { throw refused{status}; }

void remove_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_path, ignored);
}

}  // namespace

void fuzz_setup() {
    // The library's messages go to standard output; libFuzzer reports on
    // standard error.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    tool_internal::end_after_failure = throw_refused;
    // Memory-backed by default: on a disk every replaced file may be
    // written through at close, a hundred times slower than the target.
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/vexdrift-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    scratch_path = pattern;
    atexit(remove_scratch);
}

const std::string& scratch() { return scratch_path; }

void put_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, file) != size) abort();
    if (fclose(file) != 0) abort();
}
