// Cold and warm start of vexdrift, next to the work they cannot avoid, and
// the start of vexdrift2, which synthesises every time.
//
// Cold start: synthesise, store and pack the movies of a parameter
// combination seen for the first time (experiments 0 and 3). Its floor is
// one sine and one cosine per pixel and frame of the two rotated surfaces
// (64 x 62,500 calls) plus writing the 4 MB of the two datasets.
// Warm start: load both datasets and pack them; its floor is reading those
// 4 MB back, and beyond it the 16 MB of display frames have to be cleared by
// the system and written.
// What the cache's safety adds: on a cold start, bringing each new file to
// disk (the cold start without it beside); on a warm start, the lock, the
// search for leftovers and the two parameter records (warm_cache_checks).
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cache/cache.h"
#include "cache/cache_store.h"
#include "datafile.h"
#include "quiet_stdout.h"
#include "run/start/start.h"
#include "stimulus/stimulus.h"
#include "vexdrift2.h"

namespace {

constexpr int side = 250, frames = 32, surfaces = 2;
constexpr size_t frame_bytes = static_cast<size_t>(side) * side;

// A scratch directory for the cache, made current while it lives.
struct bench_directory {
    std::string path, previous;
    bench_directory() {
        char pattern[] = "/tmp/vexdrift-bench-XXXXXX";
        previous = std::filesystem::current_path();
        if (!mkdtemp(pattern) || chdir(pattern) != 0) abort();
        path = pattern;
    }
    ~bench_directory() {
        if (chdir(previous.c_str()) != 0) abort();
        std::filesystem::remove_all(path);
    }
};

void set_command_line(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"vexdrift"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    read_command_line(static_cast<int>(argv.size()), argv.data());
}

// The program keeps what it makes until it exits; a benchmark that starts
// many times releases the movies and frames between starts.
void release_movies() {
    for (sequence<unsigned char>* movie : {&stimulusa, &stimulusb, &stimulusb2, &i1a, &i2a, &i3a, &i4a})
        if (*movie) {
            free_sequence(*movie, xdim, ydim, zdim);
            *movie = nullptr;
        }
    for (frame_table* table : {&lstimulusa, &lstimulusb}) {
        if (*table) free_frame_table(*table, zdim);
        *table = nullptr;
    }
    // vexdrift2's inverted movie has its frames in movie B's block.
    free(lstimulusb2);
    lstimulusb2 = nullptr;
    for (picture<float>* p : {&ma, &disc})
        if (*p) {
            free_picture(*p, xdim, ydim);
            *p = nullptr;
        }
}

void remove_cache() {
    std::filesystem::remove_all(stra);
    std::filesystem::remove_all(strb);
}

// One start per iteration: a cold one finds no cache and makes it, a warm
// one loads the cache that the start before it left.
void start(benchmark::State& state, std::vector<std::string> args, bool cold) {
    bench_directory dir;
    set_command_line(args);
    quiet_stdout quiet;
    if (!cold) {
        prepare_stimuli(movie_source::parameters);  // fills the cache, untimed
        release_movies();
    }
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            remove_cache();
            state.ResumeTiming();
        }
        prepare_stimuli(movie_source::parameters);
        state.PauseTiming();
        release_movies();
        state.ResumeTiming();
    }
}

// Makes the cache of experiment 0 in the current directory, untimed.
void fill_cache() {
    set_command_line({"0"});
    quiet_stdout quiet;
    prepare_stimuli(movie_source::parameters);
    release_movies();
}

// A cold start that does not wait for its files to reach the disk: what
// the durability of a new entry costs is the difference to a cold start.
void start_without_sync(benchmark::State& state, std::vector<std::string> args) {
    sync_routine saved = cache_sync;
    cache_sync = [](int) { return 0; };
    start(state, args, true);
    cache_sync = saved;
}

