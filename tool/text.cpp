// Numbers stored as text, one file per vector or per picture row.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datafile.h"
#include "internal.h"
#include "tool.h"

using tool_internal::compose_path;
using tool_internal::fail;
using tool_internal::file_handle;
using tool_internal::max_path;

namespace {

// A text file that is not one: the path and the reason.
constexpr const char* text_refusal = "Refusing %s: %s\n";

// The next white-space-separated word of the file; characters past the
// first max_path are dropped, so no word can overrun the buffer. False at
// end of file with no word: that attempt stores nothing. A NUL byte ends
// the reading too and sets *nul: such a file is not text.
bool read_word(FILE* file, char (&word)[max_path + 1], bool* nul) {
    int c;
    do c = getc(file);
    while (c != EOF && c != '\0' && isspace(c));
    int length = 0;
    for (; c != EOF && c != '\0' && !isspace(c); c = getc(file))
        if (length < max_path) word[length++] = static_cast<char>(c);
    word[length] = '\0';
    if (c == '\0') *nul = true;
    return length > 0 && !*nul;
}

// Reads numbers into vec[0], vec[1], ... until end of file or, with a
// positive limit, limit numbers; returns how many were stored.
int read_numbers(FILE* file, float* vec, int limit, bool* nul) {
    char word[max_path + 1];
    int count = 0;
    while ((limit <= 0 || count < limit) && read_word(file, word, nul))
        vec[count++] = static_cast<float>(atof(word));
    return count;
}

// Opens a list file for read_ascii_float2d and read_coeffs: one that cannot
// be reached or opened ends the process with the routine's own message and
// status, one that is not a regular file with status 1.
file_handle open_list(const char* list, const char* open_failure, int open_status) {
    const char* why = nullptr;
    file_handle names = tool_internal::open_regular(list, &why);
    if (names) return names;
    tool_internal::say_reason(list, why);
    if (strcmp(why, tool_internal::not_regular) == 0) fail(1, text_refusal, list, why);
    fail(open_status, open_failure, list);
}

// The list's next name, or false at its end; a list holding a NUL byte
// ends the process with status 1.
bool next_name(FILE* names, const char* list, char (&name)[max_path + 1]) {
    bool nul = false;
    bool taken = read_word(names, name, &nul);
    if (nul) fail(1, text_refusal, list, tool_internal::not_text);
    return taken;
}

}  // namespace

int read_ascii_float1d(const char* path, float* vec, int* n, int maxn) {
    *n = 0;
    struct stat info;
    if (stat(path, &info) != 0) {
        tool_internal::say_reason(path, strerror(errno));
        printf(tool_internal::access_failure, path);
        return 0;
    }
    const char* why = nullptr;
    file_handle file = tool_internal::open_regular(path, &why);
    if (!file) {
        tool_internal::say_reason(path, why);
        printf(tool_internal::input_open_failure, path);
        return 0;
    }
    bool nul = false;
    int count = maxn >= 1 ? read_numbers(file.get(), vec, maxn, &nul) : 0;
    if (nul) {
        printf(text_refusal, path, tool_internal::not_text);
        return 0;
    }
    *n = count;
    return 1;
}

void read_ascii_float2d(const char* list, const char* dir, picture<float> rows, int* maxlen, int* nrows, int maxn,
                        int maxrows) {
    struct stat info;
    if (stat(list, &info) != 0) {
        tool_internal::say_reason(list, strerror(errno));
        fail(1, tool_internal::access_failure, list);
    }
    file_handle names = open_list(list, tool_internal::input_open_failure, 1);
    *maxlen = 0;
    int taken = 0;
    char name[max_path + 1];
    while (taken < maxrows && next_name(names.get(), list, name)) {
        char path[max_path + 1];
        compose_path(path, "%s/%s", dir, name);
        printf("Reading %s\n", path);
        int count;
        if (read_ascii_float1d(path, rows[taken], &count, maxn) == 1 && count > *maxlen) *maxlen = count;
        taken++;  // an unreadable file still uses up its row
    }
    *nrows = taken;
}

void read_coeffs(const char* dir, const char* list, picture<float> coeffs, int* nimages, int* ncoeffs) {
    // Positive counts on entry are the capacity of coeffs.
    const int max_rows = *nimages, max_columns = *ncoeffs;
    file_handle names = open_list(list, "Couldn't open [%s]\n", 0);
    int taken = 0;
    char name[max_path + 1];
    while ((max_rows <= 0 || taken < max_rows) && next_name(names.get(), list, name)) {
        char path[max_path + 1];
        compose_path(path, "%s/%s", dir, name);
        const char* why = nullptr;
        file_handle file = tool_internal::open_regular(path, &why);
        bool nul = false;
        if (file) *ncoeffs = read_numbers(file.get(), coeffs[taken], max_columns, &nul);
        if (nul) fail(1, text_refusal, path, tool_internal::not_text);
        taken++;  // a file that cannot be opened is skipped silently, its row untouched
    }
    *nimages = taken;
    printf("Read %d coeffs %d images\n", *ncoeffs, *nimages);
}
