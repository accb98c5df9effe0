// Helpers shared by the library's own sources; not part of its interface.
#pragma once

#include <cstddef>

namespace tool_internal {

// Longest composed path or command, without its terminating zero.
constexpr int max_path = 255;

// Prints a printf-style message to standard output and ends the process
// with the given status.
[[noreturn]] void fail(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// How fail ends the process once its message is out: exit(status) unless
// replaced. The fuzz targets, which must go on after a refused input, put a
// routine here that throws; should it return, fail still exits.
using failure_end = void (*)(int status);
extern failure_end end_after_failure;

// Composes a path into a 256-character buffer; a result longer than
// max_path is refused with a one-line message and status 1.
void compose_path(char (&out)[max_path + 1], const char* format, ...) __attribute__((format(printf, 2, 3)));

// Standard output's lines of progress dots and the diagnostics on standard
// error. progress_dot prints a dot and flushes it; progress_line_end ends
// the line with a newline. before_diagnostic, called before a line on
// standard error, ends a line of dots left open and flushes standard
// output, so that the line stands on its own, and in its place, also when
// both streams go to one file.
void progress_dot();
void progress_line_end();
void before_diagnostic();

// Heap request that never returns null: a failure prints "out of memory\n"
// and ends the process with status 0. A request for 0 bytes asks for 1.
void* checked_malloc(size_t bytes);

// Refuses a negative dimension or an element size below 1 with status 1,
// naming the routine: such a size would index or transfer outside a shape.
void check_size(const char* routine, int xdim, int ydim, int zdim, int bytes_per_pixel);

// Refuses an element size other than the shape's element type with status 1:
// rows sized for one kind would be read or written as the other.
template <class T>
void check_element(const char* routine, int bytes_per_pixel) {
    if (bytes_per_pixel != static_cast<int>(sizeof(T)))
        fail(1, "%s: %d bytes/pixel do not fit a %s shape\n", routine, bytes_per_pixel,
             sizeof(T) == 1 ? "byte" : "float");
}

// The widest vectors the separable filters may use (each only where the
// processor has it). Every width gives the same bits; tests lower the limit
// to check each path.
enum class vector_width { sse2, avx2, avx512 };
extern vector_width filter_width_limit;

}  // namespace tool_internal
