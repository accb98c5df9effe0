// The Python module: the two movies synthesised by the programs' own code,
// dataset directories read and written with the programs' checks, and the
// frames as the screen shows them, handed over as numpy arrays.
//
// The library keeps its state in process-wide variables and ends the
// process on a refusal. Every call into it therefore runs under one lock,
// without the interpreter's lock held, with the library's console captured
// and its ending turned into an exception: a refusal raises, with the
// library's own message, and never takes the interpreter down.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "movie.h"
#include "run/start/start.h"
#include "stimulus/display.h"
#include "stimulus/stimulus.h"
#include "run/record/trigger_audit.h"
#include "timing.h"
#include "timing_log.h"
#include "tool.h"
#include "vexdrift2.h"

namespace py = pybind11;

namespace {

// Thrown where the library would end the process.
struct refused {
    // The exit status the library would have ended the process with, carried by the exception in
    // place of the exit.
    int status;
};
// Installed as the library's ending routine when the module loads. It throws instead of returning,
// so the library call that refused unwinds straight to the catch in run_library.
[[noreturn]] void throw_refused(int status) { throw refused{status}; }

// A dataset the programs would refuse; raised as vexdrift.DatasetError.
struct dataset_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Guards the library's process-wide state: synthesis globals, display levels and cached base
// constructors. run_library takes it only after the interpreter's lock is released, so a thread
// waiting here never stops other threads from running Python.
std::mutex library_lock;

// While one lives, the C library's standard output and error (the library's
// progress and refusals) go to memory instead of the terminal.
class captured_console {
public:
    // Buffered output is flushed first, so text written before the capture still reaches the
    // terminal and is not mixed into the captured text. If open_memstream fails, bad_alloc is
    // thrown before either stream is swapped, so there is nothing to restore. Both streams point
    // at one memory stream, so progress and refusal lines keep the order in which they were
    // written.
    captured_console() {
        fflush(stdout);
        fflush(stderr);
        memory = open_memstream(&text, &length);
        if (memory == nullptr) throw std::bad_alloc();
        saved_out = stdout;
        saved_err = stderr;
        stdout = memory;
        stderr = memory;
    }
    // The real streams are restored before the memory stream is closed. The buffer from
    // open_memstream belongs to the caller, so it is freed only after fclose. Captured text that
    // was never read is dropped.
    ~captured_console() {
        stdout = saved_out;
        stderr = saved_err;
        fclose(memory);
        free(text);
    }
    captured_console(const captured_console&) = delete;
    captured_console& operator=(const captured_console&) = delete;