// The steps a warm start takes beyond loading, as prepare_stimuli takes
// them: lock, leftovers, the two records read and compared.
void warm_cache_checks(benchmark::State& state) {
    bench_directory dir;
    fill_cache();
    for (auto _ : state) {
        cache_lock lock(stra);
        remove_leftovers();
        remove_old_partial(stra);
        remove_old_partial(strb);
        std::string expected = parameter_record();
        for (const char* name : {stra, strb}) {
            std::string path = std::string(name) + "/" + record_file, text;
            const char* why = nullptr;
            struct stat status;
            if (lstat(path.c_str(), &status) != 0) abort();
            if (!tool_internal::read_text_file(path.c_str(), 4096, &text, &why) || text != expected) abort();
        }
    }
}

// A start of vexdrift2 up to the window: synthesis in single precision (with
// the inverted movie in the contrast experiment) and three movies packed,
// nothing stored.
void start_vexdrift2_bench(benchmark::State& state, std::vector<std::string> args) {
    args.insert(args.begin(), "vexdrift2");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    quiet_stdout quiet;
    for (auto _ : state) {
        start_vexdrift2(static_cast<int>(argv.size()), argv.data());
        state.PauseTiming();
        release_movies();
        state.ResumeTiming();
    }
    synthesis_precision = precision::mixed;
    invert_movie_b = nullptr;
}

// The floor of a cold start: the trigonometry of 64 rotated frames and the
// writing of two datasets of 32 frames.
void floor_cold(benchmark::State& state) {
    bench_directory dir;
    std::vector<char> bytes(frame_bytes, 'v');
    for (auto _ : state) {
        double sum = 0.0;
        // Angles over one turn, as the pixels about the centre have them.
        for (int i = 0; i < surfaces * frames * side * side; i++) {
            double angle = (i % 62832) * 1.0e-4 - 3.1416;
            sum += std::sin(angle) + std::cos(angle);
        }
        benchmark::DoNotOptimize(sum);
        for (int f = 0; f < surfaces * frames; f++) {
            FILE* file = fopen(("floor" + std::to_string(f)).c_str(), "wb");
            if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0) abort();
        }
    }
}

// The floor of a warm start: reading the two datasets back.
void floor_warm(benchmark::State& state) {
    bench_directory dir;
    fill_cache();
    std::vector<char> bytes(frame_bytes);
    for (auto _ : state)
        for (const char* name : {stra, strb})
            for (int f = 0; f < frames; f++) {
                FILE* file = fopen((std::string(name) + "/data" + std::to_string(f)).c_str(), "rb");
                if (!file || fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) abort();
                fclose(file);
                benchmark::DoNotOptimize(bytes.data());
            }
}

// What a warm start cannot avoid beyond the reading: the display frames of
// both movies are 16 MB of fresh memory that the system clears and the
// packing then writes.
void floor_warm_with_frames(benchmark::State& state) {
    for (auto _ : state)
        for (int movie = 0; movie < 2; movie++) {
            frame_table table = allocate_frame_table(side, side, frames);
            memset(table[0], 0x40, sizeof(display_word) * frame_bytes * frames);
            benchmark::DoNotOptimize(table[0]);
            free_frame_table(table, frames);
        }
}

}  // namespace

BENCHMARK_CAPTURE(start, cold_experiment_0, std::vector<std::string>{"0"}, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(start_without_sync, cold_experiment_0_without_sync, std::vector<std::string>{"0"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(floor_cold)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(start, cold_experiment_3, std::vector<std::string>{"3", "6", "0", "1", "40", "30"}, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(start, warm_experiment_0, std::vector<std::string>{"0"}, false)->Unit(benchmark::kMillisecond);
BENCHMARK(warm_cache_checks)->Unit(benchmark::kMicrosecond);
BENCHMARK(floor_warm)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_warm_with_frames)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(start_vexdrift2_bench, vexdrift2_experiment_0, std::vector<std::string>{"0"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(start_vexdrift2_bench, vexdrift2_experiment_3, std::vector<std::string>{"3", "6", "0", "1", "40", "30"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
