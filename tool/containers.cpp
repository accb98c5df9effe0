// Pictures, sequences and 4-d sequences: row-pointer arrays over separately
// allocated rows, requested depth first.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "internal.h"
#include "tool.h"

namespace tool_internal {

// The hook that fail calls before exiting, set to exit by default; if a replacement hook returns,
// fail still calls exit with the same status.
failure_end end_after_failure = exit;

// Prints the formatted message to standard output, not standard error, then runs the hook. Because
// exit never returns, no caller of fail resumes after the call.
void fail(int status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    end_after_failure(status);
    exit(status);
}

// vsnprintf writes at most max_path characters plus the terminator, but returns the length the
// whole text would need. A return above max_path therefore means the path was cut short, and the
// program ends with status 1, showing only the first 60 characters that were written.
void compose_path(char (&out)[max_path + 1], const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(out, sizeof out, format, args);
    va_end(args);
    if (length < 0 || length > max_path) {
        fail(1, "Path too long (more than %d characters): %.60s...\n", max_path, out);
    }
}

// Zero in any dimension passes, so empty pictures and sequences are allowed. A negative dimension
// or fewer than one byte per pixel ends the program with status 1.
void check_size(const char* routine, int xdim, int ydim, int zdim, int bytes_per_pixel) {
    if (xdim < 0 || ydim < 0 || zdim < 0 || bytes_per_pixel < 1)
        fail(1, "%s: impossible size %dx%d %d frames  %d bytes/pixel\n", routine, xdim, ydim, zdim,
             bytes_per_pixel);
}

// A zero-byte request asks for one byte, because malloc(0) may return null; a null result then
// always means memory ran out, which ends the program with status 0.
void* checked_malloc(size_t bytes) {
    void* block = malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) fail(0, "out of memory\n");
    return block;
}

}  // namespace tool_internal

using tool_internal::check_element;
using tool_internal::check_size;
using tool_internal::checked_malloc;
using tool_internal::fail;

namespace {

template <class T>
T** new_picture(int xdim, int ydim) {
    // One block holds the row pointers and each row is a separate block, so rows are not
    // contiguous and their elements start uninitialised; sizes are multiplied as size_t.
    T** rows = static_cast<T**>(checked_malloc(sizeof(T*) * static_cast<size_t>(ydim)));
    for (int y = 0; y < ydim; y++) rows[y] = static_cast<T*>(checked_malloc(sizeof(T) * static_cast<size_t>(xdim)));
    return rows;
}

template <class T>
T*** new_sequence(int xdim, int ydim, int zdim) {
    T*** frames = static_cast<T***>(checked_malloc(sizeof(T**) * static_cast<size_t>(zdim)));
    for (int z = 0; z < zdim; z++) frames[z] = new_picture<T>(xdim, ydim);
    return frames;
}

template <class T>
void release_picture(T** p, int ydim) {
    // ydim must equal the row count the picture was allocated with: each row is freed, then the
    // pointer array.
    for (int y = 0; y < ydim; y++) free(p[y]);
    free(p);
}

template <class T>
void release_sequence(T*** s, int ydim, int zdim) {
    for (int z = 0; z < zdim; z++) release_picture(s[z], ydim);
    free(s);
}

}  // namespace

// Only the size is checked and recorded here; memory is allocated when the result converts to a
// picture type, after check_element compares bytes_per_pixel with that type, and each conversion
// allocates a new picture.
allocated_picture allocate_picture(int xdim, int ydim, int bytes_per_pixel) {
    check_size("allocate_picture", xdim, ydim, 1, bytes_per_pixel);
    return {xdim, ydim, bytes_per_pixel};
}

allocated_picture::operator picture<float>() const {
    check_element<float>("allocate_picture", bytes_per_pixel);
    return new_picture<float>(xdim, ydim);
}

allocated_picture::operator picture<unsigned char>() const {
    check_element<unsigned char>("allocate_picture", bytes_per_pixel);
    return new_picture<unsigned char>(xdim, ydim);
}

allocated_sequence allocate_sequence(int xdim, int ydim, int zdim, int bytes_per_pixel) {
    check_size("allocate_sequence", xdim, ydim, zdim, bytes_per_pixel);
    return {xdim, ydim, zdim, bytes_per_pixel};
}

allocated_sequence::operator sequence<float>() const {
    check_element<float>("allocate_sequence", bytes_per_pixel);
    return new_sequence<float>(xdim, ydim, zdim);
}

allocated_sequence::operator sequence<unsigned char>() const {
    check_element<unsigned char>("allocate_sequence", bytes_per_pixel);
    return new_sequence<unsigned char>(xdim, ydim, zdim);
}

sequence_4d allocate_sequence_4d(int xdim, int ydim, int zdim, int nseq) {
    // The second check passes nseq in the frame slot so that a negative count is rejected too;
    // elements are always float, hence 4 bytes.
    check_size("allocate_sequence_4d", xdim, ydim, zdim, 4);
    check_size("allocate_sequence_4d", xdim, ydim, nseq, 4);
    sequence_4d set = static_cast<sequence_4d>(checked_malloc(sizeof(float***) * static_cast<size_t>(nseq)));
    for (int i = 0; i < nseq; i++) set[i] = new_sequence<float>(xdim, ydim, zdim);
    return set;
}

// The width is unused because freeing needs only the number of rows.
void free_picture(picture<float> p, int, int ydim) { release_picture(p, ydim); }
void free_picture(picture<unsigned char> p, int, int ydim) { release_picture(p, ydim); }
void free_sequence(sequence<float> s, int, int ydim, int zdim) { release_sequence(s, ydim, zdim); }
void free_sequence(sequence<unsigned char> s, int, int ydim, int zdim) { release_sequence(s, ydim, zdim); }

void free_sequence_4d(sequence_4d s, int, int ydim, int zdim, int nseq) {
    for (int i = 0; i < nseq; i++) release_sequence(s[i], ydim, zdim);
    free(s);
}

void copy_picture(picture<float> in, picture<float> out, int xdim, int ydim) {
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) out[y][x] = in[y][x];
}

void fill_image(picture<float> p, float value, int xdim, int ydim) {
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) p[y][x] = value;
}

void fill_sequence(sequence<float> s, float value, int xdim, int ydim, int zdim) {
    for (int z = 0; z < zdim; z++) fill_image(s[z], value, xdim, ydim);
}
