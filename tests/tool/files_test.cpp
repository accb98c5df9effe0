/*
 * Tests the dataset file routines, where each dataset is a directory holding a text descriptor and
 * a raw data file. The tests write pictures, vectors and matrices, read them back and compare
 * bytes or bits. Routines that print progress or end the process run inside run_child, whose
 * result carries the captured output, whether the body returned, and the exit status. Each test
 * works in its own scratch_dir, and paths are built with its / operator. The last test checks that
 * missing, short and unwritable data files end the child with status 1 and a one-line message.
 */
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

TEST(Files, DumpCharPictureIsAOnePictureDataset) {
    scratch_dir scratch;
    std::string dir = scratch / "dump";
    // The values x*3 + y*5 pass 255 for larger x and y, so the cast wraps them and the picture
    // holds a varied spread of bytes.
    picture<unsigned char> p = allocate_picture(64, 48, 1);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) p[y][x] = static_cast<unsigned char>(x * 3 + y * 5);
    child_result r = run_child([&] { dump_char_picture(dir.c_str(), p, 64, 48); });
    ASSERT_TRUE(r.returned) << r.out;
    EXPECT_EQ(r.out, "Writing " + dir + ": 64x48 1 frames  1 bytes/pixel\n");
    // The descriptor lists rows before columns, 48 then 64, and marks the data as one unsigned
    // byte per sample.
    EXPECT_EQ(read_file(dir + "/descriptor"),
              "(_data_sets 1)\n(_channels 1)\n(_dimensions 48 64)\n(_data_type unsigned_1 )");
    // 3072 bytes is 64 × 48 × 1, so the data file holds raw pixels and nothing else.
    EXPECT_EQ(fs::file_size(dir + "/data"), 3072u);

    // Reading runs in a second child so its printed line is checked on its own; read_descriptor
    // supplies the sizes used to allocate the buffer.
    r = run_child([&] {
        int x = 0, y = 0, z = 0, b = 0;
        read_descriptor(dir.c_str(), &x, &y, &z, &b);
        picture<unsigned char> q = allocate_picture(x, y, b);
        read_picture(dir.c_str(), q, x, y, b);
        bool same = true;
        for (int row = 0; row < 48; row++) same = same && std::memcmp(p[row], q[row], 64) == 0;
        printf("%s\n", same ? "same" : "different");
    });
    ASSERT_TRUE(r.returned) << r.out;
    // The read reports 0 frames where the dump reported 1; the test expects both lines exactly as
    // printed.
    EXPECT_EQ(r.out, "Reading " + dir + ": 64x48 0 frames  1 bytes/pixel\nsame\n");
    free_picture(p, 64, 48);
}

TEST(Files, DumpFloatPictureConvertsToFullRangeBytes) {
    scratch_dir scratch;
    std::string dir = scratch / "dump";
    picture<float> in = allocate_picture(3, 1, 4);
    picture<unsigned char> out = allocate_picture(3, 1, 1);
    // Inputs 0, 1 and 2 span the range, so the minimum maps to 0, the maximum to 255, and the
    // midpoint, 127.5, is expected as 127.
    in[0][0] = 0.0f;
    in[0][1] = 1.0f;
    in[0][2] = 2.0f;
    child_result r = run_child([&] {
        dump_float_picture(dir.c_str(), in, out, 3, 1);
        printf("%d %d %d\n", out[0][0], out[0][1], out[0][2]);
    });
    ASSERT_TRUE(r.returned) << r.out;
    // The printed bytes follow the Writing line, so the search includes the newline before them.
    EXPECT_NE(r.out.find("\n0 127 255\n"), std::string::npos) << r.out;
    // rfind starting at position 0 can only match a prefix, so this checks that the output begins
    // with the Writing line.
    EXPECT_EQ(r.out.rfind("Writing " + dir + ": 3x1 1 frames  1 bytes/pixel\n", 0), 0u) << r.out;
    EXPECT_EQ(read_file(dir + "/data"), std::string("\x00\x7f\xff", 3));
    free_picture(in, 3, 1);
    free_picture(out, 3, 1);
}

TEST(Files, PicturesAndVectorsRoundTripBitForBit) {
    scratch_dir scratch;
    const int xdim = 5, ydim = 3;
    picture<float> f = allocate_picture(xdim, ydim, 4);
    picture<float> g = allocate_picture(xdim, ydim, 4);
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) f[y][x] = static_cast<float>(x - 2 * y) / 3.0f * (y == 1 ? 1e-39f : 1e20f);
    write_picture((scratch / "f").c_str(), f, xdim, ydim, 4);
    // 60 bytes is 5 × 3 × 4.
    EXPECT_EQ(fs::file_size(scratch / "f/data"), 60u);
    read_picture((scratch / "f").c_str(), g, xdim, ydim, 4);
    for (int y = 0; y < ydim; y++) EXPECT_EQ(std::memcmp(f[y], g[y], sizeof(float) * xdim), 0) << "row " << y;

    picture<unsigned char> b = allocate_picture(xdim, ydim, 1);
    picture<unsigned char> c = allocate_picture(xdim, ydim, 1);
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) b[y][x] = static_cast<unsigned char>(250 + x + y);
    write_picture((scratch / "b").c_str(), b, xdim, ydim, 1);
    read_picture((scratch / "b").c_str(), c, xdim, ydim, 1);
    for (int y = 0; y < ydim; y++) EXPECT_EQ(std::memcmp(b[y], c[y], xdim), 0) << "row " << y;

    // A vector is one block; floats big-endian like every float data file.
    const float v[2] = {-1.0f, 0.5f};
    float w[2] = {};
    write_vector((scratch / "v").c_str(), v, 2, 4);
    // -1.0f is bf 80 00 00 and 0.5f is 3f 00 00 00, with the most significant byte first.
    EXPECT_EQ(read_file(scratch / "v/data"), std::string("\xbf\x80\x00\x00\x3f\x00\x00\x00", 8));
    read_vector((scratch / "v").c_str(), w, 2, 4);
    EXPECT_EQ(w[0], -1.0f);
    EXPECT_EQ(w[1], 0.5f);
    const unsigned char bv[3] = {9, 8, 7};
    unsigned char bw[3] = {};
    write_vector((scratch / "v").c_str(), bv, 3, 1);  // replaces the file
    EXPECT_EQ(read_file(scratch / "v/data"), "\x09\x08\x07");
    read_vector((scratch / "v").c_str(), bw, 3, 1);
    EXPECT_EQ(std::memcmp(bv, bw, 3), 0);
    for (picture<float> p : {f, g}) free_picture(p, xdim, ydim);
    for (picture<unsigned char> p : {b, c}) free_picture(p, xdim, ydim);
}

