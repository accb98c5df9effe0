// Finishing a movie: two moving surfaces blended through the region mask and
// faded out by the aperture, and the brightness offsets of the contrast
// experiment.
#include <cstdio>

#include "internal.h"
#include "stimulus/stimulus.h"

namespace {

// The blend fi2 (1 - fm) + fm fi1, cut to a whole byte value.
int blend(unsigned char fi1, unsigned char fi2, float fm, precision arithmetic) {
    double inside = arithmetic == precision::single ? static_cast<double>(fm * static_cast<float>(fi1))
                                                    : static_cast<double>(fm) * fi1;
    return static_cast<int>(fi2 * (1.0 - fm) + inside);
}

// The blended byte faded by the aperture value, cut again.
unsigned char fade(int value, float aperture, precision arithmetic) {
    return static_cast<unsigned char>(arithmetic == precision::single
                                          ? static_cast<int>(static_cast<float>(value) * aperture)
                                          : static_cast<int>(value * static_cast<double>(aperture)));
}

}  // namespace

void assemble_i(sequence<unsigned char> i1, sequence<unsigned char> i2, picture<float> m,
                sequence<unsigned char> stimulus, precision arithmetic) {
    for (int z = 0; z < zdim; z++) {
        print_dot();
        for (int y = 0; y < ydim; y++) {
            const unsigned char* first = i1[z][y];
            const unsigned char* second = i2[z][y];
            const float* mask = m[y];
            const float* aperture = disc[y];
            unsigned char* out = stimulus[z][y];
            for (int x = 0; x < xdim; x++)
                out[x] = fade(blend(first[x], second[x], mask[x], arithmetic), aperture[x], arithmetic);
        }
    }
    tool_internal::progress_line_end();
}

void add_offset(picture<float> i1, int offset, int xdim, int ydim, precision arithmetic) {
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) {
            float f = arithmetic == precision::single ? i1[y][x] + static_cast<float>(offset)
                                                      : static_cast<float>(static_cast<double>(i1[y][x]) + offset);
            if (f < 0.0f) f = 0.0f;
            if (f > 255.0f) f = 255.0f;
            i1[y][x] = f;
        }
}
