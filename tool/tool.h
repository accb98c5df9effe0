// The image and sequence library: in-memory shapes, arithmetic, float and
// byte conversion, dataset files, separable filtering and steerable bases.
//
// Shapes are plain row-pointer arrays; none records its own size or element
// kind. The element kind shows in the C++ type instead, so a byte picture
// passed where a float picture is expected does not compile:
//   picture<float>          float**          rows of floats
//   picture<unsigned char>  unsigned char**  rows of bytes
//   sequence<T>             T***             frames, each its own picture
//   sequence_4d             float****        a set of float sequences
// Dimensions always come as xdim (columns), ydim (rows), zdim (frames).
//
// Failures are not returned: a routine that cannot allocate, open or accept
// what it is given prints one line to standard output and ends the process.
#pragma once

#include <cstddef>

template <class T> using picture = T**;
template <class T> using sequence = T***;
using sequence_4d = float****;

// ---------------------------------------------------------------------------
// Containers
//
// allocate_picture and allocate_sequence take the element size at run time,
// as the file formats do; their result converts to the picture or sequence
// type the caller stores it in, and the heap requests are made at that
// moment. The element size must match the type (1 for unsigned char, 4 for
// float): a mismatch ends the process with status 1 rather than handing out
// rows too short for their elements.
//
// A heap request that fails prints "out of memory\n" and exits with status 0.
// Zero dimensions give empty shapes (never a null result); a negative
// dimension or an element size below 1 is refused with status 1.

struct allocated_picture {
    int xdim, ydim, bytes_per_pixel;
    operator picture<float>() const;
    operator picture<unsigned char>() const;
};

struct allocated_sequence {
    int xdim, ydim, zdim, bytes_per_pixel;
    operator sequence<float>() const;
    operator sequence<unsigned char>() const;
};

[[nodiscard]] allocated_picture allocate_picture(int xdim, int ydim, int bytes_per_pixel);
[[nodiscard]] allocated_sequence allocate_sequence(int xdim, int ydim, int zdim, int bytes_per_pixel);
[[nodiscard]] sequence_4d allocate_sequence_4d(int xdim, int ydim, int zdim, int nseq);

void free_picture(picture<float> p, int xdim, int ydim);
void free_picture(picture<unsigned char> p, int xdim, int ydim);
void free_sequence(sequence<float> s, int xdim, int ydim, int zdim);
void free_sequence(sequence<unsigned char> s, int xdim, int ydim, int zdim);
void free_sequence_4d(sequence_4d s, int xdim, int ydim, int zdim, int nseq);

void copy_picture(picture<float> in, picture<float> out, int xdim, int ydim);
void fill_image(picture<float> p, float value, int xdim, int ydim);
void fill_sequence(sequence<float> s, float value, int xdim, int ydim, int zdim);

// ---------------------------------------------------------------------------
// Pixel arithmetic, statistics and random numbers
//
// Single precision throughout, each operation rounded before the next;
// sums accumulate frames, then rows, then elements, from 0.0. Element-wise
// routines may write into one of their inputs.

void add_image(picture<float> in1, picture<float> in2, picture<float> out, int xdim, int ydim);
void subtract_image(picture<float> in1, picture<float> in2, picture<float> out, int xdim, int ydim);
void add_cimage(picture<float> in1, float value, picture<float> out, int xdim, int ydim);
void divide_image(picture<float> in1, picture<float> in2, picture<float> out, int xdim, int ydim);
void sum_sequence(sequence<float> in1, sequence<float> in2, sequence<float> out, int xdim, int ydim, int zdim);
void square_sequence(sequence<float> in, sequence<float> out, int xdim, int ydim, int zdim);
float energy_image(picture<float> in, int xdim, int ydim);
float energy_vector(const float* vec, int n);
float euclidean_distance_vector(const float* vec1, const float* vec2, int n);
float weighted_euclidean_distance_vector(const float* vec1, const float* vec2, const float* weight, int n);
float mahalanobis_distance_vector(const float* vec1, const float* vec2, const float* variance, int n);
int pow2(int n);
// Absolute values come from the C library's fabs; the library has none of its own.
int random_integer(int low, int high);
float random_float(float low, float high);
// p1 and p2 are (column, row) pairs.
void draw_line(picture<unsigned char> p, const float p1[2], const float p2[2], int xdim, int ydim,
               unsigned char value);

