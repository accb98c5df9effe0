// A byte sequence as a NIfTI-1 image: the header fields readers rely on,
// the voxels in the format's order, and the sizes the format cannot hold.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "tool.h"

namespace {

// A field of the header, read little-endian.
long field(const std::vector<unsigned char>& file, size_t at, int bytes) {
    // Builds the value from the highest byte (at + bytes - 1) down to the lowest, which reads
    // little-endian. Bytes 5c 01 00 00 give 0x15c = 348.
    unsigned long v = 0;
    for (int k = bytes - 1; k >= 0; k--) v = v << 8 | file[at + k];
    // Sign-extends through a 16- or 32-bit signed type, so 0xffff reads as -1.
    return bytes == 2 ? static_cast<std::int16_t>(v) : static_cast<std::int32_t>(v);
}
float float_field(const std::vector<unsigned char>& file, size_t at) {
    // Reuses field for the four bytes, then reinterprets that bit pattern as a float.
    std::uint32_t bits = static_cast<std::uint32_t>(field(file, at, 4));
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

TEST(Nifti, HoldsTheFramesInTheFormatsOrderBehindItsHeader) {
    const int x = 3, y = 2, z = 4;
    sequence<unsigned char> movie = allocate_sequence(x, y, z, 1);
    for (int f = 0; f < z; f++)
        for (int r = 0; r < y; r++)
            for (int c = 0; c < x; c++) movie[f][r][c] = static_cast<unsigned char>(200 + c + x * r + x * y * f);
    // 352 bytes come before the voxels. 3 * 2 * 4 one-byte voxels add 24.
    ASSERT_EQ(nifti_image_size(x, y, z), 352u + 24u);
    // Filled with 0xee so that any header byte nifti_image leaves unwritten breaks the fields
    // expected to read 0.
    std::vector<unsigned char> file(nifti_image_size(x, y, z), 0xee);
    nifti_image(movie, x, y, z, file.data());

    EXPECT_EQ(field(file, 0, 4), 348);
    // dim[0] = 3 counts the used dimensions, followed by the three sides. The unused ones are 1.
    const long dims[8] = {3, x, y, z, 1, 1, 1, 1};
    for (int k = 0; k < 8; k++) EXPECT_EQ(field(file, 40 + 2 * k, 2), dims[k]) << "dim " << k;
    EXPECT_EQ(field(file, 70, 2), 2);  // unsigned 8-bit
    EXPECT_EQ(field(file, 72, 2), 8);
    EXPECT_EQ(float_field(file, 80), 1.0f);
    EXPECT_EQ(float_field(file, 108), 352.0f);
    EXPECT_EQ(float_field(file, 112), 0.0f);  // no scaling: the stored bytes are the values
    EXPECT_EQ(field(file, 252, 2), 0);
    EXPECT_EQ(field(file, 254, 2), 0);
    // The single-file magic with its NUL. The length is given so that the NUL is compared too.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[344]), 4), std::string("n+1\0", 4));
    EXPECT_EQ(field(file, 348, 4), 0);  // no extensions
    for (int k = 0; k < x * y * z; k++) EXPECT_EQ(file[352 + k], 200 + k) << "voxel " << k;
    free_sequence(movie, x, y, z);
}

TEST(Nifti, SizesOutsideTheFormatGiveNoImage) {
    struct size_case {
        int x, y, z;
        size_t bytes;
    };
    // 250 * 250 * 32 = 2,000,000 and 32767 * 1 * 2 = 65534 voxel bytes after the header. A zero or
    // negative side, or 32768 (one past the largest signed 16-bit value), gives 0.
    for (const size_case& c : {size_case{250, 250, 32, 352u + 2000000u}, size_case{1, 1, 1, 353u},
                               size_case{32767, 1, 2, 352u + 65534u}, size_case{0, 250, 32, 0},
                               size_case{250, -1, 32, 0}, size_case{250, 250, 32768, 0}})
        EXPECT_EQ(nifti_image_size(c.x, c.y, c.z), c.bytes) << c.x << " x " << c.y << " x " << c.z;

    sequence<unsigned char> movie = allocate_sequence(1, 1, 1, 1);
    unsigned char file[400];
    // 40000 exceeds the signed 16-bit dim range, so nifti_image ends the process. It runs in a
    // child to keep the test alive.
    child_result r = run_child([&] { nifti_image(movie, 1, 40000, 1, file); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "nifti_image: 1 x 40000 x 1 does not fit a NIfTI-1 image\n");
    free_sequence(movie, 1, 1, 1);
}

}  // namespace
