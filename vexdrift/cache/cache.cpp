// The stimulus cache: two dataset directories in the current directory,
// named after the parameters. Both present and made with these exact
// parameters: load them; otherwise synthesise and store both. Then both
// movies are packed into display frames.
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cache/cache.h"
#include "cache/cache_store.h"
#include "datafile.h"
#include "internal.h"
#include "stimulus/stimulus.h"

using tool_internal::compose_path;
using tool_internal::fail;
using tool_internal::max_path;

namespace {

// Largest movie shown, in pixels: 32 times the synthesised 250 x 250 x 32,
// so that a corrupted descriptor is refused before anything is allocated.
constexpr long long max_movie_pixels = 1LL << 26;

constexpr const char* not_a_directory = "%s is not a dataset directory\n";
// Longest parameter record read: far more than the few lines written.
constexpr size_t max_record_bytes = 4096;

// Why an entry cannot be shown: the message as printed when a named dataset
// is refused, and the system's reason where there is one.
struct entry_fault {
    std::string message;
    std::string reason;
    explicit operator bool() const { return !message.empty(); }
    // One line for standard error: the message and the reason.
    std::string line() const {
        std::string text = message.substr(0, message.find_last_not_of('\n') + 1);
        return reason.empty() ? text : text + " (" + reason + ")";
    }
};

entry_fault fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
entry_fault fault(const char* format, ...) {
    char text[3 * max_path];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return entry_fault{text, ""};
}

entry_fault fault_with_reason(const char* format, const char* path, const char* why) {
    entry_fault f = fault(format, path);
    f.reason = std::string(path) + ": " + why;
    return f;
}

bool exists(const char* name) {
    struct stat status;
    return stat(name, &status) == 0;
}

entry_fault directory_fault(const char* name) {
    struct stat status;
    if (stat(name, &status) != 0 || !S_ISDIR(status.st_mode)) return fault(not_a_directory, name);
    return {};
}

// Opening a pipe or a device named like a cache file could block or never
// end; a missing file is left to the reader, which names it.
entry_fault irregular_fault(const char* path) {
    struct stat status;
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) return fault("%s is not a regular file\n", path);
    return {};
}

// The presentation needs a movie of at least two frames of at least one pixel.
entry_fault size_fault(const char* name) {
    // In double: the product of three large ints would overflow any integer.
    double pixels = static_cast<double>(xdim) * ydim * zdim;
    if (xdim < 1 || ydim < 1 || zdim < 2 || pixels > static_cast<double>(max_movie_pixels))
        return fault("Dataset %s cannot be shown: %dx%d %d frames\n", name, xdim, ydim, zdim);
    return {};
}

// The sizes of a dataset from its own descriptor: one without a dimensions
// line must not take the other movie's.
entry_fault descriptor_fault(const char* name) {
    char path[max_path + 1];
    compose_path(path, "%s/descriptor", name);
    if (entry_fault f = irregular_fault(path)) return f;
    xdim = 0;
    ydim = 0;
    const char* why = nullptr;
    if (!tool_internal::try_read_descriptor(name, &xdim, &ydim, &zdim, &bytes_pixel, &why))
        return fault_with_reason("Cannot open descriptor input file %s\n", path, why);
    return size_fault(name);
}

// Every frame file the descriptor calls for, before anything is allocated: a
// regular file of exactly one frame. A frame file beyond the last means the
// descriptor and the data do not belong together. Either way the movie on
// screen would not be the one stored.
entry_fault frames_fault(const char* name) {
    long long frame_bytes = static_cast<long long>(xdim) * ydim;
    for (int z = 0; z < zdim; z++) {
        char path[max_path + 1];
        tool_internal::frame_path(path, name, z);
        struct stat status;
        if (stat(path, &status) != 0) return fault_with_reason(tool_internal::access_failure, path, strerror(errno));
        if (!S_ISREG(status.st_mode)) return fault("%s is not a regular file\n", path);
        if (static_cast<long long>(status.st_size) != frame_bytes)
            return fault("Data file %s holds %lld bytes, not the %lld of one %dx%d frame\n", path,
                         static_cast<long long>(status.st_size), frame_bytes, xdim, ydim);
    }
    std::string stray;
    if (!tool_internal::find_stray_frame_file(name, zdim, &stray))
        return fault_with_reason("Cannot list dataset %s\n", name, strerror(errno));
    if (stray.empty()) return {};
    char path[max_path + 1];
    compose_path(path, "%s/%s", name, stray.c_str());
    return fault("Dataset %s holds %s, which is not one of its %d frames\n", name, path, zdim);
}

// Checks both entries before anything is allocated, leaving their common
// size in xdim, ydim and zdim; on a fault *faulty names the entry to blame.
entry_fault pair_fault(const char** faulty) {
    for (const char* name : {stra, strb}) {
        *faulty = name;
        if (entry_fault f = directory_fault(name)) return f;
    }
    *faulty = stra;
    if (entry_fault f = descriptor_fault(stra)) return f;
    int xdim_a = xdim, ydim_a = ydim, zdim_a = zdim;
    *faulty = strb;
    if (entry_fault f = descriptor_fault(strb)) return f;
    if (xdim != xdim_a || ydim != ydim_a || zdim != zdim_a)
        return fault("Datasets %s (%dx%d %d frames) and %s (%dx%d %d frames) differ in size\n", stra, xdim_a, ydim_a,
                     zdim_a, strb, xdim, ydim, zdim);
    for (const char* name : {stra, strb}) {
        *faulty = name;
        if (entry_fault f = frames_fault(name)) return f;
    }
    return {};
}

// The dataset being read, for the advice given when reading it fails.
const char* being_read = nullptr;
tool_internal::failure_end end_before_reading = nullptr;

