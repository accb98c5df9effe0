#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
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
    return 0;
}

const std::string& scratch() { return scratch_path; }

void put_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, file) != size) abort();
    if (fclose(file) != 0) abort();
}

std::string take_until_zero(const uint8_t*& cursor, const uint8_t* end) {
    const uint8_t* stop = static_cast<const uint8_t*>(memchr(cursor, 0, static_cast<size_t>(end - cursor)));
    if (stop == nullptr) stop = end;
    std::string text(reinterpret_cast<const char*>(cursor), static_cast<size_t>(stop - cursor));
    cursor = stop == end ? end : stop + 1;
    return text;
}
