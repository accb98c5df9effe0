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
    // Writes the lowest byte first: the value 348 in 4 bytes gives 0x5C, 0x01, 0x00, 0x00.
    for (int k = 0; k < bytes; k++) at[k] = static_cast<unsigned char>(value >> (8 * k));
}
void put_float(unsigned char* at, float value) {
    std::uint32_t bits;
    // Copies the float's bit pattern into an integer so put_int can lay it out in little-endian
    // order.
    std::memcpy(&bits, &value, sizeof bits);
    put_int(at, bits, 4);
}

// The reader's side, in the file's byte order.
struct header_fields {
    const unsigned char* at;
    bool big_endian;
    std::uint32_t word(int offset, int bytes) const {
        std::uint32_t v = 0;
        for (int k = 0; k < bytes; k++) {
            // In big-endian order the last byte of the field is the least significant: for offset
            // 0 and 4 bytes, k = 0 reads at[3].
            int from = big_endian ? offset + bytes - 1 - k : offset + k;
            v |= static_cast<std::uint32_t>(at[from]) << (8 * k);
        }
        return v;
    }
    // The cast to int16_t sign-extends, so a stored 0xFFFF reads as -1, which the dimension checks
    // then refuse.
    int short_at(int offset) const { return static_cast<std::int16_t>(word(offset, 2)); }
    float float_at(int offset) const {
        std::uint32_t bits = word(offset, 4);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

}  // namespace

const char* nifti_read_header(const unsigned char* header, long long file_bytes, nifti_volume* out) {
    if (file_bytes < static_cast<long long>(nifti_header_size)) return "is shorter than a NIfTI-1 header";
    header_fields h{header, false};
    // Read in the wrong byte order, 348 no longer matches, so a mismatch retries as big-endian,
    // and every later field is read in that order.
    if (h.word(0, 4) != 348) {
        h.big_endian = true;
        if (h.word(0, 4) != 348) return "does not start with a NIfTI-1 header (sizeof_hdr is not 348)";
    }
    // Compares four bytes, so the magic's terminating zero must also be present.
    if (std::memcmp(header + 344, "n+1", 4) != 0) return "is not a single-file NIfTI-1 image (magic is not n+1)";
    if (h.short_at(70) != unsigned_8_bit || h.short_at(72) != 8)
        return "holds voxels of another type than unsigned 8-bit";
    int rank = h.short_at(40);
    if (rank < 1 || rank > 7) return "gives a number of dimensions outside 1 to 7";
    int dims[7];
    // Dimensions past the rank count as 1: a rank-2 header gives zdim 1.
    for (int k = 0; k < 7; k++) dims[k] = k < rank ? h.short_at(42 + 2 * k) : 1;
    for (int k = 0; k < 7; k++)
        if (dims[k] < 1) return "gives a dimension below 1";
    for (int k = 3; k < 7; k++)
        if (dims[k] != 1) return "has more than three dimensions";
    // Scaled voxels would not be the grey levels shown.
    float slope = h.float_at(112), inter = h.float_at(116);
    // A slope of 0 is also taken as unscaled, and nifti_image leaves it at 0 by zeroing the
    // header.
    if (!((slope == 0.0f || slope == 1.0f) && inter == 0.0f)) return "scales its voxels (scl_slope, scl_inter)";
    float offset = h.float_at(108);
    // The offset must be a whole number of bytes between the header's end and the file's end.
    if (!(offset >= static_cast<float>(nifti_header_size) && offset <= static_cast<float>(file_bytes) &&
          offset == static_cast<float>(static_cast<long long>(offset))))
        return "gives a voxel offset outside the file or not a whole number of bytes";
    long long voxels = static_cast<long long>(dims[0]) * dims[1] * dims[2];  // below 2^45
    // The file must end at the last voxel: a 10 x 10 x 1 image with offset 352 needs exactly 452
    // bytes.
    if (static_cast<long long>(offset) + voxels != file_bytes)
        return "does not hold exactly the voxels its header gives";
    out->xdim = dims[0];
    out->ydim = dims[1];
    out->zdim = dims[2];
    out->offset = static_cast<std::size_t>(offset);
    // Null means success; any other result is a phrase that completes a sentence about the file.
    return nullptr;
}

std::size_t nifti_image_size(int xdim, int ydim, int zdim) {
    // Each side must fit a positive signed 16-bit field, so the reader gets the same value back; 0
    // signals refusal, since any valid size is at least the header's.
    for (int d : {xdim, ydim, zdim})
        if (d < 1 || d > largest_dimension) return 0;
    return nifti_header_size + static_cast<std::size_t>(xdim) * static_cast<std::size_t>(ydim) *
                                   static_cast<std::size_t>(zdim);
}

void nifti_image(sequence<unsigned char> seq, int xdim, int ydim, int zdim, unsigned char* out) {
    if (nifti_image_size(xdim, ydim, zdim) == 0)
        tool_internal::fail(1, "nifti_image: %d x %d x %d does not fit a NIfTI-1 image\n", xdim, ydim, zdim);
    // Zeroing first leaves every unset field 0, including scl_slope and scl_inter, which the
    // reader accepts as unscaled.
    std::memset(out, 0, nifti_header_size);
    put_int(out + 0, 348, 4);                     // sizeof_hdr
    const int dims[8] = {3, xdim, ydim, zdim, 1, 1, 1, 1};
    // The first entry is the rank, 3; unused dimensions are written as 1.
    for (int k = 0; k < 8; k++) put_int(out + 40 + 2 * k, static_cast<std::uint32_t>(dims[k]), 2);
    put_int(out + 70, unsigned_8_bit, 2);         // datatype
    put_int(out + 72, 8, 2);                      // bitpix
    for (int k = 0; k < 4; k++) put_float(out + 76 + 4 * k, 1.0f);  // qfac, then one unit per voxel
    put_float(out + 108, static_cast<float>(nifti_header_size));    // vox_offset
    put_float(out + 124, 255.0f);                 // cal_max: the grey levels as shown
    std::memcpy(out + 344, "n+1", 4);             // magic, with its zero
    unsigned char* voxel = out + nifti_header_size;
    // Voxels are stored with x varying fastest, then y, then z, so each copy moves one row of xdim
    // bytes.
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++) {
            std::memcpy(voxel, seq[z][y], static_cast<std::size_t>(xdim));
            voxel += xdim;
        }
}