    // The last line written, without the inspector's name before it.
    std::string last_line() {
        // open_memstream updates text and length only on a flush or a close, so without this flush
        // the newest lines could be missing.
        fflush(memory);
        std::string all(text, length);
        while (!all.empty() && (all.back() == '\n' || all.back() == ' ')) all.pop_back();
        size_t start = all.find_last_of('\n');
        std::string line = start == std::string::npos ? all : all.substr(start + 1);
        const std::string inspector = "vexdrift-inspect: ";
        // rfind from position 0 is a prefix test. A line without the prefix is returned unchanged.
        if (line.rfind(inspector, 0) == 0) line.erase(0, inspector.size());
        return line;
    }

private:
    FILE* memory = nullptr;
    FILE* saved_out = nullptr;
    FILE* saved_err = nullptr;
    // Set and grown by the memory stream itself. This object owns it and frees it in the
    // destructor.
    char* text = nullptr;
    size_t length = 0;
};

// Runs work with the interpreter free, under the library lock, the console
// captured; a refusal throws Error with the library's message.
template <class Error, class Work>
void run_library(Work&& work) {
    // The interpreter's lock is released first, then the library lock is taken. On the way out
    // they are undone in reverse. Error is a plain C++ exception type, so building it at the throw
    // below, before the interpreter's lock is back, touches no Python object. pybind11 turns it
    // into a Python exception after the lock is reacquired.
    py::gil_scoped_release free_interpreter;
    std::lock_guard<std::mutex> hold(library_lock);
    // Declared outside the inner block so the refusal text survives the console's destruction.
    std::string message;
    {
        // Scoped to this block, so stdout and stderr are real again before Error is thrown. Any
        // exception other than refused passes through with the streams restored and the captured
        // text dropped.
        captured_console console;
        try {
            work();
            // On success the captured progress text is discarded with the console.
            return;
        } catch (const refused&) {
            // Read before the console closes. It is the last line the library wrote before its
            // ending routine threw.
            message = console.last_line();
        }
    }
    throw Error(message);
}

// An array over memory it owns: the block is released with the array,
// however long the array outlives the call that made it. Nothing is copied.
template <class T>
py::array_t<T> owned_array(std::vector<T>* block, std::vector<py::ssize_t> shape, bool writeable) {
    // The capsule becomes the array's base object. numpy drops it when the array and every view of
    // it are gone, and the deleter then frees the vector. The array therefore always owns its
    // pixels, whatever happens to the function that made it.
    py::capsule owner(block, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    py::array_t<T> array(shape, block->data(), owner);
    // Set through numpy's own flags attribute. The filter results pass true and stay writeable;
    // movies pass false through owned_bytes.
    if (!writeable) array.attr("flags").attr("writeable") = false;
    return array;
}

// Movies are handed over read-only: they are the stimulus, not a draft.
py::array_t<unsigned char> owned_bytes(std::vector<unsigned char>* block, std::vector<py::ssize_t> shape) {
    return owned_array(block, std::move(shape), false);
}

// A library sequence gathered into one block, frame after frame, row after
// row, and released.
std::vector<unsigned char>* gather_movie(sequence<unsigned char>& movie) {
    // The size comes from the library's current xdim, ydim and zdim, which describe the movie just
    // synthesised. It must be gathered before anything changes them. Each row is copied separately
    // because the sequence reaches its rows through pointer tables, not one contiguous block.
    auto* block = new std::vector<unsigned char>(static_cast<size_t>(xdim) * ydim * zdim);
    unsigned char* out = block->data();
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++, out += xdim) memcpy(out, movie[z][y], static_cast<size_t>(xdim));
    // movie is a reference to the library's own pointer. Setting it to null after the free leaves
    // no dangling sequence in the globals.
    free_sequence(movie, xdim, ydim, zdim);
    movie = nullptr;
    return block;
}

template <class T>
void release(T*** s) {
    // Frees with the current global sizes, so it must run while those still describe the sequence.
    // A null sequence is skipped.
    if (s != nullptr) free_sequence(s, xdim, ydim, zdim);
}

// Row pointers into a C-ordered (frames, rows, columns) buffer, in the
// library's sequence shape.
template <class T>
struct sequence_view {
    // The view owns only the pointer tables; the pixels stay in the caller's buffer, which must
    // outlive the view. Worked example: with z=2, y=3, x=4, frame 1 row 2 is rows[5] = data + 20.
    std::vector<T*> rows;
    std::vector<T**> frames;
    sequence_view(T* data, py::ssize_t z, py::ssize_t y, py::ssize_t x) : rows(z * y), frames(z) {
        for (py::ssize_t k = 0; k < z; k++) {
            for (py::ssize_t j = 0; j < y; j++) rows[k * y + j] = data + (k * y + j) * x;
            // frames[k] points into rows. rows is sized once in the initialiser and never grows,
            // so these pointers stay valid.
            frames[k] = rows.data() + k * y;
        }
    }
    // Returns the frame-of-rows form the library's sequence routines take. get() + k is frame k
    // alone, as a one-frame sequence, and get()[0] is a single image.
    T*** get() { return frames.data(); }
};

// The sizes of an array the library is to read: three dimensions, each
// within an int.
void check_movie_shape(const py::buffer_info& info, const char* what) {
    // Zero-sized dimensions pass this check. Callers that need at least one frame or pixel test
    // for that themselves.
    if (info.ndim != 3)
        throw py::value_error(std::string(what) + " must have 3 dimensions (frames, rows, columns), not " +
                              std::to_string(info.ndim));
    for (py::ssize_t n : info.shape)
        if (n > 32767) throw py::value_error(std::string(what) + " is too large: " + std::to_string(n));
}

const char* synthesize_doc = R"(The two movies of a run, made by the programs' own synthesis from the noise
a fresh start draws: the same bytes as the cache entries of the same
parameters.

Parameters
----------
exptno : int
    The experiment: 0 rings, 1 pinwheels, 2 checkerboard, 3 rings defined
    by brightness (the contrast experiment).
rings : int
    The number of rings (experiments 0 and 3) or pinwheel sectors
    (experiment 1).
static2 : int
    1 holds the first surface still; 0 moves both.
speed : float
    The modulation factor of the motion (0.1 to 10.0).
offset1 : int
    Brightness added to the light surface of experiment 3 (0 to 255).
offset2 : int
    Brightness taken from the dark surface of experiment 3 (0 to 255).
program : str
    "vexdrift", or "vexdrift2" for the variant's single-precision synthesis
    and its third movie, movie B inverted inside the aperture (black outside
    experiment 3).

Returns
-------
tuple of numpy.ndarray
    (movie_a, movie_b), or (movie_a, movie_b, movie_b_inverted) for
    vexdrift2: read-only uint8 arrays of shape (frames, rows, columns),
    row 0 the first row stored.

The interpreter's lock is released while the movies are made.)";

py::tuple synthesize(int exptno, int rings, int static2, float speed, int offset1_value, int offset2_value,
                     const std::string& program) {
    // Only these two names are accepted. The name also becomes the first word of the command line
    // built below.
    bool variant = program == "vexdrift2";
    if (!variant && program != "vexdrift")
        throw py::value_error("program must be \"vexdrift\" or \"vexdrift2\", not \"" + program + "\"");
    // A command line starting with anything but a digit names two datasets.
    if (exptno < 0 || exptno > 3) throw py::value_error("exptno must be 0 to 3, not " + std::to_string(exptno));

    // Filled inside the lambda and handed to owned_bytes afterwards, which takes ownership of
    // each. b2 stays null unless the synthesis produced a third movie.
    std::vector<unsigned char>*a = nullptr, *b = nullptr, *b2 = nullptr;
    // Copied out under the lock. Another call may change the globals as soon as the lock is
    // released.
    int frames = 0, rows = 0, columns = 0;
    run_library<std::runtime_error>([&] {
        // The parameters go through the programs' own command line, in text
        // that reads back as exactly these values.
        char speed_text[32];
        // Nine significant digits are enough for any float to read back as the same float. For
        // example, 1.1f is written as "1.10000002".
        snprintf(speed_text, sizeof speed_text, "%.9g", static_cast<double>(speed));
        // words[0] stands where a program's own name would, followed by the six values in the
        // order the programs' command line takes them.
        std::vector<std::string> words = {program,
                                          std::to_string(exptno),
                                          std::to_string(rings),
                                          std::to_string(static2),
                                          speed_text,
                                          std::to_string(offset1_value),
                                          std::to_string(offset2_value)};
        std::vector<char*> argv;
        // Non-const data() exists since C++17. words outlives the call, and argv ends with a null
        // pointer, as main's does.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        read_command_line(static_cast<int>(words.size()), argv.data());

        // The variant sets both the single-precision synthesis and the inverter that makes movie
        // B's inverted copy. The other program sets mixed precision and no inverter.
        synthesis_precision = variant ? precision::single : precision::mixed;
        invert_movie_b = variant ? flip_it : nullptr;
        // Cleared so that synthesis sees no leftover pointers, and so the test for stimulusb2
        // below reflects only this call.
        stimulusa = stimulusb = stimulusb2 = nullptr;
        i1a = i2a = i3a = i4a = nullptr;
        ma = disc = nullptr;
        // As at a program's start: the generator's default sequence.
        srand(1);
        synthesise_movies();

        frames = zdim, rows = ydim, columns = xdim;
        a = gather_movie(stimulusa);
        b = gather_movie(stimulusb);
        if (stimulusb2 != nullptr) b2 = gather_movie(stimulusb2);
        // The intermediate sequences and pictures are freed while xdim and ydim still describe
        // them, and nulled so a later call sees no stale pointers.
        for (sequence<unsigned char>* s : {&i1a, &i2a, &i3a, &i4a}) {
            release(*s);
            *s = nullptr;
        }
        free_picture(ma, xdim, ydim);
        free_picture(disc, xdim, ydim);
        ma = disc = nullptr;
        // Reset so later library work does not carry over the variant's inversion.
        invert_movie_b = nullptr;
    });
    // Matches gather_movie's order: frame outermost, then row, then column.
    std::vector<py::ssize_t> shape = {frames, rows, columns};
    if (b2 == nullptr) return py::make_tuple(owned_bytes(a, shape), owned_bytes(b, shape));
    return py::make_tuple(owned_bytes(a, shape), owned_bytes(b, shape), owned_bytes(b2, shape));
}

const char* read_dataset_doc = R"(A dataset directory (a descriptor and one data file per frame) as a
read-only uint8 array of shape (frames, rows, columns). Float datasets are
turned into bytes with the library's full-range conversion.

The programs' checks apply: every file must be a regular file holding
exactly one frame, no frame file may lie beyond the frames the descriptor
counts, and the movie must stay within 2**28 pixels. A dataset they would
refuse raises DatasetError with their message.)";

