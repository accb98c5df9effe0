// Pyramid downsampling and the six-orientation normalised energy
// representation built on the oriented basis.
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "tool.h"

using tool_internal::checked_malloc;
using tool_internal::fail;

namespace {

constexpr float gauss[] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
constexpr float gauss2[] = {0.25f, 0.5f, 0.25f};
constexpr int max_levels = 4;
constexpr int orientations = 6;
constexpr int basis_size = 7;
constexpr int smallest_basis_side = 5;  // the oriented basis filters 9 taps

// Side of the picture after `halvings` halvings, rounded down at the end.
int halved(int n, int halvings) { return n / pow2(halvings); }

// Side the second of two halvings actually writes: ceil((n / 2) / 2).
int written_by_two_halvings(int n) { return (n / 2 + 1) / 2; }

}  // namespace

void downsample_n(picture<float> in, picture<float> tmp, picture<float> tmp1, picture<float> tmp2,
                  picture<float> out, int xdim, int ydim, int* out_xdim, int* out_ydim, int levels) {
    if (levels < 0 || levels > max_levels) return;
    if (levels == 0) {
        apply_separable_2d_filter(in, out, tmp, xdim, ydim, gauss, gauss, 5, 5, 1, 1);
        *out_xdim = xdim;
        *out_ydim = ydim;
        return;
    }
    // Halving k (from 1) reads the result of halving k - 1 at the size
    // divided down from the input's, and writes the next picture of the
    // chain; the last one writes out.
    picture<float> chain[] = {tmp1, tmp2, tmp};
    picture<float> scratch[] = {tmp, tmp, tmp1, tmp1};
    picture<float> source = in;
    for (int k = 1; k <= levels; k++) {
        picture<float> dest = k == levels ? out : chain[k - 1];
        apply_separable_2d_filter(source, dest, scratch[k - 1], halved(xdim, k - 1), halved(ydim, k - 1), gauss,
                                  gauss, 5, 5, 2, 2);
        source = dest;
    }
    *out_xdim = halved(xdim, levels);
    *out_ydim = halved(ydim, levels);
}

base_constructor* create_base_constructor(int xdim, int ydim) {
    base_constructor* c = static_cast<base_constructor*>(checked_malloc(sizeof(base_constructor)));
    c->xdim = xdim;
    c->ydim = ydim;
    c->small_xdim = xdim / pow2(2);
    c->small_ydim = ydim / pow2(2);
    c->output_xdim = c->small_xdim;
    c->output_ydim = orientations * c->small_ydim;
    if (c->small_xdim < smallest_basis_side || c->small_ydim < smallest_basis_side)
        fail(1, "create_base_constructor: %dx%d images are too small: at least %dx%d are needed\n", xdim, ydim,
             4 * smallest_basis_side, 4 * smallest_basis_side);
    printf("input: %dx%d  downsampled %dx%d  output %dx%d\n", c->xdim, c->ydim, c->small_xdim, c->small_ydim,
           c->output_xdim, c->output_ydim);
    c->work = allocate_sequence(xdim, ydim, 3, 4);
    c->image = allocate_picture(xdim, ydim, 4);
    // The second halving writes ceil((xdim / 2) / 2) columns and rows, one
    // more than small_xdim (small_ydim) when the side leaves 2 or 3 divided
    // by 4; small has room for them, and only the first small_xdim by
    // small_ydim are used.
    c->small = allocate_picture(written_by_two_halvings(xdim), written_by_two_halvings(ydim), 4);
    c->basis = allocate_sequence(c->small_xdim, c->small_ydim, basis_size, 4);
    c->energy = allocate_sequence(c->small_xdim, c->small_ydim, basis_size, 4);
    c->energy_sum = allocate_picture(c->small_xdim, c->small_ydim, 4);
    c->norm = allocate_picture(c->small_xdim, c->small_ydim, 4);
    c->output = allocate_picture(c->output_xdim, c->output_ydim, 4);
    c->epsilon = 0.001f;
    return c;
}

namespace {

constexpr int byte_image = 1;   // in_format of a byte image
constexpr int byte_output = 1;  // out_format that converts the bands to bytes
constexpr int float_output = 4; // out_format that writes the bands as floats

// Downsampling onward, from the float image: the six normalised energies
// stacked into bands, orientation 0 at the top, written into bands.
void represent(base_constructor* c, picture<float> source, picture<float> bands) {
    int sx, sy;
    downsample_n(source, c->work[0], c->work[1], c->work[2], c->small, c->xdim, c->ydim, &c->small_xdim,
                 &c->small_ydim, 2);
    sx = c->small_xdim;
    sy = c->small_ydim;
    generate_2d_basis(c->small, c->basis, c->work[0], sx, sy, 2);
    fill_image(c->energy_sum, 0.0f, sx, sy);
    for (int i = 0; i < orientations; i++) {
        double angle = static_cast<double>(static_cast<float>(i)) * 3.14159 / 6;
        steer_2d(c->basis, c->energy[i], sx, sy, angle);
        add_image(c->energy_sum, c->energy[i], c->energy_sum, sx, sy);
    }
    apply_separable_2d_filter(c->energy_sum, c->norm, c->work[0], sx, sy, gauss2, gauss2, 3, 3, 1, 1);
    add_cimage(c->norm, c->epsilon, c->norm, sx, sy);
    for (int i = 0; i < orientations; i++) {
        divide_image(c->energy[i], c->norm, c->energy[i], sx, sy);
        for (int y = 0; y < sy; y++) memcpy(bands[i * sy + y], c->energy[i][y], sizeof(float) * sx);
    }
}

picture<float> float_source(base_constructor* c, picture<unsigned char> image, int in_format) {
    if (in_format != byte_image)
        fail(1, "base_representation: a byte image needs in_format %d, not %d\n", byte_image, in_format);
    convert_char_float(image, c->image, c->xdim, c->ydim, byte_image);
    return c->image;
}

picture<float> float_source(base_constructor*, picture<float> image, int in_format) {
    if (in_format == byte_image)
        fail(1, "base_representation: in_format %d needs a byte image\n", byte_image);
    return image;
}

void finish(base_constructor* c, picture<float> source, picture<unsigned char> out, int out_format) {
    if (out_format == float_output)
        fail(1, "base_representation: out_format %d needs a float picture\n", float_output);
    represent(c, source, c->output);
    if (out_format == byte_output) convert_float_char(c->output, out, c->output_xdim, c->output_ydim, 1);
}

void finish(base_constructor* c, picture<float> source, picture<float> out, int out_format) {
    if (out_format == byte_output)
        fail(1, "base_representation: out_format %d needs a byte picture\n", byte_output);
    represent(c, source, out_format == float_output ? out : c->output);
}

}  // namespace

void base_representation(base_constructor* constructor, picture<unsigned char> image, int in_format,
                         picture<unsigned char> out, int out_format) {
    finish(constructor, float_source(constructor, image, in_format), out, out_format);
}

void base_representation(base_constructor* constructor, picture<unsigned char> image, int in_format,
                         picture<float> out, int out_format) {
    finish(constructor, float_source(constructor, image, in_format), out, out_format);
}

void base_representation(base_constructor* constructor, picture<float> image, int in_format,
                         picture<unsigned char> out, int out_format) {
    finish(constructor, float_source(constructor, image, in_format), out, out_format);
}

void base_representation(base_constructor* constructor, picture<float> image, int in_format, picture<float> out,
                         int out_format) {
    finish(constructor, float_source(constructor, image, in_format), out, out_format);
}
