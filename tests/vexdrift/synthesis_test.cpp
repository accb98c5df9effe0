#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "child.h"
#include "stimulus/stimulus.h"

namespace {

// Sets the parameters of a command line and synthesises in a child process
// (nothing is stored), from the generator's default sequence; then `after`.
child_result synthesise(int experiment, int count, int still, float speed, int light, int dark,
                        const std::function<void()>& after) {
    return run_child([&] {
        srand(1);
        expt_no = experiment;
        NRINGS = NPINWHEELS = count;
        STATIC2 = still;
        SPEED = speed;
        offset1 = light;
        offset2 = dark;
        contrast = 255;
        synthesise_movies();
        printf("|");
        after();
    });
}

std::uint64_t fnv1a(sequence<unsigned char> movie, std::uint64_t hash = 14695981039346656037ull) {
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) hash = (hash ^ movie[z][y][x]) * 1099511628211ull;
    return hash;
}

bool frames_equal(sequence<unsigned char> movie, int a, int b) {
    for (int y = 0; y < ydim; y++)
        if (memcmp(movie[a][y], movie[b][y], static_cast<size_t>(xdim)) != 0) return false;
    return true;
}

std::string after_bar(const std::string& out) { return out.substr(out.find('|') + 1); }

}  // namespace

// The movies of each experiment, pinned byte for byte: any change in the
// noise draws, the blurs, the warps or the compositing shows here. Movie A of
// the contrast experiment is that of the rings, and movie B of the rings and
// the pinwheels is the same surface 2 through the disc.
TEST(Synthesis, MoviesArePinned) {
    const struct { int experiment, count, still; float speed; int light, dark; const char* hashes; } cases[] = {
        {0, 6, 0, 1.0f, 0, 0, "4344e8127fe7ac8f 1819f9b717b8963f"},
        {1, 6, 0, 1.0f, 0, 0, "8de6233c867fbd7b 1819f9b717b8963f"},
        {2, 6, 0, 1.0f, 0, 0, "3b9694d54b269101 c3210e1c4df638cd"},
        {3, 6, 0, 1.0f, 40, 30, "4344e8127fe7ac8f 03a37ed7ea3902f2"},
        {0, 3, 1, 0.5f, 0, 0, "5d8270db0c9af0c0 f93ba29aec9fc514"},
    };
    for (const auto& c : cases) {
        child_result r = synthesise(c.experiment, c.count, c.still, c.speed, c.light, c.dark, [] {
            printf("%016llx %016llx", static_cast<unsigned long long>(fnv1a(stimulusa)),
                   static_cast<unsigned long long>(fnv1a(stimulusb)));
        });
        ASSERT_TRUE(r.returned);
        EXPECT_EQ(after_bar(r.out), c.hashes) << "experiment " << c.experiment;
    }
}

TEST(Synthesis, StillAndMovingSurfaces) {
    // STATIC2 holds surface 1 still; speed 0 holds both; surface 2 moves.
    const struct { int experiment, still; float speed; const char* expected; } cases[] = {
        {0, 1, 1.0f, "1 0"}, {0, 0, 0.0f, "1 1"}, {0, 0, 1.0f, "0 0"}, {2, 1, 1.0f, "1 0"}, {2, 0, 0.0f, "1 1"},
    };
    for (const auto& c : cases) {
        child_result r = synthesise(c.experiment, 6, c.still, c.speed, 0, 0, [] {
            bool first = true, second = true;
            for (int z = 1; z < zdim; z++) {
                first = first && frames_equal(i1a, 0, z);
                second = second && frames_equal(i2a, 0, z);
            }
            printf("%d %d", first, second);
        });
        ASSERT_TRUE(r.returned);
        EXPECT_EQ(after_bar(r.out), c.expected) << c.experiment << " " << c.still << " " << c.speed;
    }
}

TEST(Synthesis, CheckerboardFillsTheSquareAndRotationsKeepTheDisc) {
    child_result r = synthesise(2, 6, 0, 1.0f, 0, 0, [] {
        // No aperture: the corners carry noise, movie B is surface 2 alone.
        printf("%d %d", stimulusa[5][0][0] > 0 || stimulusa[5][0][1] > 0, memcmp(stimulusb[7][9], i2a[7][9], 250) == 0);
    });
    EXPECT_EQ(after_bar(r.out), "1 1");
    r = synthesise(1, 6, 0, 1.0f, 0, 0, [] { printf("%d %d", stimulusa[5][0][0], stimulusb[5][249][249]); });
    EXPECT_EQ(after_bar(r.out), "0 0");
}

TEST(Synthesis, NoiseNeedsAPositiveContrast) {
    for (int value : {0, -3}) {
        child_result r = run_child([&] {
            contrast = value;
            synthesise_movies();
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Cannot draw noise with a contrast of " + std::to_string(value) + ": it must be above 0\n");
    }
}