py::array_t<unsigned char> read_dataset(const std::filesystem::path& path) {
    movie m;
    // A refusal raises DatasetError here, and the partly built movie is discarded.
    run_library<dataset_error>([&] { m = load_movie(path.c_str()); });
    // The movie's own storage becomes the array's: moved, not copied.
    auto* block = new std::vector<unsigned char>(std::move(m.pixels));
    // The shape comes from the loaded movie's own sizes, frames first.
    return owned_bytes(block, {m.zdim, m.ydim, m.xdim});
}

const char* write_dataset_doc = R"(Writes a uint8 array of shape (frames, rows, columns) as a dataset directory
that the programs read: the descriptor and one data file per frame. The
directory is made when missing (one level). A write that fails raises
DatasetError naming the file.)";

void write_dataset(const std::filesystem::path& path,
                   const py::array_t<unsigned char, py::array::c_style>& movie_array) {
    py::buffer_info info = movie_array.request();
    check_movie_shape(info, "movie");
    // Checked in Python terms before the library is entered. A one-frame or empty movie raises
    // ValueError, not DatasetError.
    if (info.shape[0] < 2 || info.shape[1] < 1 || info.shape[2] < 1)
        throw py::value_error("movie must have at least 2 frames of at least 1 x 1 pixels");
    int z = static_cast<int>(info.shape[0]), y = static_cast<int>(info.shape[1]), x = static_cast<int>(info.shape[2]);
    // The view points straight into the caller's array. Nothing is copied before writing.
    sequence_view<unsigned char> view(static_cast<unsigned char*>(info.ptr), z, y, x);
    run_library<dataset_error>([&] {
        // The frame files go first. If writing them refuses, the thrown refusal never reaches the
        // descriptor write, so a failed write never ends with a descriptor that counts frames
        // which are missing.
        write_sequence(path.c_str(), view.get(), x, y, z, 1);
        write_descriptor(path.c_str(), x, y, z, 1);
    });
}

