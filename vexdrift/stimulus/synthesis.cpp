// Synthesis of the two movies of a run: mask and aperture, two (in the
// contrast experiment four) blurred noise surfaces moved frame by frame,
// composited into movie A and movie B (the cache stores them).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "stimulus/stimulus.h"

namespace {

// The pipeline's own blurs: gauss for the noise, gauss1 for the mask and the
// aperture, each applied down the columns and then along the rows.
constexpr float gauss[3] = {0.25f, 0.5f, 0.25f};
constexpr float gauss1[3] = {0.1f, 0.8f, 0.1f};
constexpr int kernel_length = 3;

// The mask and aperture constants are tuned to this size.
constexpr int stimulus_side = 250;
constexpr int stimulus_frames = 32;

void blur(picture<float> in, picture<float> out, const float* kernel, picture<float> scratch) {
    apply_separable_2d_filter(in, out, scratch, xdim, ydim, kernel, kernel, kernel_length, kernel_length, 1, 1);
}

picture<float> new_float_picture() { return allocate_picture(xdim, ydim, 4); }
sequence<unsigned char> new_movie() { return allocate_sequence(xdim, ydim, zdim, 1); }

// A movie of black frames, for one that is only partly written.
sequence<unsigned char> new_black_movie() {
    sequence<unsigned char> movie = new_movie();
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++) memset(movie[z][y], 0, static_cast<size_t>(xdim));
    return movie;
}

// Two surfaces take alternate draws of the unseeded generator, pixel by
// pixel, row by row.
void draw_noise(picture<float> first, picture<float> second) {
    for (int y = 0; y < ydim; y++)
        for (int x = 0; x < xdim; x++) {
            first[y][x] = static_cast<float>(rand() % contrast);
            second[y][x] = static_cast<float>(rand() % contrast);
        }
}

// Two noise surfaces, blurred with gauss; the generator continues from the
// draws before them.
void make_surfaces(picture<float>& first, picture<float>& second, picture<float> scratch) {
    picture<float> first_unblurred = new_float_picture();
    picture<float> second_unblurred = new_float_picture();
    first = new_float_picture();
    second = new_float_picture();
    draw_noise(first_unblurred, second_unblurred);
    blur(first_unblurred, first, gauss, scratch);
    blur(second_unblurred, second, gauss, scratch);
    free_picture(first_unblurred, xdim, ydim);
    free_picture(second_unblurred, xdim, ydim);
}

// Motion of frame z, from the whole numbers first rounded to single
// precision and then widened; the decimal 3.14159 stands for pi.
double frame_number_of(int z) { return static_cast<double>(static_cast<float>(z)); }

float rotation_angle(int z) {
    return static_cast<float>(static_cast<double>(SPEED) * (3.14159 * frame_number_of(z)) /
                              (4.0 * frame_number_of(zdim)));
}

float translation_shift(int z) {
    return static_cast<float>(static_cast<double>(SPEED) * 20.0 * frame_number_of(z) / frame_number_of(zdim));
}

// The negated offset; the most negative int darkens as fully as its
// negation would, without overflowing.
int negated(int offset) { return offset == INT_MIN ? INT_MAX : -offset; }

}  // namespace

void synthesise_movies() {
    if (contrast <= 0) tool_internal::fail(1, "Cannot draw noise with a contrast of %d: it must be above 0\n", contrast);

    xdim = stimulus_side;
    ydim = stimulus_side;
    zdim = stimulus_frames;
    printf("Generating stimulus [1]\n");

    picture<float> tmp = new_float_picture();
    picture<float> tmp2 = new_float_picture();
    ma = new_float_picture();
    disc = new_float_picture();
    generate_mask(tmp, xdim, ydim, synthesis_precision);
    blur(tmp, ma, gauss1, tmp2);
    generate_disc(tmp, xdim, ydim, synthesis_precision);
    blur(tmp, disc, gauss1, tmp2);

    picture<float> noise1, noise2;
    make_surfaces(noise1, noise2, tmp);

    i1a = new_movie();
    i2a = new_movie();
    printf("Generating stimulus [2]\n");
    // The two surfaces move in opposite directions; STATIC2 holds the first
    // still, though it still passes through the warp.
    for (int z = 0; z < zdim; z++) {
        print_dot();
        if (expt_no == 2) {
            float shift = translation_shift(z);
            translate_picture(noise1, i1a[z], STATIC2 ? 0.0f : shift, 0.0f, xdim, ydim);
            translate_picture(noise2, i2a[z], -shift, 0.0f, xdim, ydim);
        } else {
            float theta = rotation_angle(z);
            rotate_picture(noise1, i1a[z], STATIC2 ? 0.0f : theta, xdim, ydim, synthesis_precision);
            rotate_picture(noise2, i2a[z], -theta, xdim, ydim, synthesis_precision);
        }
    }

    printf("Generating stimulus [3]\n");
    stimulusa = new_movie();
    stimulusb = new_movie();
    // The inverted movie covers the aperture of the contrast experiment
    // only; everything else in it stays black.
    if (invert_movie_b != nullptr) stimulusb2 = new_black_movie();
    assemble_i(i1a, i2a, ma, stimulusa, synthesis_precision);

    if (expt_no == 3) {
        // Rings defined by brightness: a lighter and a darker surface that
        // turn together.
        printf("Doing EXPERIMENT 3\n");
        picture<float> noise3, noise4;
        make_surfaces(noise3, noise4, tmp);
        add_offset(noise3, offset1, xdim, ydim, synthesis_precision);
        add_offset(noise4, negated(offset2), xdim, ydim, synthesis_precision);
        i3a = new_movie();
        i4a = new_movie();
        for (int z = 0; z < zdim; z++) {
            print_dot();
            float theta = rotation_angle(z);
            rotate_picture(noise3, i3a[z], theta, xdim, ydim, synthesis_precision);
            rotate_picture(noise4, i4a[z], theta, xdim, ydim, synthesis_precision);
        }
        assemble_i(i3a, i4a, ma, stimulusb, synthesis_precision);
        if (invert_movie_b != nullptr) invert_movie_b(stimulusb, stimulusb2, disc);
        free_picture(noise3, xdim, ydim);
        free_picture(noise4, xdim, ydim);
    } else {
        // The aperture as the mask: surface 2 alone through the disc.
        assemble_i(i2a, i1a, disc, stimulusb, synthesis_precision);
    }
    // The surfaces and scratch pictures have been moved into the movies.
    for (picture<float> p : {noise1, noise2, tmp, tmp2}) free_picture(p, xdim, ydim);
}
