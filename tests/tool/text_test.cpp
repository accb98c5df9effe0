/*
 * Tests the readers of numbers in text: read_ascii_float1d for a single file, and
 * read_ascii_float2d and read_coeffs for a list of file names resolved under a prefix. Each reader
 * is checked for which numbers it stores, which counts it reports, and which bounds it keeps.
 * Buffers are prefilled with 99 so that anything stored out of bounds, or left unstored, is
 * visible. Calls that may end the process run through run_child, and their whole standard output
 * is compared, messages included.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "tool.h"

namespace {

// Sentinel for slots that must not be written.
constexpr float untouched = 99.0f;

struct number_file_case {
    const char* name;
    std::string text;
    int maxn;
    std::vector<float> numbers;  // exactly what is stored; everything after stays untouched
};

TEST(Text, NumberFilesStoreExactlyTheNumbersRead) {
    // In these cases each white-space-separated word becomes one number: "abc" stores 0, "12x"
    // stores 12, and a 300-character word stores 0.
    const number_file_case cases[] = {
        {"lines do not matter", "1.5 2.5\n3.5\n", 10, {1.5f, 2.5f, 3.5f}},
        {"no final newline", "1.5 2.5\n3.5", 10, {1.5f, 2.5f, 3.5f}},
        {"tabs and blank lines", "\t\n 4 \n\n\t-5\t", 10, {4.0f, -5.0f}},
        {"empty file", "", 10, {}},
        {"only white space", "  \n\t ", 10, {}},
        {"more numbers than the bound", "1 2 3 4 5\n", 3, {1.0f, 2.0f, 3.0f}},
        {"exactly the bound", "1 2 3\n", 3, {1.0f, 2.0f, 3.0f}},
        {"no room at all", "1 2\n", 0, {}},
        {"conversion", "2.5e-3 abc -7 12x\n", 10, {static_cast<float>(atof("2.5e-3")), 0.0f, -7.0f, 12.0f}},
        {"a word longer than 255 characters", std::string(300, 'x') + " 4\n", 10, {0.0f, 4.0f}},
    };
    for (const number_file_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir scratch;
        write_file(scratch / "numbers", c.text);
        float vec[12];
        // vec has 12 slots, more than the largest maxn of 10, so the slots past n can be checked
        // to still hold 99.
        for (float& v : vec) v = untouched;
        int n = -1;
        // The result is 1 even for an empty file or one that is only white space.
        EXPECT_EQ(read_ascii_float1d((scratch / "numbers").c_str(), vec, &n, c.maxn), 1);
        ASSERT_EQ(n, static_cast<int>(c.numbers.size()));
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(vec[i], i < n ? c.numbers[static_cast<size_t>(i)] : untouched) << "index " << i;
    }
}

TEST(Text, UnreadableNumberFileReturnsZero) {
    scratch_dir scratch;
    std::string missing = scratch / "missing";
    std::string sock = scratch / "socket";
    // A bound Unix socket leaves a path that exists but cannot be opened as a file. That yields a
    // message different from a missing path's.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    for (const std::string& path : {missing, sock}) {
        child_result r = run_child([&] {
            float vec[2];
            int n = 7;
            int ok = read_ascii_float1d(path.c_str(), vec, &n, 2);
            printf("%d %d\n", ok, n);
        });
        // Both failures return 0 with n set to 0; neither ends the process.
        ASSERT_TRUE(r.returned) << r.out;
        EXPECT_EQ(r.out, path == missing ? "Error: Couldn't access " + missing + ". \n0 0\n"
                                         : "Cannot open input file " + sock + "\n0 0\n");
    }
}

// Prints rows 0..nrows-1, each as its first `width` numbers.
void print_rows(picture<float> rows, int nrows, int width) {
    for (int r = 0; r < nrows; r++) {
        for (int i = 0; i < width; i++) printf(i ? " %g" : "%g", static_cast<double>(rows[r][i]));
        printf("\n");
    }
}

class TextList : public testing::Test {
protected:
    void SetUp() override {
        write_file(scratch / "a", "1\n2\n3\n4\n");
        write_file(scratch / "b", "1\n2\n");
        // Six values wide and four rows high, all set to the sentinel.
        rows = allocate_picture(6, 4, 4);
        fill_image(rows, untouched, 6, 4);
    }
    void TearDown() override { free_picture(rows, 6, 4); }
    std::string prefix() const { return scratch.path(); }

    scratch_dir scratch;
    picture<float> rows;
};

TEST_F(TextList, Float2dReadsOneRowPerListedFile) {
    write_file(scratch / "list", "a\nb\n");
    child_result r = run_child([&] {
        int maxlen = -1, nrows = -1;
        // Bounds are 6 values per row and 4 rows. maxlen reports the longest row read, 4 from file
        // a.
        read_ascii_float2d((scratch / "list").c_str(), prefix().c_str(), rows, &maxlen, &nrows, 6, 4);
        printf("maxlen %d nrows %d\n", maxlen, nrows);
        print_rows(rows, 3, 5);
    });
    ASSERT_TRUE(r.returned) << r.out;
    EXPECT_EQ(r.out, "Reading " + prefix() + "/a\nReading " + prefix() + "/b\nmaxlen 4 nrows 2\n"
                     "1 2 3 4 99\n1 2 99 99 99\n99 99 99 99 99\n");

    // A file that cannot be read is reported, keeps its row, and reading goes on.
    write_file(scratch / "list", "a missing b");
    r = run_child([&] {
        int maxlen = -1, nrows = -1;
        read_ascii_float2d((scratch / "list").c_str(), prefix().c_str(), rows, &maxlen, &nrows, 6, 4);
        printf("maxlen %d nrows %d\n", maxlen, nrows);
        print_rows(rows, 4, 3);
    });
    ASSERT_TRUE(r.returned) << r.out;
    EXPECT_EQ(r.out, "Reading " + prefix() + "/a\nReading " + prefix() + "/missing\nError: Couldn't access " +
                         prefix() + "/missing. \nReading " + prefix() + "/b\nmaxlen 4 nrows 3\n"
                                    "1 2 3\n99 99 99\n1 2 99\n99 99 99\n");
}

TEST_F(TextList, Float2dKeepsToItsBounds) {
    write_file(scratch / "list", "b a b a\n");
    child_result r = run_child([&] {
        int maxlen = -1, nrows = -1;
        // Bounds 3 and 2: only the first two names are read, and a's four numbers are cut to
        // three.
        read_ascii_float2d((scratch / "list").c_str(), prefix().c_str(), rows, &maxlen, &nrows, 3, 2);
        printf("maxlen %d nrows %d\n", maxlen, nrows);
        print_rows(rows, 3, 5);
    });
    ASSERT_TRUE(r.returned) << r.out;
    EXPECT_EQ(r.out, "Reading " + prefix() + "/b\nReading " + prefix() + "/a\nmaxlen 3 nrows 2\n"
                     "1 2 99 99 99\n1 2 3 99 99\n99 99 99 99 99\n");
}

TEST_F(TextList, CoeffsReadsEveryListedFile) {
    write_file(scratch / "list", "a missing\nb");
    child_result r = run_child([&] {
        int nimages = 0, ncoeffs = 0;
        // Counts of 0 put no bound on either. Three names are listed, so nimages is 3, and the
        // missing name's row 1 is left at 99.
        read_coeffs(prefix().c_str(), (scratch / "list").c_str(), rows, &nimages, &ncoeffs);
        printf("nimages %d ncoeffs %d\n", nimages, ncoeffs);
        print_rows(rows, 4, 5);
    });
    ASSERT_TRUE(r.returned) << r.out;
    // The count is the last file's; the missing file is skipped silently.
    EXPECT_EQ(r.out, "Read 2 coeffs 3 images\nnimages 3 ncoeffs 2\n"
                     "1 2 3 4 99\n99 99 99 99 99\n1 2 99 99 99\n99 99 99 99 99\n");
}

TEST_F(TextList, CoeffsTakesPositiveCountsAsCapacity) {
    write_file(scratch / "list", "a b a\n");
    child_result r = run_child([&] {
        // At most 2 images of 3 numbers each. The third name is never read, and ncoeffs is b's
        // count of 2.
        int nimages = 2, ncoeffs = 3;
        read_coeffs(prefix().c_str(), (scratch / "list").c_str(), rows, &nimages, &ncoeffs);
        printf("nimages %d ncoeffs %d\n", nimages, ncoeffs);
        print_rows(rows, 3, 5);
    });
    ASSERT_TRUE(r.returned) << r.out;
    EXPECT_EQ(r.out, "Read 2 coeffs 2 images\nnimages 2 ncoeffs 2\n"
                     "1 2 3 99 99\n1 2 99 99 99\n99 99 99 99 99\n");
}

TEST_F(TextList, Failures) {
    std::string list = scratch / "nolist";
    child_result r = run_child([&] {
        int maxlen, nrows;
        // A missing list ends read_ascii_float2d with status 1.
        read_ascii_float2d(list.c_str(), prefix().c_str(), rows, &maxlen, &nrows, 6, 4);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Couldn't access " + list + ". \n");

    r = run_child([&] {
        int nimages = 0, ncoeffs = 0;
        // read_coeffs reports a missing list differently and exits with status 0.
        read_coeffs(prefix().c_str(), list.c_str(), rows, &nimages, &ncoeffs);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Couldn't open [" + list + "]\n");

    // A listed name that makes the path too long is refused, never cut short.
    write_file(scratch / "list", "a\n" + std::string(300, 'n') + "\n");
    r = run_child([&] {
        int nimages = 0, ncoeffs = 0;
        read_coeffs(prefix().c_str(), (scratch / "list").c_str(), rows, &nimages, &ncoeffs);
    });
    EXPECT_EQ(r.status, 1);
    // rfind(..., 0) == 0 tests that the output begins with the message.
    EXPECT_EQ(r.out.rfind("Path too long", 0), 0u) << r.out;
}

}  // namespace
