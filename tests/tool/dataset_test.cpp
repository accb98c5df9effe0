/*
 * Tests the on-disk dataset: a directory holding a text descriptor plus one raw file per frame.
 * Most routines print progress or exit on error, so each call runs through run_child, and the test
 * checks the captured output, the exit status and the files left in a scratch directory. Round
 * trips write with write_descriptor then write_sequence and read with read_descriptor then
 * read_sequence; the read dimensions size the allocation, so the descriptor must be read first.
 * Other tests fix the descriptor text, how its reader parses lines, big-endian float storage, and
 * the unnumbered single-frame file. They also cover the messages for missing, short, unopenable or
 * unwritable files, mismatched element sizes, and overlong or empty names.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// Distinct, awkward values: negative, fractional, tiny and large floats;
// bytes covering the whole range.
void fill_pattern(sequence<unsigned char> s, int xdim, int ydim, int zdim) {
    // Each byte is z·71 + y·13 + x·7 + 255, reduced mod 256 by the cast. For frame 7, row 3,
    // column 5 that is 497+39+35+255 = 826, stored as 58.
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) s[z][y][x] = static_cast<unsigned char>(z * 71 + y * 13 + x * 7 + 255);
}

// Each value is (z·1000 + y·37 + x)·-0.37 + 0.001, so the first element is 0.001. Positions where
// x+y is a multiple of 3 are multiplied by 1e30, mixing tiny, fractional, negative and very large
// values.
void fill_pattern(sequence<float> s, int xdim, int ydim, int zdim) {
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) {
                float v = static_cast<float>(z * 1000 + y * 37 + x) * -0.37f + 1e-3f;
                s[z][y][x] = (x + y) % 3 == 0 ? v * 1e30f : v;
            }
}

template <class T>
bool same_sequence(sequence<T> a, sequence<T> b, int xdim, int ydim, int zdim) {
    // Rows are separate blocks, so they are compared one at a time with memcmp; comparing bytes
    // means floats must come back bit for bit.
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            if (std::memcmp(a[z][y], b[z][y], sizeof(T) * static_cast<size_t>(xdim)) != 0) return false;
    return true;
}

std::string dots(int n) { return std::string(static_cast<size_t>(n), '.'); }

// Mirrors the header write_descriptor prints, including the two spaces before the byte count.
std::string writing_line(const std::string& dir, int xdim, int ydim, int zdim, int bpp) {
    return "Writing " + dir + ": " + std::to_string(xdim) + "x" + std::to_string(ydim) + " " + std::to_string(zdim) +
           " frames  " + std::to_string(bpp) + " bytes/pixel\n";
}

// The header read_descriptor prints, filled with the values it parsed rather than those the caller
// passed.
std::string reading_line(const std::string& dir, int xdim, int ydim, int zdim, int bpp) {
    return "Reading " + dir + ": " + std::to_string(xdim) + "x" + std::to_string(ydim) + " " + std::to_string(zdim) +
           " frames  " + std::to_string(bpp) + " bytes/pixel\n";
}

// Writes a patterned dataset the way the stimulus cache does, then reads it
// back the same way and prints "same" when every element survived.
template <class T>
void round_trip(const std::string& dir, int xdim, int ydim, int zdim, int bpp) {
    sequence<T> out = allocate_sequence(xdim, ydim, zdim, bpp);
    fill_pattern(out, xdim, ydim, zdim);
    write_descriptor(dir.c_str(), xdim, ydim, zdim, bpp);
    write_sequence(dir.c_str(), out, xdim, ydim, zdim, bpp);
    // Starting at -1 shows that read_descriptor set every value.
    int rx = -1, ry = -1, rz = -1, rb = -1;
    read_descriptor(dir.c_str(), &rx, &ry, &rz, &rb);
    // The written zdim is passed on, not rz, because a one-frame dataset reads back as 0 frames.
    sequence<T> in = allocate_sequence(rx, ry, zdim, rb);
    read_sequence(dir.c_str(), in, rx, ry, zdim, rb);
    printf("%s\n", same_sequence(out, in, xdim, ydim, zdim) ? "same" : "different");
}

struct round_trip_case {
    int xdim, ydim, zdim, bpp;
};

// Lets gtest print a failing parameter as, for example, "5x4x3 of 4 bytes".
void PrintTo(const round_trip_case& c, std::ostream* os) {
    *os << c.xdim << "x" << c.ydim << "x" << c.zdim << " of " << c.bpp << " bytes";
}

class DatasetRoundTrip : public testing::TestWithParam<round_trip_case> {};

TEST_P(DatasetRoundTrip, RestoresEveryElementAndPrintsProgress) {
    const round_trip_case c = GetParam();
    scratch_dir scratch;
    std::string dir = scratch / "set";
    child_result r = run_child([&] {
        if (c.bpp == 1)
            round_trip<unsigned char>(dir, c.xdim, c.ydim, c.zdim, c.bpp);
        else
            round_trip<float>(dir, c.xdim, c.ydim, c.zdim, c.bpp);
    });
    ASSERT_TRUE(r.returned) << r.out;
    // A single frame is described with "(_data_sets" and reads back as 0 frames.
    int described = c.zdim >= 2 ? c.zdim : 0;
    std::string written = writing_line(dir, c.xdim, c.ydim, c.zdim, c.bpp);
    // The writer prints one dot per frame only when there are at least two frames. The reader
    // below prints its dots for every frame it is asked for.
    if (c.zdim >= 2) written += dots(c.zdim) + "\n";
    EXPECT_EQ(r.out, written + reading_line(dir, c.xdim, c.ydim, described, c.bpp) + dots(c.zdim) + "\nsame\n");
    // Each frame file holds exactly xdim·ydim·bpp bytes, for example 3·17·4 = 204 for the last
    // shape.
    for (int z = 0; z < c.zdim; z++)
        EXPECT_EQ(fs::file_size(dir + "/data" + std::to_string(z)),
                  static_cast<uintmax_t>(c.xdim) * static_cast<uintmax_t>(c.ydim) * static_cast<uintmax_t>(c.bpp));
    // Neither an extra numbered file nor the unnumbered "data" file appears, even for a single
    // frame.
    EXPECT_FALSE(fs::exists(dir + "/data" + std::to_string(c.zdim)));
    EXPECT_FALSE(fs::exists(dir + "/data"));
}

// The shapes cover one and two byte frames, a single row, a single float element and multi-frame
// float sets. The name generator turns {7,3,1,1} into 7x3x1_bytes.
INSTANTIATE_TEST_SUITE_P(Shapes, DatasetRoundTrip,
                         testing::Values(round_trip_case{7, 3, 1, 1}, round_trip_case{7, 3, 2, 1},
                                         round_trip_case{13, 1, 11, 1}, round_trip_case{1, 1, 1, 4},
                                         round_trip_case{5, 4, 3, 4}, round_trip_case{3, 17, 12, 4}),
                         [](const testing::TestParamInfo<round_trip_case>& info) {
                             const round_trip_case& c = info.param;
                             return std::to_string(c.xdim) + "x" + std::to_string(c.ydim) + "x" +
                                    std::to_string(c.zdim) + (c.bpp == 1 ? "_bytes" : "_floats");
                         });

TEST(Dataset, StimulusCacheLayout) {
    scratch_dir scratch;
    std::string dir = scratch / "stima-0-6-0-1.00-0-0";
    child_result r = run_child([&] {
        sequence<unsigned char> movie = allocate_sequence(250, 250, 32, 1);
        fill_pattern(movie, 250, 250, 32);
        write_descriptor(dir.c_str(), 250, 250, 32, 1);
        write_sequence(dir.c_str(), movie, 250, 250, 32, 1);
    });
    ASSERT_TRUE(r.returned) << r.out;
    EXPECT_EQ(r.out, writing_line(dir, 250, 250, 32, 1) + dots(32) + "\n");
    std::string descriptor = read_file(dir + "/descriptor");
    // Dimensions are written rows first, and the text has no final newline, which the 77-byte size
    // check also pins.
    EXPECT_EQ(descriptor, "(_data_files 32)\n(_channels 1)\n(_dimensions 250 250)\n(_data_type unsigned_1 )");
    EXPECT_EQ(descriptor.size(), 77u);
    // Each frame is 250·250 = 62500 bytes of raw data.
    for (int z = 0; z < 32; z++) EXPECT_EQ(fs::file_size(dir + "/data" + std::to_string(z)), 62500u);
    // Rows in order, elements in order, no header.
    std::string frame7 = read_file(dir + "/data7");
    // Offset 3·250+5 is row 3, column 5 of frame 7, confirming that rows are stored in order with
    // no header.
    EXPECT_EQ(static_cast<unsigned char>(frame7[3 * 250 + 5]), static_cast<unsigned char>(7 * 71 + 3 * 13 + 5 * 7 + 255));
}

struct descriptor_text_case {
    int xdim, ydim, zdim, bpp;
    const char* text;
};

TEST(Dataset, DescriptorText) {
    // Fewer than 2 frames are written under "_data_sets" and two or more under "_data_files". Any
    // element size other than 1, including 2, is labelled float, and the dimensions come ydim
    // first.
    const descriptor_text_case cases[] = {
        {100, 60, 1, 1, "(_data_sets 1)\n(_channels 1)\n(_dimensions 60 100)\n(_data_type unsigned_1 )"},
        {5, 4, 3, 4, "(_data_files 3)\n(_channels 1)\n(_dimensions 4 5)\n(_data_type float )"},
        {5, 4, 2, 2, "(_data_files 2)\n(_channels 1)\n(_dimensions 4 5)\n(_data_type float )"},
        {9, 8, 0, 1, "(_data_sets 0)\n(_channels 1)\n(_dimensions 8 9)\n(_data_type unsigned_1 )"},
    };
    for (const descriptor_text_case& c : cases) {
        scratch_dir scratch;
        std::string dir = scratch / "d";
        child_result r = run_child([&] { write_descriptor(dir.c_str(), c.xdim, c.ydim, c.zdim, c.bpp); });
        ASSERT_TRUE(r.returned) << r.out;
        EXPECT_EQ(r.out, writing_line(dir, c.xdim, c.ydim, c.zdim, c.bpp));
        EXPECT_EQ(read_file(dir + "/descriptor"), c.text);
    }
}

struct descriptor_read_case {
    const char* name;
    std::string text;
    int xdim, ydim, zdim, bpp;  // as reported; the caller's xdim and ydim start at 11 and 22
};

TEST(Dataset, DescriptorReadsAnyOrderAndIgnoresJunk) {
    // The reader keeps the caller's xdim and ydim unless a dimensions line sets them, but reports
    // 0 frames and 1 byte per element when those lines are missing. The first number on a
    // dimensions line is ydim, so "(_dimensions 60)" sets only ydim. Only the word float gives 4
    // bytes, and a number that does not parse leaves its value unchanged.
    const descriptor_read_case cases[] = {
        {"as written", "(_data_files 32)\n(_channels 1)\n(_dimensions 250 250)\n(_data_type unsigned_1 )", 250, 250,
         32, 1},
        {"reversed, trailing blanks, final newline",
         "(_data_type float )   \n(_dimensions 60 100)  \n(_channels 1)\n(_data_files 3)\t \n", 100, 60, 3, 4},
        {"junk lines and blank lines",
         "\n# made by hand\n(_channels 3)\ngarbage here\n   \n(_dimensions 2 3)\n(_data_files 4)\nxyz", 3, 2, 4, 1},
        {"one-frame form", "(_data_sets 1)\n(_channels 1)\n(_dimensions 48 64)\n(_data_type unsigned_1 )", 64, 48, 0,
         1},
        {"type against the parenthesis", "(_data_type float)\n", 11, 22, 0, 4},
        {"any other type word", "(_data_type double )\n", 11, 22, 0, 1},
        {"type line without a word keeps an earlier type", "(_data_type float )\n(_data_type )\n(_data_type", 11,
         22, 0, 4},
        {"later line overrides", "(_data_files 3)\n(_data_files 5)\n(_dimensions 1 2)\n(_dimensions 7 8)", 8, 7, 5,
         1},
        {"keys are case sensitive", "(_DATA_FILES 3)\n(_dimensions4 5)\ndimensions 1 2", 11, 22, 0, 1},
        {"missing second dimension", "(_dimensions 60)", 11, 60, 0, 1},
        {"numbers that are not decimal", "(_dimensions abc 5)\n(_data_files x9)", 11, 22, 0, 1},
        {"numbers beyond an int", "(_dimensions 99999999999 5)\n(_data_files -99999999999)", 11, 22, 0, 1},
        {"empty file", "", 11, 22, 0, 1},
        // A long line is taken in pieces of 255 characters, each a line.
        {"long line", std::string(260, ' ') + "(_data_files 7)\n" + std::string(1000, 'x') + "\n(_dimensions 3 4)", 4,
         3, 7, 1},
    };
    for (const descriptor_read_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir scratch;
        write_file(scratch / "descriptor", c.text);
        child_result r = run_child([&] {
            // z and b start at -5, so the reported 0 and 1 must come from the reader itself.
            int x = 11, y = 22, z = -5, b = -5;
            read_descriptor(scratch.path().c_str(), &x, &y, &z, &b);
        });
        ASSERT_TRUE(r.returned) << r.out;
        // The reader prints what it parsed in its header line, and only that line is compared.
        EXPECT_EQ(r.out, reading_line(scratch.path(), c.xdim, c.ydim, c.zdim, c.bpp));
    }
}

TEST(Dataset, FloatsAreBigEndianOnDisk) {
    scratch_dir scratch;
    const float values[3] = {1.0f, -2.5f, 3.14159274f};
    // Frame number 4, three elements of 4 bytes: written to data4 with nothing printed.
    child_result r = run_child([&] { write_sequence_frame_vector(scratch.path().c_str(), values, 4, 3, 4); });
    ASSERT_TRUE(r.returned) << r.out;
    EXPECT_EQ(r.out, "");
    // The expected bytes are each float's bits with the most significant byte first.
    EXPECT_EQ(read_file(scratch / "data4"), std::string("\x3f\x80\x00\x00\xc0\x20\x00\x00\x40\x49\x0f\xdb", 12));

    // And a big-endian file written elsewhere reads as the same numbers.
    write_file(scratch / "data0", std::string("\x40\x49\x0f\xdb\x3f\x80\x00\x00", 8));
    picture<float> p = allocate_picture(1, 2, 4);
    // With 5 frames the file is numbered, so frame 0 of one column and two rows reads data0.
    read_sequence_frame(scratch.path().c_str(), p, 0, 1, 2, 5, 4);
    EXPECT_EQ(p[0][0], 3.14159274f);
    EXPECT_EQ(p[1][0], 1.0f);
    free_picture(p, 1, 2);

    // Bytes are stored as they are.
    const unsigned char bytes[3] = {1, 0x80, 0xff};
    // Byte elements are copied to the file unchanged.
    write_sequence_frame_vector(scratch.path().c_str(), bytes, 9, 3, 1);
    EXPECT_EQ(read_file(scratch / "data9"), "\x01\x80\xff");
}

TEST(Dataset, SingleFramesAndVectors) {
    scratch_dir scratch;
    const char* dir = scratch.path().c_str();
    picture<unsigned char> p = allocate_picture(3, 2, 1);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) p[y][x] = static_cast<unsigned char>(10 * y + x);
    // One frame goes to the unnumbered file, and the reader follows.
    write_sequence_frame(dir, p, 0, 3, 2, 1, 1);
    EXPECT_EQ(read_file(scratch / "data"), std::string("\x00\x01\x02\x0a\x0b\x0c", 6));
    EXPECT_FALSE(fs::exists(scratch / "data0"));
    // With 8 frames the same picture goes to the numbered data6, byte for byte equal to the
    // unnumbered file.
    write_sequence_frame(dir, p, 6, 3, 2, 8, 1);
    EXPECT_EQ(read_file(scratch / "data6"), read_file(scratch / "data"));

    picture<unsigned char> q = allocate_picture(3, 2, 1);
    write_file(scratch / "data", "abcdefSURPLUS");  // surplus bytes are ignored
    read_sequence_frame(dir, q, 0, 3, 2, 1, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(q[0]), 3) + std::string(reinterpret_cast<char*>(q[1]), 3),
              "abcdef");
    // Reads data6 back; q[1][2] is row 1, column 2, which p held as 10·1+2 = 12.
    read_sequence_frame(dir, q, 6, 3, 2, 8, 1);
    EXPECT_EQ(q[1][2], 12);

    // 1e-40 is a subnormal float, included so the round trip must keep it bit for bit.
    float vec[4] = {0.5f, -0.25f, 1e-40f, 7.0f};
    float back[4] = {};
    write_sequence_frame_vector(dir, vec, 2, 4, 4);
    read_sequence_frame_vector(dir, back, 2, 4, 4);
    EXPECT_EQ(std::memcmp(vec, back, sizeof vec), 0);
    free_picture(p, 3, 2);
    free_picture(q, 3, 2);
}

// A path that stat reaches but open cannot: a listening socket.
void make_socket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero, so the length has to stay below its
    // size.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    // Closing the descriptor leaves the socket file in place, so stat still finds it.
    close(fd);
}

void write_byte_dataset(const std::string& dir, int xdim, int ydim, int zdim) {
    sequence<unsigned char> s = allocate_sequence(xdim, ydim, zdim, 1);
    fill_pattern(s, xdim, ydim, zdim);
    write_descriptor(dir.c_str(), xdim, ydim, zdim, 1);
    write_sequence(dir.c_str(), s, xdim, ydim, zdim, 1);
}

void read_byte_dataset(const std::string& dir) {
    int x = 0, y = 0, z = 0, b = 0;
    read_descriptor(dir.c_str(), &x, &y, &z, &b);
    // The sequence is allocated from the dimensions just read, so a damaged descriptor changes the
    // shape being read.
    sequence<unsigned char> s = allocate_sequence(x, y, z, b);
    read_sequence(dir.c_str(), s, x, y, z, b);
}

TEST(DatasetErrors, ReadingADamagedDataset) {
    scratch_dir scratch;
    std::string dir = scratch / "set";
    // Writing also runs in a child, since write_descriptor and write_sequence print progress.
    ASSERT_TRUE(run_child([&] { write_byte_dataset(dir, 4, 3, 32); }).returned);
    std::string reading = reading_line(dir, 4, 3, 32, 1);

    fs::remove(dir + "/data5");
    child_result r = run_child([&] { read_byte_dataset(dir); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    // Six dots: one printed before each frame from data0 to data5, the last before the failing
    // access.
    EXPECT_EQ(r.out, reading + "......Error: Couldn't access " + dir + "/data5. \n");

    // Present but shorter than its rows: an error, not a half-filled frame.
    write_file(dir + "/data5", "0123456789a");
    r = run_child([&] { read_byte_dataset(dir); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, reading + "......Data file " + dir + "/data5 is shorter than its dimensions\n");

    // Present but impossible to open.
    fs::remove(dir + "/data5");
    make_socket(dir + "/data5");
    r = run_child([&] { read_byte_dataset(dir); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, reading + "......Cannot open input file " + dir + "/data5\n");

    fs::remove(dir + "/descriptor");
    r = run_child([&] { read_byte_dataset(dir); });
    EXPECT_EQ(r.status, 1);
    // With the descriptor gone nothing is printed before the error, so the header line comes only
    // after the descriptor opens.
    EXPECT_EQ(r.out, "Cannot open descriptor input file " + dir + "/descriptor\n");

    // The single-frame readers report the same way.
    r = run_child([&] {
        unsigned char v[12];
        // data0 holds 12 bytes, fewer than the 13 elements asked for.
        read_sequence_frame_vector(dir.c_str(), v, 0, 13, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Data file " + dir + "/data0 is shorter than its dimensions\n");
    r = run_child([&] {
        picture<unsigned char> p = allocate_picture(4, 3, 1);
        // Frame 40 of a 32-frame dataset names data40, which does not exist.
        read_sequence_frame(dir.c_str(), p, 40, 4, 3, 32, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Couldn't access " + dir + "/data40. \n");
}

TEST(DatasetErrors, WritingWhereTheParentIsMissing) {
    scratch_dir scratch;
    // Only the last level of the path is created, so with "missing" absent the descriptor cannot
    // be opened.
    std::string dir = scratch / "missing/set";
    child_result r = run_child([&] { write_byte_dataset(dir, 4, 3, 2); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, writing_line(dir, 4, 3, 2, 1) + "Cannot open descriptor output file " + dir + "/descriptor\n");

    r = run_child([&] {
        sequence<unsigned char> s = allocate_sequence(4, 3, 2, 1);
        write_sequence(dir.c_str(), s, 4, 3, 2, 1);
    });
    EXPECT_EQ(r.status, 1);
    // The dot for frame 0 is printed before the open fails.
    EXPECT_EQ(r.out, ".Cannot open output file " + dir + "/data0\n");

    // The frame writers report with status 0, and never create the directory.
    r = run_child([&] {
        picture<float> p = allocate_picture(4, 3, 4);
        write_sequence_frame((scratch / "absent").c_str(), p, 3, 4, 3, 5, 4);
    });
    // Unlike the other writers, the frame writers report the failure and then exit with status 0.
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Couldn't write to " + scratch / "absent/data3\n");
    r = run_child([&] {
        float v[2] = {};
        write_sequence_frame_vector((scratch / "absent").c_str(), v, 1, 2, 4);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Couldn't write to " + scratch / "absent/data1\n");
    EXPECT_FALSE(fs::exists(scratch / "absent"));
}

// A write that fails after the open succeeded: a full device, or a file
// size limit (with SIGXFSZ ignored, the write fails with EFBIG).
TEST(DatasetErrors, FailedWritesAreNeverReportedAsSuccess) {
    scratch_dir scratch;
    std::string full = scratch / "full";
    fs::create_directory(full);
    // Opening /dev/full succeeds but writes to it fail with ENOSPC, so the failure appears only
    // after the open, with the system's error text appended.
    fs::create_symlink("/dev/full", full + "/data0");
    fs::create_symlink("/dev/full", full + "/descriptor");
    child_result r = run_child([&] {
        sequence<unsigned char> s = allocate_sequence(4, 3, 2, 1);
        write_sequence(full.c_str(), s, 4, 3, 2, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ".Couldn't finish writing " + full + "/data0: No space left on device\n");
    r = run_child([&] { write_descriptor(full.c_str(), 4, 3, 2, 1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, writing_line(full, 4, 3, 2, 1) + "Couldn't finish writing " + full +
                         "/descriptor: No space left on device\n");
    r = run_child([&] {
        float v[3] = {};
        write_sequence_frame_vector(full.c_str(), v, 0, 3, 4);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Couldn't finish writing " + full + "/data0: No space left on device\n");

    std::string limited = scratch / "limited";
    r = run_child([&] {
        // Ignoring SIGXFSZ keeps the process alive, so the oversized write returns EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{62000, 62000};  // each frame file is 62,500 bytes
        setrlimit(RLIMIT_FSIZE, &limit);
        sequence<unsigned char> s = allocate_sequence(250, 250, 3, 1);
        write_sequence(limited.c_str(), s, 250, 250, 3, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ".Couldn't finish writing " + limited + "/data0: File too large\n");
}

TEST(DatasetErrors, ElementSizeMustMatchTheShape) {
    scratch_dir scratch;
    std::string dir = scratch / "set";
    child_result r = run_child([&] {
        sequence<unsigned char> s = allocate_sequence(4, 3, 2, 1);
        // An element size of 4 against a byte shape is refused before any directory is created.
        write_sequence(dir.c_str(), s, 4, 3, 2, 4);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "write_sequence: 4 bytes/pixel do not fit a byte shape\n");
    EXPECT_FALSE(fs::exists(dir));
    r = run_child([&] {
        sequence<float> s = allocate_sequence(4, 3, 2, 4);
        read_sequence(dir.c_str(), s, 4, 3, 2, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "read_sequence: 1 bytes/pixel do not fit a float shape\n");
    r = run_child([&] {
        float v[2] = {};
        read_sequence_frame_vector(dir.c_str(), v, 0, 2, 2);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "read_sequence_frame_vector: 2 bytes/pixel do not fit a float shape\n");
    r = run_child([&] {
        unsigned char v[2] = {};
        // A negative element count is refused with the same size message as the allocators, here
        // -2x1 and 1 frame.
        write_sequence_frame_vector(dir.c_str(), v, 0, -2, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "write_sequence_frame_vector: impossible size -2x1 1 frames  1 bytes/pixel\n");
}

TEST(DatasetErrors, PathsLongerThan255AreRefused) {
    scratch_dir scratch;
    // Fits as a directory name but not with "/descriptor" after it.
    std::string dir = scratch.path() + "/" + std::string(250 - scratch.path().size(), 'n');
    child_result r = run_child([&] { write_descriptor(dir.c_str(), 4, 3, 2, 1); });
    EXPECT_EQ(r.status, 1);
    // The output must start with the header and "Path too long", and hold exactly one newline
    // after the header, at its very end.
    EXPECT_EQ(r.out.rfind(writing_line(dir, 4, 3, 2, 1) + "Path too long", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n', writing_line(dir, 4, 3, 2, 1).size()), r.out.size() - 1);
    // The overlong path is refused before any file is opened.
    EXPECT_FALSE(fs::exists(dir + "/descriptor"));
}

TEST(Dataset, NamesWithShellCharactersAreCreatedLiterally) {
    scratch_dir scratch;
    // The name holds shell metacharacters; the directory must appear under exactly this name, and
    // no other entry may appear beside it.
    const std::string name = "a b;touch pwned;$(touch pwned2)`touch pwned3`&|>x*";
    std::string dir = scratch / name;
    child_result r = run_child([&] { write_byte_dataset(dir, 2, 2, 2); });
    ASSERT_TRUE(r.returned) << r.out;
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(fs::file_size(dir + "/data1"), 4u);
    int entries = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(scratch.path())) {
        EXPECT_EQ(e.path().filename().string(), name);
        entries++;
    }
    // Exactly one entry in scratch means nothing else was created.
    EXPECT_EQ(entries, 1);
    // An existing directory is used as it is; an existing plain file is left
    // alone and the open inside it reports the failure.
    write_file(scratch / "plain", "keep");
    r = run_child([&] { write_byte_dataset(scratch / "plain", 2, 2, 2); });
    EXPECT_EQ(r.status, 1);
    // The plain file keeps its contents after the failed write.
    EXPECT_EQ(read_file(scratch / "plain"), "keep");
}

TEST(Dataset, DirectoriesAreCreatedOneLevelWithTheUmask) {
    scratch_dir scratch;
    child_result r = run_child([&] {
        umask(022);
        write_descriptor((scratch / "made").c_str(), 1, 1, 1, 1);
    });
    ASSERT_TRUE(r.returned) << r.out;
    struct stat info;
    ASSERT_EQ(stat((scratch / "made").c_str(), &info), 0);
    // With umask 022 the new directory comes out as 0755.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace

TEST(DatasetErrors, EmptyNamesAreRefusedBeforeAnythingIsWritten) {
    // "%s/descriptor" of an empty name is a file at the root of the file system.
    const bool root_files_before = fs::exists("/descriptor") || fs::exists("/data0") || fs::exists("/data");
    sequence<unsigned char> s = allocate_sequence(4, 3, 2, 1);
    picture<float> p = allocate_picture(4, 3, 4);
    struct empty_name_case {
        const char* routine;
        std::function<void()> call;
    } cases[] = {
        {"write_descriptor", [] { write_descriptor("", 4, 3, 2, 1); }},
        {"write_sequence", [&] { write_sequence("", s, 4, 3, 2, 1); }},
        {"read_descriptor", [] { int x, y, z, b; read_descriptor("", &x, &y, &z, &b); }},
        {"read_sequence", [&] { read_sequence("", s, 4, 3, 2, 1); }},
        {"write_picture", [&] { write_picture("", p, 4, 3, 4); }},
        {"read_picture", [&] { read_picture("", p, 4, 3, 4); }},
    };
    for (const empty_name_case& c : cases) {
        child_result r = run_child(c.call);
        EXPECT_TRUE(r.exited) << c.routine;
        EXPECT_EQ(r.status, 1) << c.routine;
        const std::string message = "A dataset name cannot be empty\n";
        // Only the tail of the output is compared, since a routine may print before refusing the
        // name.
        EXPECT_TRUE(r.out.size() >= message.size() && r.out.compare(r.out.size() - message.size(), message.size(), message) == 0)
            << c.routine << ": " << r.out;
    }
    if (!root_files_before) {
        EXPECT_FALSE(fs::exists("/descriptor"));
        EXPECT_FALSE(fs::exists("/data0"));
        EXPECT_FALSE(fs::exists("/data"));
    }
    free_picture(p, 4, 3);
    free_sequence(s, 4, 3, 2);
}
