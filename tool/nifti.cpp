// A byte sequence as a NIfTI-1 single-file image.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "internal.h"
#include "tool.h"

namespace {

constexpr int largest_dimension = 32767;
constexpr std::int16_t unsigned_8_bit = 2;

// The header's fields at their offsets, little-endian whatever the host.
void put_int(unsigned char* at, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; k++) at[k] = static_cast<unsigned char>(value >> (8 * k));
}
void put_float(unsigned char* at, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_int(at, bits, 4);
}

}  // namespace

std::size_t nifti_image_size(int xdim, int ydim, int zdim) {
    for (int d : {xdim, ydim, zdim})
        if (d < 1 || d > largest_dimension) return 0;
    return nifti_header_size + static_cast<std::size_t>(xdim) * static_cast<std::size_t>(ydim) *
                                   static_cast<std::size_t>(zdim);
}

void nifti_image(sequence<unsigned char> seq, int xdim, int ydim, int zdim, unsigned char* out) {
    if (nifti_image_size(xdim, ydim, zdim) == 0)
        tool_internal::fail(1, "nifti_image: %d x %d x %d does not fit a NIfTI-1 image\n", xdim, ydim, zdim);
    std::memset(out, 0, nifti_header_size);
    put_int(out + 0, 348, 4);                     // sizeof_hdr
    const int dims[8] = {3, xdim, ydim, zdim, 1, 1, 1, 1};
    for (int k = 0; k < 8; k++) put_int(out + 40 + 2 * k, static_cast<std::uint32_t>(dims[k]), 2);
    put_int(out + 70, unsigned_8_bit, 2);         // datatype
    put_int(out + 72, 8, 2);                      // bitpix
    for (int k = 0; k < 4; k++) put_float(out + 76 + 4 * k, 1.0f);  // qfac, then one unit per voxel
    put_float(out + 108, static_cast<float>(nifti_header_size));    // vox_offset
    put_float(out + 124, 255.0f);                 // cal_max: the grey levels as shown
    std::memcpy(out + 344, "n+1", 4);             // magic, with its zero
    unsigned char* voxel = out + nifti_header_size;
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++) {
            std::memcpy(voxel, seq[z][y], static_cast<std::size_t>(xdim));
            voxel += xdim;
        }
}