const char* display_frames_doc = R"(The frames of a movie as the screen shows them: packed as the presentation
packs them, with the black fixation square at the centre, each grey level
through the gamma table, turned so that row 0 is the top of the screen, and
mirrored as --mirror asks.

Parameters
----------
movie : numpy.ndarray
    uint8 array of shape (frames, rows, columns), as synthesize returns.
gamma : str, os.PathLike or float, optional
    What --gamma takes: a table file (256 levels, one per line) or an
    exponent. None shows every level as it is.
mirror : str, optional
    "h" (left-right), "v" (top-bottom), "hv" (both), or None.

Returns
-------
numpy.ndarray
    A new read-only uint8 array of the same shape, one value per movie
    pixel (the window magnifies each to 2 x 2).)";

py::array_t<unsigned char> display_frames(
    const py::array_t<unsigned char, py::array::c_style>& movie_array, const py::object& gamma,
    const py::object& mirror) {
    py::buffer_info info = movie_array.request();
    check_movie_shape(info, "movie");
    int z = static_cast<int>(info.shape[0]), y = static_cast<int>(info.shape[1]), x = static_cast<int>(info.shape[2]);

    bool flip_x = false, flip_y = false;
    if (!mirror.is_none()) {
        // Any object is turned into text first. An empty string is accepted and flips nothing;
        // "hv" sets both flips.
        std::string m = py::str(mirror);
        if (m != "" && m != "h" && m != "v" && m != "hv")
            throw py::value_error("mirror must be \"h\", \"v\" or \"hv\", not \"" + m + "\"");
        flip_x = m.find('h') != std::string::npos;
        flip_y = m.find('v') != std::string::npos;
    }
    gamma_reading table;
    if (!gamma.is_none()) {
        // A file name, or an exponent given as a number.
        bool names_file = py::isinstance<py::str>(gamma) || py::hasattr(gamma, "__fspath__");
        std::string text = py::str(names_file ? py::module_::import("os").attr("fspath")(gamma) : py::str(gamma));
        // The library refusing raises RuntimeError. A reading that returns with ok false raises
        // ValueError carrying its own refusal text.
        run_library<std::runtime_error>([&] { table = read_gamma(text); });
        if (!table.ok) throw py::value_error(table.refusal);
        // Warnings are issued only after run_library returns, with the interpreter's lock held
        // again, as PyErr_WarnEx needs.
        for (const std::string& w : table.warnings) PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1);
    }

    // Decided here: the library runs without the interpreter's lock.
    const gamma_table* levels = gamma.is_none() ? nullptr : &table.table;
    // Allocated before the library runs. It is deleted below on any failure; otherwise owned_bytes
    // takes it.
    auto* block = new std::vector<unsigned char>(static_cast<size_t>(x) * y * z);
    sequence_view<unsigned char> in(static_cast<unsigned char*>(info.ptr), z, y, x);
    try {
        run_library<std::runtime_error>([&] {
            // The display levels are process-wide. The previous table is saved here and put back
            // once every frame has been converted.
            const gamma_table* before = display_levels();
            set_display_levels(levels);
            // One frame of packed words, reused for each frame in turn.
            std::vector<display_word> words(static_cast<size_t>(x) * y);
            display_word* one_frame[1] = {words.data()};
            unsigned char* out = block->data();
            for (int k = 0; k < z; k++) {
                // Frame k alone, as a one-frame sequence, is packed with the levels set above
                // applied.
                charseq_longseq(in.get() + k, one_frame, x, y, 1);
                for (int j = 0; j < y; j++) {
                    // Row 0 is drawn at the bottom of the window.
                    int screen_row = flip_y ? j : y - 1 - j;
                    unsigned char* row = out + (static_cast<size_t>(k) * y + screen_row) * x;
                    const display_word* w = words.data() + static_cast<size_t>(j) * x;
                    for (int i = 0; i < x; i++)
                        row[flip_x ? x - 1 - i : i] = static_cast<unsigned char>(w[i] & 0xff);  // the red byte
                }
            }
            set_display_levels(before);
        });
    } catch (...) {
        delete block;
        throw;
    }
    return owned_bytes(block, {z, y, x});
}