// ---------------------------------------------------------------------------
// Float and byte conversion
//
// format 0: centred, byte = trunc(v * 128/max + 128); format 1: full range,
// byte = trunc(v * 255/max); max is the largest absolute value. Results are
// clamped to 0..255. A largest magnitude of 0 (infinite scale) gives 0 bytes.

void convert_sequence_char_float(sequence<unsigned char> in, sequence<float> out, int xdim, int ydim, int zdim);
void convert_sequence_float_char(sequence<float> in, sequence<unsigned char> out, int xdim, int ydim, int zdim,
                                 int format);
void convert_char_float(picture<unsigned char> in, picture<float> out, int xdim, int ydim, int format);
void convert_float_char_vector(const float* in, unsigned char* out, int n);
void convert_float_char(picture<float> in, picture<unsigned char> out, int xdim, int ydim, int format);
float maximum_sequence(sequence<float> in, int xdim, int ydim, int zdim);
float maximum_picture(picture<float> in, int xdim, int ydim);
float maximum_vector(const float* in, int n);

// ---------------------------------------------------------------------------
// Dataset directories
//
// A directory holding a text "descriptor" and one raw data file per frame
// (data0, data1, ...). Byte elements are stored as they are; float elements
// are stored big-endian on every host. bytes_per_pixel must match the
// element type of the shape passed (1 for bytes, 4 for floats).
// Every composed path must fit in 255 characters; a longer one is refused
// with status 1. A data file shorter than what it must fill, or a write or
// close that fails, ends the process with status 1 naming the path.
// Writers create a missing dir one level deep with the mkdir system call
// (never through a shell), so any name is taken literally.
//
// read_descriptor ignores unknown keys and malformed lines, and a
// "(_data_type" line without a type word (nothing, or only the closing
// parenthesis): the element size stays 1, or what an earlier type line set.
// A one-frame dataset is described as "(_data_sets 1)" and reads back as
// 0 frames.

void write_descriptor(const char* dir, int xdim, int ydim, int zdim, int bytes_per_pixel);
void read_descriptor(const char* dir, int* xdim, int* ydim, int* zdim, int* bytes_per_pixel);
void write_sequence(const char* dir, sequence<unsigned char> seq, int xdim, int ydim, int zdim, int bytes_per_pixel);
void write_sequence(const char* dir, sequence<float> seq, int xdim, int ydim, int zdim, int bytes_per_pixel);
void read_sequence(const char* dir, sequence<unsigned char> seq, int xdim, int ydim, int zdim, int bytes_per_pixel);
void read_sequence(const char* dir, sequence<float> seq, int xdim, int ydim, int zdim, int bytes_per_pixel);
void write_sequence_frame(const char* dir, picture<unsigned char> p, int frame, int xdim, int ydim, int zdim,
                          int bytes_per_pixel);
void write_sequence_frame(const char* dir, picture<float> p, int frame, int xdim, int ydim, int zdim,
                          int bytes_per_pixel);
// read_sequence_frame follows write_sequence_frame: with zdim 1 both use the
// unnumbered "data", otherwise "data<frame>". The vector routines always use
// "data<frame>". The frame writers do not create dir, and report a failed
// open with "Couldn't write to %s\n" and status 0.
void read_sequence_frame(const char* dir, picture<unsigned char> p, int frame, int xdim, int ydim, int zdim,
                         int bytes_per_pixel);
void read_sequence_frame(const char* dir, picture<float> p, int frame, int xdim, int ydim, int zdim,
                         int bytes_per_pixel);
void write_sequence_frame_vector(const char* dir, const unsigned char* vec, int frame, int n, int bytes_per_pixel);
void write_sequence_frame_vector(const char* dir, const float* vec, int frame, int n, int bytes_per_pixel);
void read_sequence_frame_vector(const char* dir, unsigned char* vec, int frame, int n, int bytes_per_pixel);
void read_sequence_frame_vector(const char* dir, float* vec, int frame, int n, int bytes_per_pixel);

// ---------------------------------------------------------------------------
// Single-picture, vector and matrix files (the single data file "data")

