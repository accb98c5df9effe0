/*
 * Tests how uniform grey movies are packed into display words, and the dark fixation square drawn
 * at each picture's centre. expect_packed builds a single-level movie, packs it with
 * charseq_longseq into a table from allocate_frame_table, checks every word and then frees the
 * table. The fixation tests fill a buffer with 5 and expect only the centre square to turn to
 * zero.
 */
#include <vector>

#include <gtest/gtest.h>

#include "pictures.h"
#include "stimulus/stimulus.h"

namespace {

// The square runs from xdim/2-3 up to xdim/2+2 on each axis, so a width of 250 gives columns 122
// to 127; on small pictures part of it falls outside the picture.
bool in_square(int i, int j, int xdim, int ydim) {
    return i >= xdim / 2 - 3 && i < xdim / 2 + 3 && j >= ydim / 2 - 3 && j < ydim / 2 + 3;
}

// Packs a movie whose every pixel holds the given level and checks every word.
void expect_packed(int xdim, int ydim, int zdim, unsigned char level, display_word word) {
    test_sequence<unsigned char> movie(xdim, ydim, zdim, level);
    frame_table table = allocate_frame_table(xdim, ydim, zdim);
    charseq_longseq(movie.get(), table, xdim, ydim, zdim);
    for (int k = 0; k < zdim; k++)
        for (int j = 0; j < ydim; j++)
            for (int i = 0; i < xdim; i++)
                ASSERT_EQ(table[k][j * xdim + i], in_square(i, j, xdim, ydim) ? 0u : word)
                    << xdim << "x" << ydim << " frame " << k << " at " << i << "," << j;
    free_frame_table(table, zdim);
}

}  // namespace

TEST(DisplayFrames, GreyLevelsPackIntoTheColourBytes) {
    // Level L packs to L*65793, the same byte in each of three colour bytes: 1 gives
    // 1+256+65536=65793, and 255 gives 16777215.
    expect_packed(250, 250, 2, 255, 16777215u);
    expect_packed(250, 250, 1, 1, 65793u);
    expect_packed(10, 8, 3, 0, 0u);
    // A height of 7 puts the square's rows at 0 to 5, since 7/2-3 is 0.
    expect_packed(251, 7, 1, 128, 128u * 65793u);
}

TEST(DisplayFrames, FixationSquareCoversTheCentre) {
    // 250 x 250: rows and columns 122 to 127; 251 x 7: columns 122 to 127,
    // rows 0 to 5.
    const struct { int xdim, ydim, left, top; } cases[] = {{250, 250, 122, 122}, {251, 7, 122, 0}, {6, 6, 0, 0}};
    for (const auto& c : cases) {
        std::vector<display_word> frame(static_cast<size_t>(c.xdim) * c.ydim, 5u);
        generate_fixation(frame.data(), c.xdim, c.ydim);
        int zeros = 0;
        for (int j = 0; j < c.ydim; j++)
            for (int i = 0; i < c.xdim; i++) {
                bool inside = i >= c.left && i < c.left + 6 && j >= c.top && j < c.top + 6;
                EXPECT_EQ(frame[j * c.xdim + i], inside ? 0u : 5u) << c.xdim << "x" << c.ydim << " " << i << "," << j;
                zeros += frame[j * c.xdim + i] == 0;
            }
        // A count of 36 shows the full 6 by 6 square was drawn on each of these sizes, with
        // nothing clipped.
        EXPECT_EQ(zeros, 36);
    }
}

TEST(DisplayFrames, FixationSquareIsClippedOnSmallPictures) {
    // Exactly sized buffers: the sanitizers catch a word written outside.
    const struct { int xdim, ydim; } sizes[] = {{1, 1}, {5, 3}, {2, 9}, {9, 2}, {0, 4}};
    for (const auto& s : sizes) {
        std::vector<display_word> frame(static_cast<size_t>(s.xdim) * s.ydim, 5u);
        generate_fixation(frame.data(), s.xdim, s.ydim);
        for (int j = 0; j < s.ydim; j++)
            for (int i = 0; i < s.xdim; i++)
                EXPECT_EQ(frame[j * s.xdim + i], in_square(i, j, s.xdim, s.ydim) ? 0u : 5u)
                    << s.xdim << "x" << s.ydim << " " << i << "," << j;
    }
}

TEST(DisplayFrames, NoFramesWritesNothing) {
    display_word* untouched[1] = {nullptr};
    // With zero frames the null movie must never be read and no table entry may be written.
    charseq_longseq(nullptr, untouched, 250, 250, 0);
    EXPECT_EQ(untouched[0], nullptr);
}