using float_array = py::array_t<float, py::array::c_style | py::array::forcecast>;

// A filter's taps as a float32 vector: one dimension, at least one tap.
std::vector<float> taps_of(const float_array& taps, const char* name) {
    // forcecast has already turned any numeric input into float32. A scalar, a matrix or an empty
    // vector raises ValueError.
    py::buffer_info info = taps.request();
    if (info.ndim != 1 || info.shape[0] < 1)
        throw py::value_error(std::string(name) + " must be a vector of at least one tap");
    const float* t = static_cast<const float*>(info.ptr);
    // The taps are copied into a plain vector so the library works on data that does not depend on
    // the Python object.
    return std::vector<float>(t, t + info.shape[0]);
}

int size_of(py::ssize_t n) {
    // Shapes are never negative. The same bound as check_movie_shape keeps each size within an
    // int.
    if (n > 32767) throw py::value_error("too large: " + std::to_string(n));
    return static_cast<int>(n);
}

const char* filter_2d_doc = R"(The library's separable 2D filter: image (rows, columns) correlated with
yfilter down the columns and then with xfilter along the rows, mirrored once
at the borders; each product in single precision, summed in double, stored in
single. Tap k weighs the sample at offset k - len/2.

All arguments are turned into float32. Returns a new float32 array of the
image's shape. A dimension shorter than len/2 + 1 raises ValueError.)";