void write_picture(const char* dir, picture<unsigned char> p, int xdim, int ydim, int bytes_per_pixel);
void write_picture(const char* dir, picture<float> p, int xdim, int ydim, int bytes_per_pixel);
void write_vector(const char* dir, const unsigned char* vec, int n, int bytes_per_pixel);
void write_vector(const char* dir, const float* vec, int n, int bytes_per_pixel);
void read_picture(const char* dir, picture<unsigned char> p, int xdim, int ydim, int bytes_per_pixel);
void read_picture(const char* dir, picture<float> p, int xdim, int ydim, int bytes_per_pixel);
void read_vector(const char* dir, unsigned char* vec, int n, int bytes_per_pixel);
void read_vector(const char* dir, float* vec, int n, int bytes_per_pixel);
// matrix is 1-based: rows 1..nrows, columns 1..ncols; index 0 is never touched.
void read_matrix(const char* dir, float** matrix, int ncols, int nrows);
void dump_char_picture(const char* dir, picture<unsigned char> p, int xdim, int ydim);
void dump_float_picture(const char* dir, picture<float> in, picture<unsigned char> out, int xdim, int ydim);
// in and out are contiguous images of ydim rows of xdim bytes; out is in upside down.
void flipy_picture(const unsigned char* in, unsigned char* out, int xdim, int ydim);

// ---------------------------------------------------------------------------
// NIfTI-1 images
//
// A byte sequence as one NIfTI-1 file (".nii"), a volume of xdim x ydim x
// zdim that common neuroimaging readers load: the 348-byte header and four
// bytes of extension flag (none), then every voxel, x fastest, then y (row 0
// first), then z (frame 0 first). Unsigned 8-bit, no scaling, no spatial
// transform, the header little-endian on every host.
// nifti_image_size is the file's size in bytes, 0 when a dimension is
// outside 1 to 32767 (the format's limit); nifti_image writes that many
// bytes to out, refusing such a size with status 1.

constexpr std::size_t nifti_header_size = 352;
std::size_t nifti_image_size(int xdim, int ydim, int zdim);
void nifti_image(sequence<unsigned char> seq, int xdim, int ydim, int zdim, unsigned char* out);

// Reads such a file's header back, as strictly as the writer writes it:
// the first nifti_header_size bytes of a file of file_bytes bytes. Either
// byte order; a single file ("n+1") of unsigned 8-bit voxels without
// scaling, dimensions 1 to 32767 with none beyond the third above 1, and
// the voxels filling the file from the header's offset to its last byte.
// Returns nullptr with the sizes and the offset of the first voxel, else
// why the file is refused; nothing is read beyond the header.
struct nifti_volume {
    int xdim = 0, ydim = 0, zdim = 0;
    std::size_t offset = 0;
};
const char* nifti_read_header(const unsigned char* header, long long file_bytes, nifti_volume* out);

// ---------------------------------------------------------------------------
// Text number files
//
// Numbers and names are separated by white space; each number is converted
// with atof and rounded to single precision (text that is not a number gives
// 0.0). Counts are exact: the numbers (or names) actually read, whether or
// not the file ends with white space, and nothing is stored past them. A
// word longer than 255 characters keeps its first 255. Listed names are
// joined to the directory prefix as "%s/%s", at most 255 characters.

// Reads at most maxn numbers (none when maxn < 1); returns 0 when the file
// cannot be reached or opened, after printing why, with *n = 0.
int read_ascii_float1d(const char* path, float* vec, int* n, int maxn);
void read_ascii_float2d(const char* list, const char* dir, picture<float> rows, int* maxlen, int* nrows, int maxn,
                        int maxrows);
// Positive *nimages and *ncoeffs on entry are the capacity of coeffs (rows,
// and numbers per row): names past the rows are not taken, numbers past a
// row are not read. 0 or negative on entry: unbounded. On return *nimages is
// the number of names taken and *ncoeffs the count of the last file read
// (unchanged when none could be opened).
void read_coeffs(const char* dir, const char* list, picture<float> coeffs, int* nimages, int* ncoeffs);

// ---------------------------------------------------------------------------
// Separable filtering
//
// Kernels are correlations (tap k weighs the sample at offset k - len/2),
// mirrored once at the borders. Products are single precision, added in
// ascending tap order to a double sum, rounded to single on store.
//
// The mirror reflects only once, so a filtered dimension needs at least
// len/2 + 1 samples. A smaller dimension (above 0), a step below 1, or a
// scratch buffer that is also the input or the output (2D: tmp; 3D: tmp as
// the input, tmp2 as tmp or the output) is refused with a one-line message
// and exit status 1 before anything is read or printed. When any dimension
// is 0 or less nothing is read or written (the 3D filter still prints its
// marks). The 2D filter may write into its own input (out == in).

