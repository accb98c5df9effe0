// Numbers stored as text, one file per vector or per picture row.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "datafile.h"
#include "internal.h"
#include "tool.h"

using tool_internal::compose_path;
using tool_internal::fail;
using tool_internal::file_handle;
using tool_internal::max_path;

namespace {

// The next white-space-separated word of the file; characters past the
// first max_path are dropped, so no word can overrun the buffer. False at
// end of file with no word: that attempt stores nothing.
bool read_word(FILE* file, char (&word)[max_path + 1]) {
    int c;
    do c = getc(file);
    while (c != EOF && isspace(c));
    if (c == EOF) return false;
    int length = 0;
    for (; c != EOF && !isspace(c); c = getc(file))
        if (length < max_path) word[length++] = static_cast<char>(c);
    word[length] = '\0';
    return true;
}

// Reads numbers into vec[0], vec[1], ... until end of file or, with a
// positive limit, limit numbers; returns how many were stored.
int read_numbers(FILE* file, float* vec, int limit) {
    char word[max_path + 1];
    int count = 0;
    while ((limit <= 0 || count < limit) && read_word(file, word))
        vec[count++] = static_cast<float>(atof(word));
    return count;
}

}  // namespace

int read_ascii_float1d(const char* path, float* vec, int* n, int maxn) {
    *n = 0;
    struct stat info;
    if (stat(path, &info) != 0) {
        printf(tool_internal::access_failure, path);
        return 0;
    }
    file_handle file(fopen(path, "r"));
    if (!file) {
        printf(tool_internal::input_open_failure, path);
        return 0;
    }
    if (maxn >= 1) *n = read_numbers(file.get(), vec, maxn);
    return 1;
}

void read_ascii_float2d(const char* list, const char* dir, picture<float> rows, int* maxlen, int* nrows, int maxn,
                        int maxrows) {
    struct stat info;
    if (stat(list, &info) != 0) fail(1, tool_internal::access_failure, list);
    file_handle names(fopen(list, "r"));
    if (!names) fail(1, tool_internal::input_open_failure, list);
    *maxlen = 0;
    int taken = 0;
    char name[max_path + 1];
    while (taken < maxrows && read_word(names.get(), name)) {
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
    file_handle names(fopen(list, "r"));
    if (!names) fail(0, "Couldn't open [%s]\n", list);
    int taken = 0;
    char name[max_path + 1];
    while ((max_rows <= 0 || taken < max_rows) && read_word(names.get(), name)) {
        char path[max_path + 1];
        compose_path(path, "%s/%s", dir, name);
        file_handle file(fopen(path, "r"));
        if (file) *ncoeffs = read_numbers(file.get(), coeffs[taken], max_columns);
        taken++;  // a file that cannot be opened is skipped silently, its row untouched
    }
    *nimages = taken;
    printf("Read %d coeffs %d images\n", *ncoeffs, *nimages);
}