py::array_t<float> filter_2d(const float_array& image, const float_array& xfilter, const float_array& yfilter) {
    py::buffer_info info = image.request();
    if (info.ndim != 2) throw py::value_error("image must have 2 dimensions (rows, columns)");
    int y = size_of(info.shape[0]), x = size_of(info.shape[1]);
    std::vector<float> xt = taps_of(xfilter, "xfilter"), yt = taps_of(yfilter, "yfilter");
    // Deleted below on any failure; otherwise it becomes the returned array.
    auto* block = new std::vector<float>(static_cast<size_t>(x) * y);
    try {
        // A refusal becomes std::invalid_argument, which pybind11 raises as ValueError, so a
        // too-short dimension appears as the ValueError the docstring names.
        run_library<std::invalid_argument>([&] {
            // The 2D filter works on single images, so each buffer is viewed as a one-frame
            // sequence and frame 0 is passed. scratch holds the result of the first pass.
            sequence_view<float> in(static_cast<float*>(info.ptr), 1, y, x), out(block->data(), 1, y, x);
            std::vector<float> scratch(static_cast<size_t>(x) * y);
            sequence_view<float> tmp(scratch.data(), 1, y, x);
            apply_separable_2d_filter(in.get()[0], out.get()[0], tmp.get()[0], x, y, xt.data(), yt.data(),
                                      static_cast<int>(xt.size()), static_cast<int>(yt.size()), 1, 1);
        });
    } catch (...) {
        delete block;
        throw;
    }
    return owned_array(block, {y, x}, true);
}

const char* filter_3d_doc = R"(The library's separable 3D filter: movie (frames, rows, columns) correlated
with yfilter down the columns, xfilter along the rows and zfilter across the
frames, mirrored once at the borders, with the 2D filter's arithmetic.

All arguments are turned into float32. Returns a new float32 array of the
movie's shape. A dimension shorter than len/2 + 1 raises ValueError.)";

py::array_t<float> filter_3d(const float_array& movie_array, const float_array& xfilter, const float_array& yfilter,
                             const float_array& zfilter) {
    py::buffer_info info = movie_array.request();
    if (info.ndim != 3) throw py::value_error("movie must have 3 dimensions (frames, rows, columns)");
    int z = size_of(info.shape[0]), y = size_of(info.shape[1]), x = size_of(info.shape[2]);
    std::vector<float> xt = taps_of(xfilter, "xfilter"), yt = taps_of(yfilter, "yfilter"),
                       zt = taps_of(zfilter, "zfilter");
    size_t n = static_cast<size_t>(x) * y * z;
    auto* block = new std::vector<float>(n);
    try {
        run_library<std::invalid_argument>([&] {
            // Two intermediate movies, each as large as the input, exist only while the lock is
            // held, together with the output block.
            std::vector<float> scratch(n), scratch2(n);
            sequence_view<float> in(static_cast<float*>(info.ptr), z, y, x), out(block->data(), z, y, x),
                tmp(scratch.data(), z, y, x), tmp2(scratch2.data(), z, y, x);
            apply_separable_3d_filter(in.get(), out.get(), tmp.get(), tmp2.get(), x, y, z, xt.data(), yt.data(),
                                      zt.data(), static_cast<int>(xt.size()), static_cast<int>(yt.size()),
                                      static_cast<int>(zt.size()), 1, 1, 1);
        });
    } catch (...) {
        delete block;
        throw;
    }
    return owned_array(block, {z, y, x}, true);
}

const char* base_representation_doc = R"(The library's base representation of a float image (rows, columns), at least
20 x 20: the image halved twice, its oriented energies at each of the
library's orientations, each divided by their blurred sum.

Returns a new float32 array (orientations, rows // 4, columns // 4),
orientation 0 first.)";

// The formats tool.h names: a float image in, the bands written as floats.
constexpr int float_image = 0;
constexpr int float_bands = 4;

