/*
 * Exercises the picture and sequence containers from tool.h: each row must be a separate
 * allocation, fill and copy must reach every element, a four-dimensional set must hold independent
 * float sequences, and zero sizes must still yield a handle the matching free accepts. Requests
 * the allocators refuse are run through run_child. The test can then read the exit status and the
 * printed message without ending its own process.
 */
#include <sys/resource.h>

#include <set>

#include <gtest/gtest.h>

#include "child.h"
#include "tool.h"

TEST(Containers, EveryRowIsItsOwnBlock) {
    picture<float> p = allocate_picture(250, 250, 4);
    // Putting the 250 row pointers in a set counts distinct addresses, so a size of 250 shows that
    // no two rows alias.
    std::set<float*> rows(p, p + 250);
    EXPECT_EQ(rows.size(), 250u);
    fill_image(p, 2.5f, 250, 250);
    EXPECT_EQ(p[249][249], 2.5f);
    free_picture(p, 0, 250);  // the column count is not needed to release

    // A byte sequence of 32 frames of 250 by 250, the same shape the stimulus cache test below
    // writes.
    sequence<unsigned char> s = allocate_sequence(250, 250, 32, 1);
    std::set<unsigned char*> all;
    for (int z = 0; z < 32; z++)
        for (int y = 0; y < 250; y++) all.insert(s[z][y]);
    EXPECT_EQ(all.size(), 32u * 250u);  // no two frames share a row
    free_sequence(s, 250, 250, 32);
}

TEST(Containers, FillAndCopy) {
    sequence<float> s = allocate_sequence(3, 2, 4, 4);
    fill_sequence(s, 7.0f, 3, 2, 4);
    fill_sequence(s, 0.0f, 3, 2, 4);
    for (int z = 0; z < 4; z++)
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++) EXPECT_EQ(s[z][y][x], 0.0f);

    picture<float> a = allocate_picture(3, 2, 4);
    picture<float> b = allocate_picture(3, 2, 4);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) a[y][x] = static_cast<float>(10 * y + x);
    copy_picture(a, b, 3, 2);
    copy_picture(b, b, 3, 2);  // in place leaves it unchanged
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(b[y][x], a[y][x]);
    free_picture(a, 3, 2);
    free_picture(b, 3, 2);
    free_sequence(s, 3, 2, 4);
}

TEST(Containers, Sequence4dHoldsIndependentFloatSequences) {
    // Reads as 4 columns, 3 rows, 2 frames and 3 sequences, matching the fill and free calls
    // below; set[2][1][2][3] is sequence 2, frame 1, row 2, column 3.
    sequence_4d set = allocate_sequence_4d(4, 3, 2, 3);
    for (int i = 0; i < 3; i++) fill_sequence(set[i], static_cast<float>(i), 4, 3, 2);
    EXPECT_EQ(set[0][1][2][3], 0.0f);
    EXPECT_EQ(set[2][1][2][3], 2.0f);
    free_sequence_4d(set, 4, 3, 2, 3);
}

TEST(Containers, ZeroSizesGiveEmptyShapes) {
    picture<float> p = allocate_picture(0, 0, 4);
    // Even with no rows, or no frames as below, the allocator returns a non-null handle that the
    // matching free accepts.
    EXPECT_NE(p, nullptr);
    free_picture(p, 0, 0);
    sequence<unsigned char> s = allocate_sequence(5, 5, 0, 1);
    EXPECT_NE(s, nullptr);
    free_sequence(s, 5, 5, 0);
}

struct refused_case {
    const char* name;
    std::function<void()> call;
    int status;
    const char* message;
};

TEST(Containers, ImpossibleRequestsEndTheProcess) {
    // A negative dimension and an element size that does not fit the element type are each
    // refused. The message repeats the request as columns x rows, frames and bytes per pixel, with
    // two spaces before the byte count, and a picture request reports 1 frame.
    const refused_case cases[] = {
        {"negative columns", [] { picture<float> p = allocate_picture(-1, 4, 4); (void)p; }, 1,
         "allocate_picture: impossible size -1x4 1 frames  4 bytes/pixel\n"},
        {"negative frames", [] { sequence<float> s = allocate_sequence(2, 2, -3, 4); (void)s; }, 1,
         "allocate_sequence: impossible size 2x2 -3 frames  4 bytes/pixel\n"},
        {"float rows of one byte", [] { picture<float> p = allocate_picture(4, 4, 1); (void)p; }, 1,
         "allocate_picture: 1 bytes/pixel do not fit a float shape\n"},
        {"byte frames of four bytes", [] { sequence<unsigned char> s = allocate_sequence(4, 4, 2, 4); (void)s; }, 1,
         "allocate_sequence: 4 bytes/pixel do not fit a byte shape\n"},
    };
    for (const refused_case& c : cases) {
        // The refusal exits the process with status 1, so each call runs in a child where the exit
        // can be observed.
        child_result r = run_child(c.call);
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.message) << c.name;
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime reserves address space of its own, so an address
// space limit cannot be used to make one heap request fail there.
TEST(Containers, OutOfMemoryExitsWithStatusZero) {
    child_result r = run_child([] {
        // Caps the child's address space at 512 MiB. The request is 2^20 times 1024 floats of 4
        // bytes, which is 4 GiB a frame and 16 GiB for 4 frames, so it cannot succeed; the
        // allocator then prints "out of memory" and exits with status 0.
        rlimit limit{512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
        sequence<float> s = allocate_sequence(1 << 20, 1024, 4, 4);  // 16 GiB
        (void)s;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "out of memory\n");
}
#endif
