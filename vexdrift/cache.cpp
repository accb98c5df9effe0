// The stimulus cache: two dataset directories in the current directory,
// named after the parameters. Both present: load them; otherwise synthesise
// and store both. Then both movies are packed into display frames.
#include <sys/stat.h>

#include "internal.h"
#include "vexdrift.h"

using tool_internal::fail;

namespace {

// Largest movie shown, in pixels: 32 times the synthesised 250 x 250 x 32,
// so that a corrupted descriptor is refused before anything is allocated.
constexpr long long max_movie_pixels = 1LL << 26;

bool exists(const char* name) {
    struct stat status;
    return stat(name, &status) == 0;
}

void require_directory(const char* name) {
    struct stat status;
    if (stat(name, &status) != 0 || !S_ISDIR(status.st_mode)) fail(1, "%s is not a dataset directory\n", name);
}

// The presentation needs a movie of at least two frames of at least one pixel.
void require_showable(const char* name) {
    long long pixels = static_cast<long long>(xdim) * ydim * zdim;
    if (xdim < 1 || ydim < 1 || zdim < 2 || pixels > max_movie_pixels)
        fail(1, "Dataset %s cannot be shown: %dx%d %d frames\n", name, xdim, ydim, zdim);
}

}  // namespace

void load_stimuli() {
    require_directory(stra);
    require_directory(strb);
    read_descriptor(stra, &xdim, &ydim, &zdim, &bytes_pixel);
    require_showable(stra);
    int xdim_a = xdim, ydim_a = ydim, zdim_a = zdim;
    read_descriptor(strb, &xdim, &ydim, &zdim, &bytes_pixel);
    require_showable(strb);
    if (xdim != xdim_a || ydim != ydim_a || zdim != zdim_a)
        fail(1, "Datasets %s (%dx%d %d frames) and %s (%dx%d %d frames) differ in size\n", stra, xdim_a, ydim_a,
             zdim_a, strb, xdim, ydim, zdim);

    // Both are read as byte movies, whatever their descriptors record.
    stimulusa = allocate_sequence(xdim, ydim, zdim, 1);
    stimulusb = allocate_sequence(xdim, ydim, zdim, 1);
    read_sequence(stra, stimulusa, xdim, ydim, zdim, 1);
    read_sequence(strb, stimulusb, xdim, ydim, zdim, 1);
}

void prepare_stimuli(movie_source source) {
    if (exists(stra) && exists(strb))
        load_stimuli();
    else if (source == movie_source::names)
        fail(1, "Dataset %s does not exist\n", exists(stra) ? strb : stra);
    else
        make_stuff();

    lstimulusa = allocate_frame_table(xdim, ydim, zdim);
    lstimulusb = allocate_frame_table(xdim, ydim, zdim);
    charseq_longseq(stimulusa, lstimulusa, xdim, ydim, zdim);
    charseq_longseq(stimulusb, lstimulusb, xdim, ydim, zdim);
}
