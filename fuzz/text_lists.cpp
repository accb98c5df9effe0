// read_ascii_float2d and read_coeffs on any list of names and up to four
// number files. Rows are allocated to exactly the bounds, so that a store
// beyond them is caught by the address sanitizer.
//
// Input: a byte for the numbers per row (0 .. 15), a byte for the rows
// (0 .. 7), the list up to a zero byte, then the contents of the files n0 to
// n3, each up to the next zero byte. Slashes are dropped from the list, so
// that every name stays in the scratch directory (a name such as
// ../../dev/zero would read an endless file).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "tool.h"

namespace {

// A float picture freed when it goes, also when the reader is refused.
struct rows_guard {
    picture<float> rows;
    int xdim, ydim;
    rows_guard(int x, int y) : rows(allocate_picture(x, y, 4)), xdim(x), ydim(y) {}
    ~rows_guard() { free_picture(rows, xdim, ydim); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int maxn = data[0] % 16, maxrows = data[1] % 8;
    const uint8_t* cursor = data + 2;
    const uint8_t* end = data + size;

    std::string list = take_until_zero(cursor, end);
    list.erase(std::remove(list.begin(), list.end(), '/'), list.end());
    const std::string& dir = scratch();
    const std::string list_path = dir + "/list";
    put_file(list_path, reinterpret_cast<const uint8_t*>(list.data()), list.size());
    for (int i = 0; i < 4; i++) {
        std::string numbers = take_until_zero(cursor, end);
        put_file(dir + "/n" + std::to_string(i), reinterpret_cast<const uint8_t*>(numbers.data()), numbers.size());
    }

    try {
        rows_guard rows(maxn, maxrows);
        int maxlen = -1, nrows = -1;
        read_ascii_float2d(list_path.c_str(), dir.c_str(), rows.rows, &maxlen, &nrows, maxn, maxrows);
        if (nrows < 0 || nrows > maxrows || maxlen < 0 || maxlen > maxn) abort();
    } catch (const refused&) {
    }

    try {
        // read_coeffs takes its capacity from the counts it is given; at
        // least one row of one number, since 0 means unbounded.
        int capacity_rows = std::max(maxrows, 1), capacity_numbers = std::max(maxn, 1);
        rows_guard coeffs(capacity_numbers, capacity_rows);
        int nimages = capacity_rows, ncoeffs = capacity_numbers;
        read_coeffs(dir.c_str(), list_path.c_str(), coeffs.rows, &nimages, &ncoeffs);
        if (nimages < 0 || nimages > capacity_rows || ncoeffs < 0 || ncoeffs > capacity_numbers) abort();
    } catch (const refused&) {
    }
    return 0;
}
