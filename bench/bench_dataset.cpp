// Storing and loading a stimulus-cache movie (250 x 250 x 32) as a dataset
// directory, bytes as the cache stores them and floats for comparison.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "quiet_stdout.h"
#include "tool.h"

namespace {

// A movie holds 250 x 250 x 32 = 2,000,000 pixels: 2,000,000 bytes stored as bytes, four times
// that as 4-byte floats.
constexpr int xdim = 250, ydim = 250, zdim = 32;

// A fresh directory for one benchmark, removed with its files afterwards.
class scratch {
public:
    scratch() {
        // mkdtemp fills in the trailing XXXXXX in place, so the name must be a writable array.
        char name[] = "/tmp/vexdrift-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) abort();
        parent_ = name;
        // The destructor removes the made directory, and with it everything written below it.
        dir = parent_ + "/movie";
    }
    ~scratch() { std::filesystem::remove_all(parent_); }
    std::string dir;

private:
    std::string parent_;
};

template <class T>
sequence<T> patterned_movie(int bytes_per_pixel) {
    sequence<T> s = allocate_sequence(xdim, ydim, zdim, bytes_per_pixel);
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) s[z][y][x] = static_cast<T>((x * 7 + y * 3 + z) % 251);
    return s;
}

template <class T>
void store_movie(benchmark::State& state) {
    const int bpp = sizeof(T);
    scratch place;
    const char* dir = place.dir.c_str();
    sequence<T> movie = patterned_movie<T>(bpp);
    {
        quiet_stdout quiet;
        for (auto _ : state) {
            write_descriptor(dir, xdim, ydim, zdim, bpp);
            write_sequence(dir, movie, xdim, ydim, zdim, bpp);
        }
    }
    // Converting xdim to int64_t first keeps the product from overflowing int once it is
    // multiplied by the iteration count.
    state.SetBytesProcessed(state.iterations() * int64_t{xdim} * ydim * zdim * bpp);
    free_sequence(movie, xdim, ydim, zdim);
}

template <class T>
void load_movie(benchmark::State& state) {
    const int bpp = sizeof(T);
    scratch place;
    const char* dir = place.dir.c_str();
    sequence<T> movie = patterned_movie<T>(bpp);
    sequence<T> loaded = allocate_sequence(xdim, ydim, zdim, bpp);
    {
        quiet_stdout quiet;
        // The dataset is written once, before the loop, so each timed iteration only reads.
        write_descriptor(dir, xdim, ydim, zdim, bpp);
        write_sequence(dir, movie, xdim, ydim, zdim, bpp);
        for (auto _ : state) {
            int x = 0, y = 0, z = 0, b = 0;
            // Each iteration also reads the dimensions back from the descriptor, so that read
            // counts toward the measured load.
            read_descriptor(dir, &x, &y, &z, &b);
            read_sequence(dir, loaded, x, y, z, b);
            // The last pixel is indexed with the dimensions read back, and DoNotOptimize keeps the
            // load from being discarded.
            benchmark::DoNotOptimize(loaded[z - 1][y - 1][x - 1]);
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t{xdim} * ydim * zdim * bpp);
    free_sequence(movie, xdim, ydim, zdim);
    free_sequence(loaded, xdim, ydim, zdim);
}

BENCHMARK(store_movie<unsigned char>)->Unit(benchmark::kMillisecond);
BENCHMARK(load_movie<unsigned char>)->Unit(benchmark::kMillisecond);
BENCHMARK(store_movie<float>)->Unit(benchmark::kMillisecond);
BENCHMARK(load_movie<float>)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
