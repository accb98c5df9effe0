// The scanner room's inputs with the real window: the processor the
// trigger wait uses with no input device (the wait as it always was) and
// with two open, and the latency from a button press written into a device
// (a FIFO of evdev records, stamped as the kernel would) to its row in the
// frame log while the movie plays. Each run of the presentation is a child
// process; without a display the benchmark starts its own Xvfb.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "evdev_records.h"
#include "run/inputs/input_sources.h"
#include "run/start/start_options.h"
#include "run/present/present.h"
#include "run/record/run_log.h"
#include "xvfb.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void pause_for(double seconds) {
    timespec t{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    while (nanosleep(&t, &t) != 0) {}
}

frame_table grey_movie(int level) {
    frame_table table = new display_word*[32];
    for (int k = 0; k < 32; k++) {
        table[k] = new display_word[250 * 250];
        std::fill(table[k], table[k] + 250 * 250, static_cast<display_word>(level + k) * 65793);
    }
    return table;
}

// vexdrift 0 with --trigger 5, --response-keys 1 when it reads devices,
// an --input FIFO per source and --log, waiting for its trigger in a child
// process; the console stays open and silent. Killed when the object goes.
struct presentation {
    std::string dir;
    std::vector<std::string> fifos;
    std::vector<int> writers;
    pid_t pid = -1;
    int console = -1;

    explicit presentation(int sources) {
        char pattern[] = "/tmp/bench-input-XXXXXX";
        if (!mkdtemp(pattern)) exit(1);
        dir = pattern;
        for (int k = 0; k < sources; k++) {
            fifos.push_back(dir + "/box" + std::to_string(k));
            if (mkfifo(fifos.back().c_str(), 0600) != 0) exit(1);
        }
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) exit(1);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (!freopen((dir + "/stderr").c_str(), "w", stderr)) _exit(1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            options.trigger_keys = "5";
            if (sources > 0) options.response_keys = "1";
            options.inputs = fifos;
            std::string refusal = open_input_sources(options.inputs, false, {});
            if (!refusal.empty()) _exit(2);
            char program[] = "vexdrift", argument[] = "0";
            char* argv[] = {program, argument};
            open_run_log(dir + "/run", 2, argv, log_settings(options));
            xdim = ydim = 250;
            zdim = 32;
            lstimulusa = grey_movie(10);
            lstimulusb = grey_movie(100);
            log_stimuli(true, false);
            run_presentation();
        }
        close(in[0]);
        close(out[1]);
        console = in[1];
        // Up to the prompt: the window is open and the wait begins.
        std::string said;
        char buffer[256];
        for (ssize_t got; said.find("Type a number\n") == std::string::npos && (got = read(out[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<size_t>(got));
        close(out[0]);
        if (said.find("Type a number\n") == std::string::npos) {
            printf("bench_input: the presentation did not start: %s\n", said.c_str());
            std::filesystem::remove_all(dir);
            exit(1);
        }
        for (const std::string& fifo : fifos) writers.push_back(open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    }
    ~presentation() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        for (int fd : writers) close(fd);
        close(console);
        std::filesystem::remove_all(dir);
    }
    presentation(const presentation&) = delete;
    presentation& operator=(const presentation&) = delete;

    // Processor seconds the whole process (all its threads) has used.
    double cpu_seconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        // Fields 14 and 15, user and system time, counted from field 3.
        for (int k = 3; k <= 15 && fields >> field; k++)
            if (k >= 14) ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // Writes a press of `code` into device k, stamped now; returns the stamp.
    double press(size_t k, unsigned short code) const {
        double at = now();
        std::string bytes = evdev_press(at, code);
        if (write(writers[k], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) exit(1);
        return at;
    }
};

// The processor used by 10 s of the trigger wait.
void BM_trigger_wait_cpu(benchmark::State& state) {
    presentation run(static_cast<int>(state.range(0)));
    pause_for(1.0);
    double used = 0, seconds = 0;
    for (auto _ : state) {
        double cpu = run.cpu_seconds(), from = now();
        pause_for(10.0);
        used = run.cpu_seconds() - cpu;
        seconds = now() - from;
    }
    state.counters["cpu_percent"] = 100.0 * used / seconds;
}
BENCHMARK(BM_trigger_wait_cpu)->ArgName("devices")->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Watches the frame file for the rows a press adds.
struct frame_file_watch {
    int notify;
    int file = -1;
    std::string path, text;
    explicit frame_file_watch(const std::string& p) : notify(inotify_init1(IN_CLOEXEC)), path(p) {
        inotify_add_watch(notify, path.c_str(), IN_MODIFY);
        file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~frame_file_watch() {
        close(notify);
        close(file);
    }
    // Waits until the file holds `count` rows with `what`; the time it did.
    double wait_for(const char* what, size_t count) {
        for (;;) {
            char buffer[65536];
            for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
            size_t seen = 0;
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) seen++;
            if (seen >= count) return now();
            pollfd p{notify, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) {
                printf("bench_input: no row of the press came\n");
                exit(1);
            }
            char events[4096];
            if (read(notify, events, sizeof events) < 0) exit(1);
        }
    }
};

// Presses written into two devices at random moments of the movie, 20 to
// 60 ms apart: from the write to the press's row in the frame log.
void BM_press_to_frame_row(benchmark::State& state) {
    presentation run(2);
    frame_file_watch frames(run.dir + "/run_frames.tsv");
    run.press(0, KEY_5);
    frames.wait_for("\tswap\t", 1);
    std::mt19937 generator(18);
    std::uniform_real_distribution<double> gap(0.020, 0.060);
    std::vector<double> latencies;
    for (auto _ : state) {
        for (size_t k = 0; k < 400; k++) {
            pause_for(gap(generator));
            double written = run.press(k % 2, KEY_1);
            latencies.push_back(1e3 * (frames.wait_for("\tresponse\t", k + 1) - written));
        }
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["presses"] = static_cast<double>(latencies.size());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_press_to_frame_row)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    pid_t xvfb = getenv("DISPLAY") ? 0 : start_xvfb("bench_input");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_xvfb(xvfb);
    return 0;
}
