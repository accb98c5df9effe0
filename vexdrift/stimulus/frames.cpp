// Display frames: each byte frame packed once into grey words (the level in
// red, green and blue, alpha 0) with the fixation square on top, so the
// presentation only hands ready frames to the screen.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>

#include "internal.h"
#include "stimulus/display.h"
#include "stimulus/polar.h"
#include "stimulus/stimulus.h"

namespace {

// v + 256 v + 65536 v: the grey level in the three colour bytes.
constexpr display_word grey_word = 65793;
// Size of a huge page of the memory system.
constexpr size_t huge_page = 2 * 1024 * 1024;
// Half the side of the fixation square.
constexpr int fixation_half = 3;

}  // namespace

void allocate_frame_tables(std::initializer_list<frame_table*> tables, int xdim, int ydim, int zdim) {
    using tool_internal::checked_malloc;
    for (frame_table* table : tables)
        *table = static_cast<frame_table>(checked_malloc(sizeof(display_word*) * static_cast<size_t>(zdim)));
    size_t words = static_cast<size_t>(xdim) * static_cast<size_t>(ydim);
    size_t frames = tables.size() * static_cast<size_t>(zdim);
    size_t bytes = sizeof(display_word) * words * frames;
    // All frames in one block, on huge pages where the system offers them:
    // packing touches every word at once, and the page faults of small
    // pages would cost more than the packing itself.
    void* block = nullptr;
    if (bytes >= huge_page) {
        size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        if (posix_memalign(&block, huge_page, rounded) == 0) madvise(block, rounded, MADV_HUGEPAGE);
        else block = nullptr;
    }
    if (block == nullptr) block = checked_malloc(bytes);
    display_word* frame = static_cast<display_word*>(block);
    for (int k = 0; k < zdim; k++)
        for (frame_table* table : tables) {
            (*table)[k] = frame;
            frame += words;
        }
    // Without frames the block still belongs to the tables: keep it findable.
    if (zdim == 0) free(block);
}

frame_table allocate_frame_table(int xdim, int ydim, int zdim) {
    frame_table table;
    allocate_frame_tables({&table}, xdim, ydim, zdim);
    return table;
}

void free_frame_table(frame_table table, int zdim) {
    if (zdim > 0) free(table[0]);
    free(table);
}

void charseq_longseq(sequence<unsigned char> in, frame_table out, int xdim, int ydim, int zdim) {
    // A gamma table is looked up here, once per pixel of the stored frames,
    // so that the frames shown cost nothing more.
    const gamma_table* levels = display_levels();
    for (int k = 0; k < zdim; k++) {
        display_word* frame = out[k];
        for (int j = 0; j < ydim; j++) {
            const unsigned char* row = in[k][j];
            display_word* words = frame + static_cast<size_t>(j) * xdim;
            if (levels) {
                for (int i = 0; i < xdim; i++) words[i] = levels->level[row[i]] * grey_word;
                continue;
            }
            for (int i = 0; i < xdim; i++) words[i] = row[i] * grey_word;
        }
        generate_fixation(frame, xdim, ydim);
    }
}

void generate_fixation(display_word* fix, int xdim, int ydim) {
    int xc = centre_of(xdim), yc = centre_of(ydim);
    // Clipped to the frame, for pictures smaller than the square.
    int top = std::max(yc - fixation_half, 0), bottom = std::min(yc + fixation_half, ydim);
    int left = std::max(xc - fixation_half, 0), right = std::min(xc + fixation_half, xdim);
    display_word black = static_cast<display_word>(shown_level(0)) * grey_word;
    for (int j = top; j < bottom; j++)
        for (int i = left; i < right; i++) fix[static_cast<size_t>(j) * xdim + i] = black;
}

void pack_movies() {
    lstimulusa = allocate_frame_table(xdim, ydim, zdim);
    if (stimulusb2 == nullptr) lstimulusb = allocate_frame_table(xdim, ydim, zdim);
    else allocate_frame_tables({&lstimulusb, &lstimulusb2}, xdim, ydim, zdim);
    charseq_longseq(stimulusa, lstimulusa, xdim, ydim, zdim);
    charseq_longseq(stimulusb, lstimulusb, xdim, ydim, zdim);
    if (stimulusb2 != nullptr) charseq_longseq(stimulusb2, lstimulusb2, xdim, ydim, zdim);
}

void reflect_frame(int& frame, int& step, int zdim) {
    if (frame < 0) {
        step = 1;
        frame = 1;
    }
    if (frame >= zdim) {
        step = -1;
        frame = zdim - 2;
    }
}
