// Separable filtering speed: our 2D filter next to OpenCV's sepFilter2D on
// the same float picture and kernels, one thread each, then the 3D filter
// and the base representation in pixels per second.
//
// OpenCV's filters are correlations too, and with the anchor at (-1, -1)
// tap k of an n-tap kernel weighs offset k - n/2, as ours does;
// BORDER_REFLECT_101 is our mirror rule. Its kernelX runs along the rows
// (our xfilter) and kernelY down the columns (our yfilter). OpenCV sums in
// single precision, so its results agree with ours to rounding only; the
// table shows the largest difference as a check that both compute the same
// correlation.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "quiet_stdout.h"
#include "tool.h"

namespace {

// Asymmetric kernels, so that a flipped orientation would show in the
// difference column.
const std::map<int, std::vector<float>> xkernels = {
    {3, {0.2f, 0.5f, 0.3f}},
    {5, {0.05f, 0.2f, 0.4f, 0.25f, 0.1f}},
    {9, {-0.0028f, -0.048f, -0.302f, -0.5806f, 0.0f, 0.5806f, 0.302f, 0.048f, 0.0028f}},
};
const std::map<int, std::vector<float>> ykernels = {
    {3, {0.3f, 0.45f, 0.25f}},
    {5, {0.1f, 0.3f, 0.35f, 0.2f, 0.05f}},
    {9, {0.0094f, 0.1148f, 0.3964f, -0.0601f, -0.9213f, -0.0601f, 0.3964f, 0.1148f, 0.0094f}},
};
constexpr int tap_counts[] = {3, 5, 9};
constexpr int sizes[] = {250, 1024};

// One random picture per size, held both as our row-pointer picture and as
// a contiguous OpenCV matrix with the same values.
struct test_picture {
    int n;
    picture<float> in, out, tmp;
    cv::Mat mat, result;
};

test_picture& picture_of_size(int n) {
    static std::map<int, test_picture> made;
    auto found = made.find(n);
    if (found != made.end()) return found->second;
    test_picture& p = made[n];
    p.n = n;
    p.in = allocate_picture(n, n, 4);
    p.out = allocate_picture(n, n, 4);
    p.tmp = allocate_picture(n, n, 4);
    p.mat.create(n, n, CV_32F);
    std::mt19937 gen(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) p.in[y][x] = p.mat.at<float>(y, x) = value(gen);
    return p;
}

void run_ours(benchmark::State& state, int taps, int n) {
    test_picture& p = picture_of_size(n);
    const float* xf = xkernels.at(taps).data();
    const float* yf = ykernels.at(taps).data();
    for (auto _ : state) {
        apply_separable_2d_filter(p.in, p.out, p.tmp, n, n, xf, yf, taps, taps, 1, 1);
        benchmark::DoNotOptimize(p.out[n - 1][n - 1]);
    }
    state.SetItemsProcessed(state.iterations() * n * n);
}

// Largest difference between our result and OpenCV's, per kernel and size.
std::map<std::pair<int, int>, double> differences;

void run_opencv(benchmark::State& state, int taps, int n) {
    test_picture& p = picture_of_size(n);
    cv::Mat kx(1, taps, CV_32F, const_cast<float*>(xkernels.at(taps).data()));
    cv::Mat ky(1, taps, CV_32F, const_cast<float*>(ykernels.at(taps).data()));
    for (auto _ : state) {
        cv::sepFilter2D(p.mat, p.result, CV_32F, kx, ky, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(p.result.data);
    }
    state.SetItemsProcessed(state.iterations() * n * n);

    apply_separable_2d_filter(p.in, p.out, p.tmp, n, n, xkernels.at(taps).data(), ykernels.at(taps).data(), taps,
                              taps, 1, 1);
    double worst = 0.0;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            worst = std::fmax(worst, std::fabs(static_cast<double>(p.out[y][x]) - p.result.at<float>(y, x)));
    differences[{taps, n}] = worst;
}

void run_3d(benchmark::State& state) {
    const int xdim = 250, ydim = 250, zdim = 32;
    const float gd0[] = {0.03342604f, 0.241125f, 0.450898f, 0.241125f, 0.03342604f};
    const float gd1[] = {-0.09452048f, -0.306497f, 0.0f, 0.306497f, 0.09452048f};
    sequence<float> in = allocate_sequence(xdim, ydim, zdim, 4), out = allocate_sequence(xdim, ydim, zdim, 4),
                    tmp = allocate_sequence(xdim, ydim, zdim, 4), tmp2 = allocate_sequence(xdim, ydim, zdim, 4);
    std::mt19937 gen(3);
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) in[z][y][x] = static_cast<float>(gen() % 256);
    {
        quiet_stdout quiet;
        for (auto _ : state) {
            apply_separable_3d_filter(in, out, tmp, tmp2, xdim, ydim, zdim, gd1, gd0, gd0, 5, 5, 5, 1, 1, 1);
            benchmark::DoNotOptimize(out[zdim - 1][ydim - 1][xdim - 1]);
        }
    }
    state.SetItemsProcessed(state.iterations() * xdim * ydim * zdim);
    for (sequence<float> s : {in, out, tmp, tmp2}) free_sequence(s, xdim, ydim, zdim);
}

void run_base_representation(benchmark::State& state) {
    const int n = 512;
    base_constructor* c;
    {
        quiet_stdout quiet;  // the constructor announces its sizes
        c = create_base_constructor(n, n);
    }
    picture<unsigned char> image = allocate_picture(n, n, 1);
    picture<unsigned char> out = allocate_picture(c->output_xdim, c->output_ydim, 1);
    std::mt19937 gen(5);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) image[y][x] = static_cast<unsigned char>(gen() % 256);
    {
        quiet_stdout quiet;  // and the basis its size
        for (auto _ : state) {
            base_representation(c, image, 1, out, 1);
            benchmark::DoNotOptimize(out[0][0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * n * n);
}

// Prints the usual console lines, then one table of ours against OpenCV.
class comparison_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // CPU time: the machine is shared, and wall time counts the waits.
        // With repetitions the median stands for the benchmark.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            std::string name = run.run_name.function_name;
            if (!median && medians_.count(name)) continue;
            if (median) medians_.insert(name);
            seconds_[name] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\n%-5s %-11s %12s %12s %14s %12s\n", "taps", "picture", "ours (us)", "OpenCV (us)",
               "OpenCV / ours", "max |diff|");
        for (int n : sizes)
            for (int taps : tap_counts) {
                double ours = seconds_[name("ours_2d", taps, n)];
                double theirs = seconds_[name("opencv_2d", taps, n)];
                printf("%-5d %4dx%-6d %12.1f %12.1f %14.2f %12.2g\n", taps, n, n, ours * 1e6, theirs * 1e6,
                       theirs / ours, differences[{taps, n}]);
            }
    }

    static std::string name(const char* kind, int taps, int n) {
        return std::string(kind) + "/taps:" + std::to_string(taps) + "/size:" + std::to_string(n);
    }

private:
    std::map<std::string, double> seconds_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    for (int n : sizes)
        for (int taps : tap_counts) {
            benchmark::RegisterBenchmark(comparison_reporter::name("ours_2d", taps, n).c_str(), run_ours, taps, n)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(comparison_reporter::name("opencv_2d", taps, n).c_str(), run_opencv, taps,
                                         n)
                ->Unit(benchmark::kMicrosecond);
        }
    benchmark::RegisterBenchmark("apply_separable_3d_filter/250x250x32/taps:5", run_3d)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("base_representation/512x512", run_base_representation)
        ->Unit(benchmark::kMillisecond);
    
    benchmark::Initialize(&argc, argv);
    comparison_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