void apply_separable_2d_filter(picture<float> in, picture<float> out, picture<float> tmp, int xdim, int ydim,
                               const float* xfilter, const float* yfilter, int xlen, int ylen, int xstep, int ystep);
void apply_separable_3d_filter(sequence<float> in, sequence<float> out, sequence<float> tmp, sequence<float> tmp2,
                               int xdim, int ydim, int zdim, const float* xfilter, const float* yfilter,
                               const float* zfilter, int xlen, int ylen, int zlen, int xstep, int ystep, int zstep);
void blur_3d(sequence<float> in, sequence<float> out, sequence<float> tmp, sequence<float> tmp2, int xdim, int ydim,
             int zdim);

// ---------------------------------------------------------------------------
// Spatiotemporal derivative basis
//
// basis_type 1, 2 or 3 is the derivative order (3, 6 or 10 responses,
// ordered by the x order, then the y order; time takes the rest). theta
// turns in the x-y plane from the x axis, phi is measured from the time
// axis. Every dimension, frames included, needs at least 3 samples.

void generate_3d_basis(sequence<float> in, sequence_4d basis, sequence<float> tmp, sequence<float> tmp2, int xdim,
                       int ydim, int zdim, int basis_type);
void energy_3d_basis(sequence_4d basis, sequence<float> out, sequence<float> tmp, sequence<float> total,
                     sequence<float> tmp2, int xdim, int ydim, int zdim, int nbasis);
void steer_3d_basis(sequence_4d basis, sequence<float> out, float theta, float phi, int xdim, int ydim, int zdim,
                    int basis_type);
float steer_3d_basis_point(const float* values, float theta, float phi, int basis_type);

// ---------------------------------------------------------------------------
// Oriented 2D basis (seven responses, one frame each) and its steering
//
// steer_2d gives the oriented energy at angle radians, counterclockwise from
// the x axis with rows counting downward: a grating whose brightness varies
// along that direction gives the most energy there.

void generate_2d_basis(picture<float> in, sequence<float> basis, picture<float> tmp, int xdim, int ydim,
                       int basis_type);
void steer_2d(sequence<float> basis, picture<float> out, int xdim, int ydim, double angle);

// ---------------------------------------------------------------------------
// Downsampling and base representation

// Each halving needs at least 3 rows and columns (the size divided down from
// in's); a smaller one is refused by the filter with status 1. Destinations
// must hold the rounded-up size a halving writes: that is not checked.
void downsample_n(picture<float> in, picture<float> tmp, picture<float> tmp1, picture<float> tmp2,
                  picture<float> out, int xdim, int ydim, int* out_xdim, int* out_ydim, int levels);

struct base_constructor {
    picture<float> image;
    picture<float> small;
    sequence<float> basis;
    sequence<float> energy;
    picture<float> energy_sum;
    picture<float> norm;
    picture<float> output;
    sequence<float> work;
    int xdim, ydim;
    int small_xdim, small_ydim;
    int output_xdim, output_ydim;
    float epsilon;
};

// Sizes below 20 x 20 (too small for the oriented basis after two halvings)
// are refused with status 1. A side leaving 2 or 3 when divided by 4 works:
// small is allocated with room for the extra column or row the second
// halving writes, and the representation covers xdim / 4 by ydim / 4. The
// record's own allocation is checked like every other.
base_constructor* create_base_constructor(int xdim, int ydim);
// The image is a byte picture with in_format 1 and a float picture otherwise;
// out is a byte picture with out_format 1 and a float picture with 4 (other
// formats leave out untouched and the result in constructor->output). A
// picture of the wrong element kind for its format is refused with status 1.
void base_representation(base_constructor* constructor, picture<unsigned char> image, int in_format,
                         picture<unsigned char> out, int out_format);
void base_representation(base_constructor* constructor, picture<unsigned char> image, int in_format,
                         picture<float> out, int out_format);
void base_representation(base_constructor* constructor, picture<float> image, int in_format,
                         picture<unsigned char> out, int out_format);
void base_representation(base_constructor* constructor, picture<float> image, int in_format, picture<float> out,
                         int out_format);
