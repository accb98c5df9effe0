// One frame step of the presentation (clear, frame counter, block clock,
// zoomed write of a 250 x 250 frame, swap), without the tick sleep; also
// with the picture mirrored and with a gamma table, which must cost the
// step next to nothing, and with the fixation task. Built
// twice: bench_present on the headless backend, bench_present_window on the
// SDL window, which also plays 30 s with the sleep, idle and beside two busy
// processes, and reports how evenly the swaps come and the refreshes missed.
// Without a display it starts its own Xvfb. CPU time is the
// whole process's: a software OpenGL does its drawing on helper threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config.h"
#include "gl.h"
#include "raster.h"
#include "run/task/fixation_task.h"
#include "run/present/present.h"
#include "run/present/status_line.h"
#include "stimulus/display.h"
#include "xvfb.h"

namespace {

void make_movies() {
    xdim = 250;
    ydim = 250;
    zdim = 32;
    lstimulusa = new display_word*[zdim];
    lstimulusb = new display_word*[zdim];
    for (int k = 0; k < zdim; k++) {
        lstimulusa[k] = new display_word[250 * 250];
        lstimulusb[k] = new display_word[250 * 250];
        for (int p = 0; p < 250 * 250; p++) {
            lstimulusa[k][p] = static_cast<display_word>((p * 7 + k) % 256) * 65793;
            lstimulusb[k][p] = static_cast<display_word>((p * 13 + k) % 256) * 65793;
        }
    }
}

void BM_frame_step(benchmark::State& state) {
    count = 0;
    running = 1;
    restart_block_clock();
    for (auto _ : state) draw_picture();
}
BENCHMARK(BM_frame_step)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Mirrored left-right and top-bottom (--mirror hv): the flip is part of the
// copy that shows the picture.
void BM_frame_step_mirror(benchmark::State& state) {
    mirror(1, 1);
    BM_frame_step(state);
    mirror(0, 0);
}
BENCHMARK(BM_frame_step_mirror)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Through a gamma table (--gamma 2.2): the frames were packed through it,
// so a step only looks up the level of black.
void BM_frame_step_gamma(benchmark::State& state) {
    static gamma_reading table = read_gamma("2.2");
    set_display_levels(&table.table);
    BM_frame_step(state);
    set_display_levels(nullptr);
}
BENCHMARK(BM_frame_step_gamma)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Scaled at the copy to the screen (--aperture-deg): factor in hundredths,
// nearest-neighbour (0) or linear (1). On the window backend each swap
// makes the scaled rows; the headless one makes them only when a test
// reads a pixel, so BM_shown_copy below gives that work on its own.
void BM_frame_step_scaled(benchmark::State& state) {
    picture_scale(static_cast<double>(state.range(0)) / 100, static_cast<int>(state.range(1)));
    BM_frame_step(state);
    picture_scale(1, 0);
}
BENCHMARK(BM_frame_step_scaled)
    ->ArgNames({"factor%", "linear"})
    ->Args({200, 0})
    ->Args({150, 0})
    ->Args({150, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// The scaled, mirrored rows of one swap made into memory: the copy's own
// cost, beside the plain picture's rows (factor 100).
void BM_shown_copy(benchmark::State& state) {
    picture_scale(static_cast<double>(state.range(0)) / 100, static_cast<int>(state.range(1)));
    shown_picture s = raster_shown();
    std::vector<std::uint32_t> image(static_cast<size_t>(s.width) * s.height);
    for (auto _ : state) {
        for (int y = 0; y < s.height; y++) raster_shown_row(y, image.data() + static_cast<size_t>(y) * s.width);
        benchmark::DoNotOptimize(image.data());
    }
    picture_scale(1, 0);
}
BENCHMARK(BM_shown_copy)
    ->ArgNames({"factor%", "linear"})
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({150, 0})
    ->Args({150, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// With the photodiode patch (--photodiode-patch tl): the square drawn over
// the picture at each swap.
void BM_frame_step_patch(benchmark::State& state) {
    corner_patch(patch_top_left, 40);
    light_patch(255);
    BM_frame_step(state);
    corner_patch(patch_top_left, 0);
}
BENCHMARK(BM_frame_step_patch)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// With the operator's status line on (standard error a terminal): the
// loop's step adds a read of the clock and a comparison; the line itself is
// written at most four times a second (below). Here it goes to /dev/null.
void BM_frame_step_status_line(benchmark::State& state) {
    static int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    begin_status_line_on(null_fd, 200);
    count = 0;
    running = 1;
    restart_block_clock();
    for (auto _ : state) {
        draw_picture();
        status_step();
    }
    state.counters["writes"] = static_cast<double>(status_line_writes());
    clear_status_line();
    begin_status_line_on(-1, 0);
}
BENCHMARK(BM_frame_step_status_line)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// One update of the line that changed: its text made and written.
void BM_status_line_update(benchmark::State& state) {
    static int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    begin_status_line_on(null_fd, 200);
    status_figures f;
    f.pulses = f.responses_on = f.task_on = true;
    f.measured_tr = 2.0;
    f.missed_refreshes = 0;
    long long now = 0;
    for (auto _ : state) {
        f.seconds++;
        update_status_line(now, f);
        now += 250000000;
    }
    begin_status_line_on(-1, 0);
}
BENCHMARK(BM_status_line_update)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// With the fixation task (--fixation-task): each step decides whether a
// target is on. The clock stands still between the steps here, so no
// target comes: this is the task's cost on every swap.
void BM_frame_step_fixation_task(benchmark::State& state) {
    begin_fixation_task(1, task_interval{});
    BM_frame_step(state);
    stop_fixation_task();
}
BENCHMARK(BM_frame_step_fixation_task)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// What a swap with a target on adds to that: the red fixation polygon drawn
// over the frame.
void BM_fixation_target(benchmark::State& state) {
    for (auto _ : state) draw_target();
}
BENCHMARK(BM_fixation_target)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

#ifdef BENCH_WINDOW
double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Plays with the tick sleep for that long and returns the intervals between
// successive swaps, in milliseconds.
std::vector<double> swap_intervals(double seconds) {
    count = 1;
    running = 1;
    restart_block_clock();
    std::vector<double> gaps;
    gaps.reserve(static_cast<size_t>(seconds * 100));
    draw_picture();
    double last = now(), end = last + seconds;
    while (last < end) {
        draw_picture();
        double t = now();
        gaps.push_back((t - last) * 1e3);
        last = t;
    }
    return gaps;
}

// Processes that only spin, as other work on the machine would; killed by
// the object's end.
struct busy_processes {
    std::vector<pid_t> pids;
    explicit busy_processes(int n) {
        for (int i = 0; i < n; i++) {
            pid_t pid = fork();
            if (pid == 0) {
                // Gone with the benchmark, however it ends; at the priority
                // other work has, not the one the window took.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                setpriority(PRIO_PROCESS, 0, 0);
                for (volatile unsigned long spin = 0;; spin++) {}
            }
            if (pid < 0) {
                printf("bench_present_window: cannot start a busy process\n");
                exit(1);
            }
            pids.push_back(pid);
        }
    }
    ~busy_processes() {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// 30 s of the movie in the window, with that many busy processes beside it:
// the spread of the swap intervals, and the refreshes missed (an interval
// above 1.5 times the median).
void BM_refresh(benchmark::State& state) {
    busy_processes busy(static_cast<int>(state.range(0)));
    std::vector<double> gaps;
    for (auto _ : state) gaps = swap_intervals(30.0);
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2];
    state.counters["swaps"] = static_cast<double>(gaps.size());
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = sorted[sorted.size() * 99 / 100];
    state.counters["max_ms"] = sorted.back();
    state.counters["missed"] =
        static_cast<double>(std::count_if(gaps.begin(), gaps.end(), [&](double g) { return g > 1.5 * median; }));
}
BENCHMARK(BM_refresh)->ArgName("busy")->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef BENCH_WINDOW
    pid_t xvfb = getenv("DISPLAY") ? 0 : start_xvfb("bench_present_window");
#endif
    make_movies();
    open_presentation();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef BENCH_WINDOW
    stop_xvfb(xvfb);
#endif
    return 0;
}