py::array_t<float> base_representation_of(const float_array& image) {
    py::buffer_info info = image.request();
    if (info.ndim != 2) throw py::value_error("image must have 2 dimensions (rows, columns)");
    int y = size_of(info.shape[0]), x = size_of(info.shape[1]);
    std::vector<float>* block = nullptr;
    int bands = 0, rows = 0, columns = 0;
    try {
        run_library<std::invalid_argument>([&] {
            // One constructor per size, kept for the process: the library
            // makes them to be used over and over, and has no routine to
            // release one.
            static std::vector<std::pair<std::pair<int, int>, base_constructor*>> constructors;
            base_constructor* c = nullptr;
            for (auto& [size, made] : constructors)
                if (size == std::make_pair(x, y)) c = made;
            if (c == nullptr) {
                c = create_base_constructor(x, y);
                constructors.push_back({{x, y}, c});
            }
            rows = c->small_ydim;
            columns = c->small_xdim;
            // The bands are stacked down the output, each small_ydim rows tall. For example, an
            // output_ydim of 64 with small_ydim 16 gives 4 bands.
            bands = c->output_ydim / rows;
            // The sizes are known only once a constructor exists, so the block is made here. block
            // starts null, so the delete in the catch does nothing if the failure came first.
            block = new std::vector<float>(static_cast<size_t>(c->output_xdim) * c->output_ydim);
            sequence_view<float> in(static_cast<float*>(info.ptr), 1, y, x),
                out(block->data(), 1, c->output_ydim, c->output_xdim);
            base_representation(c, in.get()[0], float_image, out.get()[0], float_bands);
        });
    } catch (...) {
        delete block;
        throw;
    }
    return owned_array(block, {bands, rows, columns}, true);
}

// A number of the logs, n/a as None.
py::object number_or_none(double v) { return std::isnan(v) ? py::none() : py::object(py::float_(v)); }

py::dict scores_of(const task_scores& s) {
    py::dict d;
    d["targets"] = s.targets;
    d["hits"] = s.hits;
    // Derived, not stored: for example, 10 targets and 7 hits give 3 misses.
    d["misses"] = s.targets - s.hits;
    d["false_alarms"] = s.false_alarms;
    d["hit_rate"] = number_or_none(hit_rate(s));
    d["median_response_time"] = number_or_none(median_response_time(s));
    py::list seconds;
    // Stored in nanoseconds, given in seconds: 523000000 becomes 0.523.
    for (long long ns : s.response_times) seconds.append(static_cast<double>(ns) / 1e9);
    d["response_times"] = seconds;
    return d;
}