// How to mend a named dataset that cannot be shown, on standard error.
void advise(const char* name) {
    fprintf(stderr, "Dataset %s cannot be shown; replace it with a complete dataset, or remove it and start with "
                    "stimulus parameters to make the cache entry again\n", name);
}

void advise_and_end(int status) {
    if (being_read != nullptr) advise(being_read);
    end_before_reading(status);
}

// Both are read as byte movies, whatever their descriptors record.
void read_movies() {
    stimulusa = allocate_sequence(xdim, ydim, zdim, 1);
    stimulusb = allocate_sequence(xdim, ydim, zdim, 1);
    // A file that fails now (unreadable, changed since it was checked) ends
    // the process in the reader; the advice comes with it.
    // Put back however the reading ends (the fuzz targets throw).
    struct advice {
        advice() {
            end_before_reading = tool_internal::end_after_failure;
            tool_internal::end_after_failure = advise_and_end;
        }
        ~advice() {
            tool_internal::end_after_failure = end_before_reading;
            being_read = nullptr;
        }
    } during_reading;
    being_read = stra;
    read_sequence(stra, stimulusa, xdim, ydim, zdim, 1);
    being_read = strb;
    read_sequence(strb, stimulusb, xdim, ydim, zdim, 1);
}

// What an entry's parameter record says about it.
enum class record_state { absent, same, differs, damaged };

// Compares the record of entry name with this start's parameters; *why
// says how it differs or why it cannot be read.
record_state check_record(const char* name, const std::string& expected, std::string* why) {
    char path[max_path + 1];
    compose_path(path, "%s/%s", name, record_file);
    struct stat status;
    // Entries written before records were kept, and names that are no
    // directory (the loader refuses those), have none.
    if (lstat(path, &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) return record_state::absent;
    std::string text;
    const char* reason = nullptr;
    if (!tool_internal::read_text_file(path, max_record_bytes, &text, &reason)) {
        *why = std::string(path) + ": " + reason;
        return record_state::damaged;
    }
    if (text == expected) return record_state::same;
    // The first line that differs, as "SPEED 1 there, SPEED 1.00400007 here".
    size_t at = 0;
    while (at < text.size() && at < expected.size() && text[at] == expected[at]) at++;
    size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
    start = start == std::string::npos || at == 0 ? 0 : start + 1;
    std::string stored = text.substr(start, text.find('\n', start) - start);
    std::string ours = expected.substr(start, expected.find('\n', start) - start);
    *why = "made with " + stored + ", not " + ours;
    return record_state::differs;
}

// Set when the entries under this start's names were made with other
// parameters: they are neither shown nor replaced.
bool entries_foreign = false;

movie_use this_use = movie_use::show;
std::string shortfall;

// The parameter road: under the lock for these names, load the entries
// when they are complete and were made with these parameters; otherwise
// synthesise (which stores, unless the entries belong to other parameters).
// False when no movies were made: they could not have been stored.
bool prepare_from_parameters() {
    cache_lock lock(stra);
    remove_leftovers();
    remove_old_partial(stra);
    remove_old_partial(strb);
    const std::string record = parameter_record();
    bool present = true;
    for (const char* name : {stra, strb}) {
        if (!exists(name)) {
            present = false;
            continue;
        }
        std::string why;
        record_state state = check_record(name, record, &why);
        if (state == record_state::differs) {
            shortfall = std::string(name) + ": " + why;
            entries_foreign = true;
            if (this_use == movie_use::store) return false;
            tool_internal::before_diagnostic();
            fprintf(stderr, "%s; showing movies made now and leaving the stored ones as they are\n",
                    shortfall.c_str());
            break;
        } else if (state == record_state::damaged) {
            move_aside(name, why);
            present = false;
        }
    }
    if (present && !entries_foreign) {
        const char* faulty = nullptr;
        if (entry_fault f = pair_fault(&faulty)) {
            move_aside(faulty, f.line());
        } else {
            read_movies();
            stimuli_origin = movie_origin::loaded;
            return true;
        }
    }
    stimuli_origin = movie_origin::synthesised;
    make_stuff();
    return true;
}

}  // namespace

void load_stimuli() {
    const char* faulty = nullptr;
    if (entry_fault f = pair_fault(&faulty)) {
        if (!f.reason.empty()) fprintf(stderr, "%s\n", f.reason.c_str());
        advise(faulty);
        fail(1, "%s", f.message.c_str());
    }
    read_movies();
}

void store_movies() {
    printf("Generating stimulus [4]\n");
    store_cache_entry(stra, stimulusa);
    store_cache_entry(strb, stimulusb);
}

void make_stuff() {
    synthesise_movies();
    store_movies();
}

void store_cache_entry(const char* name, sequence<unsigned char> movie) {
    // Said once: when one entry cannot be stored the other is not tried.
    if (entries_foreign || cache_store_failed) return;
    std::string why;
    if (!replace_entry(name, movie, &why)) {
        shortfall = std::string("Couldn't store ") + name + " (" + why + ")";
        cache_store_failed = true;
        if (this_use == movie_use::store) return;
        tool_internal::before_diagnostic();
        fprintf(stderr, "%s; showing the movies made now, a later start makes them again\n", shortfall.c_str());
    }
}

const std::string& cache_shortfall() { return shortfall; }

void prepare_stimuli(movie_source source, movie_use use) {
    this_use = use;
    if (source == movie_source::parameters) {
        if (!prepare_from_parameters()) return;
    } else {
        if (!exists(stra) || !exists(strb)) fail(1, "Dataset %s does not exist\n", exists(stra) ? strb : stra);
        load_stimuli();
        stimuli_origin = movie_origin::loaded;
    }
    pack_movies();
}
