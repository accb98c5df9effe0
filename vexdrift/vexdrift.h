// The routines of the stimulus program: the start-up (banner, command line,
// stimulus cache), the synthesis of the two movies with its masks, warps and
// compositing, and the packing of the movies into display frames.
//
// Sizes and the shared state come from the run configuration (config.h).
// Routines whose arithmetic differs between vexdrift and vexdrift2 take a
// trailing precision argument; make_stuff passes synthesis_precision.
#pragma once

#include <initializer_list>

#include "config.h"
#include "tool.h"

// ---------------------------------------------------------------------------
// Start-up

// The whole start-up of vexdrift: banner and usage, command line, stimulus
// cache and packing, then the presentation. Never returns.
[[noreturn]] void run_vexdrift(int argc, char** argv);

// Prints the banner line and the seven usage lines.
void print_usage();

// How the command line named the two movies.
enum class movie_source {
    parameters,  // stimulus parameters: cache names derived, synthesis allowed
    names        // two dataset names given: they must exist
};

// Whether the first argument names a dataset rather than an experiment:
// anything but a leading decimal digit.
bool names_datasets(const char* first_argument);

// Sets the run configuration from the arguments and fills stra and strb.
// Without arguments the process ends with status 0; a missing second name or
// a name longer than max_name characters ends it with status 1.
movie_source read_command_line(int argc, char** argv);

// Formats the two cache names from the settings (parameter path).
void format_cache_names();

// Loads the two movies named by stra and strb when both exist, otherwise
// synthesises them (only when allowed), then packs both into display frames.
// Datasets that cannot be shown end the process with status 1.
void prepare_stimuli(movie_source source);

// Loads both movies from their datasets, after checking their sizes and
// that every frame file is there, exactly one frame long, and alone.
void load_stimuli();

// Stores a movie as the cache entry name with its parameter record,
// replacing an entry there in one step, so that the name always holds a
// complete entry or none (see replace_entry). An entry that cannot be stored
// is said once on standard error, with the file and the system's reason, and
// sets cache_store_failed; the movies in memory are shown all the same.
// Nothing is stored when the entries under these names were made with other
// parameters. The console shows the name itself, as write_descriptor would.
void store_cache_entry(const char* name, sequence<unsigned char> movie);

// The steps of replacing a cache entry, in order; wrote_frame comes once per
// frame, and removed_old also when there was no old entry.
enum class store_step { made_temporary, wrote_descriptor, wrote_frame, wrote_record, synced, swapped, removed_old };
// Called at each step when set: lets a test stop the process there, as a
// kill at that moment would. Null in the program.
using store_hook = void (*)(store_step step, const char* name);
extern store_hook cache_store_hook;
// Brings a file or directory of a new entry to the disk before the entry is
// swapped in (fsync), so that a crash of the machine cannot leave an empty
// frame file under a complete name. A test that stops processes, not
// machines, may put a routine here that returns 0 at once.
using sync_routine = int (*)(int fd);
extern sync_routine cache_sync;

// ---------------------------------------------------------------------------
// Synthesis

// Makes movie A and movie B from fresh noise and stores them under stra and
// strb: synthesise_movies, then store_movies.
void make_stuff();
// Sets the sizes and fills ma, disc, i1a .. i4a, stimulusa and stimulusb,
// printing the progress; with invert_movie_b set, also a black stimulusb2,
// which that hook fills in the contrast experiment. A contrast of 0 or less
// ends the process with status 1, since the noise is drawn modulo the
// contrast.
void synthesise_movies();
// Writes movie A under stra and movie B under strb as dataset directories.
void store_movies();

// Prints one progress dot and flushes it, so the operator sees each frame.
void print_dot();

// Region mask of expt_no: 1.0 inside the regions, 0.0 between them.
void generate_mask(picture<float> mask, int xdim, int ydim, precision arithmetic = precision::mixed);
// Aperture of expt_no: 1.0 inside the disc (or everywhere), 0.0 outside.
void generate_disc(picture<float> mask, int xdim, int ydim, precision arithmetic = precision::mixed);

// Turns a float picture by theta about its centre into a byte picture, with
// bilinear interpolation; sources outside the usable area give 0.
void rotate_picture(picture<float> in, picture<unsigned char> out, float theta, int xdim, int ydim,
                    precision arithmetic = precision::mixed);
// Shifts a float picture by whole pixels with wrap-around into a byte picture.
void translate_picture(picture<float> in, picture<unsigned char> out, float xshift, float yshift, int xdim,
                       int ydim);

// Movie = i1 where the mask is 1, i2 where it is 0, times the aperture disc.
void assemble_i(sequence<unsigned char> i1, sequence<unsigned char> i2, picture<float> m,
                sequence<unsigned char> stimulus, precision arithmetic = precision::mixed);
// Adds offset to every value in place, clamped to 0 .. 255.
void add_offset(picture<float> i1, int offset, int xdim, int ydim, precision arithmetic = precision::mixed);

// ---------------------------------------------------------------------------
// Display frames

// A frame table of zdim display frames of xdim x ydim words, not cleared.
frame_table allocate_frame_table(int xdim, int ydim, int zdim);
// Several such tables: first every table, then the frames by index, frame k
// of each table in the order given before frame k + 1 of any.
void allocate_frame_tables(std::initializer_list<frame_table*> tables, int xdim, int ydim, int zdim);
// Releases a frame table allocated alone and its frames (the program itself
// never does).
void free_frame_table(frame_table table, int zdim);
// Allocates the frame tables of movie A, movie B and (when there is one)
// the third movie, and packs each movie into its table, in that order.
void pack_movies();
// Packs every byte frame into a display frame and marks its fixation square.
// Turns a frame counter that has just stepped past either end of a movie
// of zdim frames back into it: each end frame shows once per turn.
void reflect_frame(int& frame, int& step, int zdim);
void charseq_longseq(sequence<unsigned char> in, frame_table out, int xdim, int ydim, int zdim);
// Draws the black 6 x 6 fixation square at the centre, clipped to the frame.
void generate_fixation(display_word* fix, int xdim, int ydim);