TEST(Files, ReadMatrixFillsRowsAndColumnsFromOne) {
    scratch_dir scratch;
    const float values[6] = {1, 2, 3, 4, 5, 6};
    // The scratch directory itself serves as the dataset, holding six floats in file order.
    write_vector(scratch.path().c_str(), values, 6, 4);
    float storage[3][4];
    for (auto& row : storage)
        for (float& v : row) v = -9.0f;
    float* matrix[3] = {storage[0], storage[1], storage[2]};
    // With 3 and 2, the six values fill rows 1 and 2, columns 1 to 3, row by row (1 2 3, then 4 5
    // 6); indices start at one, so row 0 and column 0 keep the −9 sentinel.
    read_matrix(scratch.path().c_str(), matrix, 3, 2);
    for (int c = 1; c <= 3; c++) {
        EXPECT_EQ(storage[1][c], static_cast<float>(c));
        EXPECT_EQ(storage[2][c], static_cast<float>(3 + c));
    }
    for (int c = 0; c < 4; c++) EXPECT_EQ(storage[0][c], -9.0f);  // row 0 untouched
    EXPECT_EQ(storage[1][0], -9.0f);                               // column 0 untouched
    EXPECT_EQ(storage[2][0], -9.0f);
}

TEST(Files, FlipyTurnsTheImageUpsideDown) {
    const unsigned char in[6] = {1, 2, 3, 4, 5, 6};
    unsigned char out[6] = {};
    // Rows swap places: row 0 (1 2 3) becomes row 1 and the other way round, while the order
    // within each row is kept.
    flipy_picture(in, out, 3, 2);
    const unsigned char expected[6] = {4, 5, 6, 1, 2, 3};
    EXPECT_EQ(std::memcmp(out, expected, 6), 0);
    const unsigned char column[3] = {7, 8, 9};
    unsigned char flipped[3] = {};
    // A one-column picture of three rows comes out reversed.
    flipy_picture(column, flipped, 1, 3);
    EXPECT_EQ(flipped[0], 9);
    EXPECT_EQ(flipped[2], 7);
}

// Each failing call runs in a child, because the routine prints its message and ends the process
// with status 1.
TEST(FilesErrors, MessagesAndStatuses) {
    scratch_dir scratch;
    std::string empty = scratch / "empty";
    fs::create_directory(empty);
    child_result r = run_child([&] {
        picture<float> p = allocate_picture(2, 2, 4);
        read_picture(empty.c_str(), p, 2, 2, 4);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Couldn't access " + empty + "/data. \n");
    r = run_child([&] {
        float m0[3], m1[3];
        float* m[2] = {m0, m1};
        read_matrix(empty.c_str(), m, 2, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Couldn't access " + empty + "/data. \n");

    // A short file is refused whole, for pictures, vectors and matrices.
    write_file(empty + "/data", std::string(15, 'x'));
    r = run_child([&] {
        picture<float> p = allocate_picture(2, 2, 4);
        read_picture(empty.c_str(), p, 2, 2, 4);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Data file " + empty + "/data is shorter than its dimensions\n");
    r = run_child([&] {
        unsigned char v[16];
        read_vector(empty.c_str(), v, 16, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Data file " + empty + "/data is shorter than its dimensions\n");
    r = run_child([&] {
        float m0[3], m1[3], m2[3];
        float* m[3] = {m0, m1, m2};
        read_matrix(empty.c_str(), m, 2, 2);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Data file " + empty + "/data is shorter than its dimensions\n");

    // The parent directory no/such does not exist, so the data file cannot be created.
    std::string orphan = scratch / "no/such";
    r = run_child([&] {
        float v[1] = {};
        write_vector(orphan.c_str(), v, 1, 4);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot open output file " + orphan + "/data\n");

    std::string full = scratch / "full";
    fs::create_directory(full);
    // Writes to /dev/full fail with ENOSPC, and the message ends with the system's text for that
    // error.
    fs::create_symlink("/dev/full", full + "/data");
    r = run_child([&] {
        picture<unsigned char> p = allocate_picture(3, 3, 1);
        write_picture(full.c_str(), p, 3, 3, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Couldn't finish writing " + full + "/data: No space left on device\n");

    // Asking for 4 bytes per pixel from a byte picture is refused before anything is written, so
    // only that message appears.
    r = run_child([&] {
        picture<unsigned char> p = allocate_picture(3, 3, 1);
        write_picture(full.c_str(), p, 3, 3, 4);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "write_picture: 4 bytes/pixel do not fit a byte shape\n");
}

}  // namespace