// The frame log and the events file of a run, given as their text, read by
// the inspector's readers, with the trigger audit of the run log (stated
// repetition time and volumes as the run was given them; 0: none) and the
// fixation task's scores.
py::dict read_run_texts(const std::string& frames_text, const std::string& events_text, double stated_tr,
                        int volumes) {
    frame_log log;
    std::vector<block_event> events;
    std::string error;
    // Parsing reports failure through its return value and error text. The prefix says which of
    // the two texts was refused.
    if (!parse_frame_log(frames_text, &log, &error)) throw py::value_error("frames: " + error);
    if (!parse_events(events_text, &events, &error)) throw py::value_error("events: " + error);

    py::list swaps, event_rows;
    std::vector<double> pulses;
    for (const frame_row& r : log.rows) {
        // Rows that are not swaps are scanner pulses. Only their onsets are kept, and they feed
        // both the audit and the triggers list.
        if (!r.swap) {
            pulses.push_back(r.onset);
            continue;
        }
        py::dict row;
        row["onset"] = number_or_none(r.onset);
        // A movie letter of 0 means no movie. A negative frame or missed value means unknown, and
        // each becomes None; otherwise missed becomes a bool.
        row["movie"] = r.movie ? py::object(py::str(std::string(1, r.movie))) : py::object(py::none());
        row["frame"] = r.frame < 0 ? py::object(py::none()) : py::object(py::int_(r.frame));
        row["interval"] = number_or_none(r.interval);
        row["missed"] = r.missed < 0 ? py::object(py::none()) : py::object(py::bool_(r.missed != 0));
        swaps.append(row);
    }
    for (const block_event& e : events) {
        py::dict row;
        row["onset"] = number_or_none(e.onset);
        row["duration"] = number_or_none(e.duration);
        row["trial_type"] = e.type;
        // The literal text "n/a" becomes None; any other value stays a string.
        row["value"] = e.value == "n/a" ? py::object(py::none()) : py::object(py::str(e.value));
        row["response_time"] = number_or_none(e.response_time);
        event_rows.append(row);
    }

    // The run log's own audit, from the same pulses and settings.
    trigger_audit a = audit_triggers(pulses, stated_tr, volumes);
    int blocks_past_scan = 0;
    // Sums past_scan over every block the frame log and events show, each judged at its end time.
    for (const shown_block& b : shown_blocks(log, events)) blocks_past_scan += past_scan(a, b.end);
    py::list faults;
    for (const trigger_fault& f : a.faults) {
        py::dict fault;
        fault["at"] = f.at;
        fault["interval"] = f.interval;
        fault["missing"] = f.missing;
        faults.append(fault);
    }
    py::dict audit;
    audit["pulses"] = a.pulses;
    audit["median_interval"] = a.median_interval;
    audit["tr"] = a.tr;
    audit["faults"] = faults;
    audit["volumes"] = a.volumes;
    audit["scan_end"] = a.scan_end;
    audit["expected_scan_end"] = a.expected_scan_end;
    audit["blocks_past_scan"] = blocks_past_scan;

    task_summary task = summarise_task(events);
    py::object scores = py::none();
    // Scores appear only when the run had the fixation task. Index 0 belongs to movie A and index
    // 1 to movie B.
    if (task.present) {
        py::dict by_movie;
        by_movie["A"] = scores_of(task.scores[0]);
        by_movie["B"] = scores_of(task.scores[1]);
        scores = by_movie;
    }

    py::dict run;
    run["events"] = event_rows;
    run["swaps"] = swaps;
    // The pulse onsets become a Python list of floats through pybind11's stl conversions.
    run["triggers"] = pulses;
    run["frames_cut_short"] = log.cut_short;
    run["audit"] = audit;
    run["scores"] = scores;
    return run;
}

}  // namespace

PYBIND11_MODULE(_vexdrift, m) {
    m.doc() = "vexdrift's stimuli, datasets and run logs, computed by the programs' own code.";
    m.attr("__version__") = VEXDRIFT_VERSION;
    // Inside the interpreter the library must never end the process.
    tool_internal::end_after_failure = throw_refused;
    // Maps dataset_error to a Python class DatasetError in this module. The other C++ exceptions
    // go through pybind11's standard translation: runtime_error raises RuntimeError and
    // invalid_argument raises ValueError.
    py::register_exception<dataset_error>(m, "DatasetError");

    using namespace pybind11::literals;
    m.def("synthesize", &synthesize, synthesize_doc, "exptno"_a = 0, "rings"_a = 6, "static2"_a = 0, "speed"_a = 1.0f,
          "offset1"_a = 0, "offset2"_a = 0, "program"_a = "vexdrift");
    m.def("read_dataset", &read_dataset, read_dataset_doc, "path"_a);
    m.def("write_dataset", &write_dataset, write_dataset_doc, "path"_a, "movie"_a);
    m.def("display_frames", &display_frames, display_frames_doc, "movie"_a, "gamma"_a = py::none(),
          "mirror"_a = py::none());
    m.def("filter_2d", &filter_2d, filter_2d_doc, "image"_a, "xfilter"_a, "yfilter"_a);
    m.def("filter_3d", &filter_3d, filter_3d_doc, "movie"_a, "xfilter"_a, "yfilter"_a, "zfilter"_a);
    m.def("_read_run_texts", &read_run_texts, "frames_text"_a, "events_text"_a, "stated_tr"_a = 0.0,
          "volumes"_a = 0);
    // Bound directly, with no docstring and without run_library.
    m.def("_events_file_places", &events_file_places, "frames_path"_a);
    m.def("base_representation", &base_representation_of, base_representation_doc, "image"_a);
}
