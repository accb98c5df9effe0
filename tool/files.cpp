// One picture, vector or matrix as the single data file "data" of a
// dataset directory, the one-picture dumps, and the vertical flip.
#include "datafile.h"
#include "internal.h"
#include "tool.h"

using tool_internal::check_transfer;
using tool_internal::data_path;
using tool_internal::input_file;
using tool_internal::max_path;
using tool_internal::output_file;

namespace {

// Creates dir when missing and names its "data".
void output_path(char (&path)[max_path + 1], const char* dir) {
    // The writers of a single data file create the directory first. The readers below only form
    // the path.
    tool_internal::make_directory(dir);
    data_path(path, dir);
}

template <class T>
void write_picture_data(const char* dir, T** p, int xdim, int ydim, int bytes_per_pixel) {
    // The shape is checked as one frame before the directory is created, so a bad shape leaves
    // nothing behind.
    check_transfer<T>("write_picture", xdim, ydim, 1, bytes_per_pixel);
    char path[max_path + 1];
    output_path(path, dir);
    // A failed open here ends the process with status 1, unlike the frame writers, which use
    // status 0.
    output_file file(path, tool_internal::output_open_failure, 1);
    tool_internal::write_rows(file, p, xdim, ydim);
    file.finish();
}

template <class T>
void write_vector_data(const char* dir, const T* vec, int n, int bytes_per_pixel) {
    check_transfer<T>("write_vector", n, 1, 1, bytes_per_pixel);
    char path[max_path + 1];
    output_path(path, dir);
    output_file file(path, tool_internal::output_open_failure, 1);
    file.write_elements(vec, n);
    file.finish();
}

template <class T>
void read_picture_data(const char* dir, T** p, int xdim, int ydim, int bytes_per_pixel) {
    check_transfer<T>("read_picture", xdim, ydim, 1, bytes_per_pixel);
    char path[max_path + 1];
    // "dir/data" is also the file read_sequence_frame uses for a one-frame dataset.
    data_path(path, dir);
    input_file file(path);
    tool_internal::read_rows(file, p, xdim, ydim);
}

template <class T>
void read_vector_data(const char* dir, T* vec, int n, int bytes_per_pixel) {
    check_transfer<T>("read_vector", n, 1, 1, bytes_per_pixel);
    char path[max_path + 1];
    data_path(path, dir);
    input_file file(path);
    file.read_elements(vec, n);
}

}  // namespace

void write_picture(const char* dir, picture<unsigned char> p, int xdim, int ydim, int bytes_per_pixel) {
    write_picture_data(dir, p, xdim, ydim, bytes_per_pixel);
}

void write_picture(const char* dir, picture<float> p, int xdim, int ydim, int bytes_per_pixel) {
    write_picture_data(dir, p, xdim, ydim, bytes_per_pixel);
}

void write_vector(const char* dir, const unsigned char* vec, int n, int bytes_per_pixel) {
    write_vector_data(dir, vec, n, bytes_per_pixel);
}

void write_vector(const char* dir, const float* vec, int n, int bytes_per_pixel) {
    write_vector_data(dir, vec, n, bytes_per_pixel);
}

void read_picture(const char* dir, picture<unsigned char> p, int xdim, int ydim, int bytes_per_pixel) {
    read_picture_data(dir, p, xdim, ydim, bytes_per_pixel);
}

void read_picture(const char* dir, picture<float> p, int xdim, int ydim, int bytes_per_pixel) {
    read_picture_data(dir, p, xdim, ydim, bytes_per_pixel);
}

void read_vector(const char* dir, unsigned char* vec, int n, int bytes_per_pixel) {
    read_vector_data(dir, vec, n, bytes_per_pixel);
}

void read_vector(const char* dir, float* vec, int n, int bytes_per_pixel) {
    read_vector_data(dir, vec, n, bytes_per_pixel);
}

void read_matrix(const char* dir, float** matrix, int ncols, int nrows) {
    // The element size is fixed at 4 because the type is float. Rows and columns count from 1: for
    // ncols 3 and nrows 2, six floats fill matrix[1][1..3] and then matrix[2][1..3]. matrix[0] and
    // column 0 are never touched.
    tool_internal::check_size("read_matrix", ncols, nrows, 1, 4);
    char path[max_path + 1];
    data_path(path, dir);
    input_file file(path);
    for (int r = 1; r <= nrows; r++) file.read_elements(matrix[r] + 1, ncols);
}

void dump_char_picture(const char* dir, picture<unsigned char> p, int xdim, int ydim) {
    // One frame of one byte, so the descriptor uses the "(_data_sets" key.
    write_descriptor(dir, xdim, ydim, 1, 1);
    write_picture(dir, p, xdim, ydim, 1);
}

void dump_float_picture(const char* dir, picture<float> in, picture<unsigned char> out, int xdim, int ydim) {
    write_descriptor(dir, xdim, ydim, 1, 1);
    // out receives the converted picture before it is written and must hold xdim by ydim elements.
    convert_float_char(in, out, xdim, ydim, 1);
    write_picture(dir, out, xdim, ydim, 1);
}

void flipy_picture(const unsigned char* in, unsigned char* out, int xdim, int ydim) {
    // Row y of out is row ydim-1-y of in; with ydim 3, out row 0 is in row 2. in and out must be
    // different buffers when ydim exceeds 1, since an early output row would overwrite an input
    // row still to be read.
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++)
            out[y * xdim + x] = in[(ydim - 1 - y) * xdim + x];
}
