// Separable correlation in two and three dimensions with the mirror rule.
//
// Every output element is the sum over taps k, in ascending order, of the
// single-precision product taps[k] * sample, added to a double that starts
// at 0 and rounded to single precision when stored. The vector paths keep
// that rule lane by lane: each lane rounds its product to float, widens it
// exactly and adds it to its own double accumulator in tap order, so every
// path gives the same bits as the plain scalar formula (no fused
// multiply-add, no reassociation: the build forbids both).
#include <cstdio>
#include <cstring>
#include <utility>

#include "internal.h"
#include "tool.h"

using tool_internal::fail;

namespace tool_internal {
vector_width filter_width_limit = vector_width::avx512;
}

namespace {

constexpr float gspace[] = {0.03342604f, 0.241125f, 0.450898f, 0.241125f, 0.03342604f};
constexpr float gtime[] = {0.25f, 0.5f, 0.25f};

constexpr const char* step_message = "%s: step %d is below 1\n";
constexpr const char* short_message = "%s: %d %s too few for a %d-tap kernel\n";
constexpr const char* alias_message = "%s: the scratch %s must not be the %s\n";

// Kernels up to this length go through the vector paths, which keep one
// pointer per tap on the stack; longer ones take the plain formula.
constexpr int max_vector_taps = 32;

int half_of(int len) { return len / 2; }

// Reflects an index once about the edge sample, without repeating it.
int mirror(int i, int n) {
    if (i < 0) return -i;
    if (i >= n) return 2 * n - 2 - i;
    return i;
}

// The single-precision quotient, widened, plus one half, truncated.
int rounded_count(int n, int step) {
    float q = static_cast<float>(n) / static_cast<float>(step);
    return static_cast<int>(static_cast<double>(q) + 0.5);
}

// Positions 0, step, 2 step, ... below n.
int sampled_count(int n, int step) { return n > 0 ? (n + step - 1) / step : 0; }

// The plain formula for one output; sample(k) is the input under tap k.
template <class Sample>
inline float tap_sum(const float* taps, int len, Sample sample) {
    double sum = 0.0;
    for (int k = 0; k < len; k++) sum += taps[k] * sample(k);
    return static_cast<float>(sum);
}

// ---------------------------------------------------------------------------
// The two inner loops, written once over W lanes with the compiler's generic
// vectors; each is instantiated inside a function compiled for the vector
// extension that fits W.

template <int W>
struct lanes {
    typedef float f __attribute__((vector_size(W * sizeof(float))));
    typedef int i __attribute__((vector_size(W * sizeof(int))));
    typedef double d __attribute__((vector_size(W * sizeof(double))));
    typedef float half_f __attribute__((vector_size(W / 2 * sizeof(float))));
    typedef double half_d __attribute__((vector_size(W / 2 * sizeof(double))));
};

// W double accumulators, kept as two register-sized halves.
template <int W>
struct accumulator {
    typename lanes<W>::half_d lo = {}, hi = {};

    // Adds the W single-precision products, each widened exactly.
    __attribute__((always_inline)) void add(typename lanes<W>::f products) {
        typename lanes<W>::d wide = __builtin_convertvector(products, typename lanes<W>::d);
        typename lanes<W>::half_d a, b;
        memcpy(&a, &wide, sizeof a);
        memcpy(&b, reinterpret_cast<const char*>(&wide) + sizeof a, sizeof b);
        lo += a;
        hi += b;
    }

    // Rounds each sum to single precision and stores the W results.
    __attribute__((always_inline)) void store(float* dst) const {
        typename lanes<W>::half_f a = __builtin_convertvector(lo, typename lanes<W>::half_f);
        typename lanes<W>::half_f b = __builtin_convertvector(hi, typename lanes<W>::half_f);
        memcpy(dst, &a, sizeof a);
        memcpy(dst + W / 2, &b, sizeof b);
    }
};

// C groups of W outputs, out[c W + l] = sum over k of taps[k] * at(k, c)[l],
// at(k, c) pointing at the W samples under tap k for group c. Several
// groups at a time give the processor independent chains of additions to
// overlap.
template <int W, int C, class At>
__attribute__((always_inline)) inline void chunks(float* out, At at, const float* taps, int len) {
    typedef typename lanes<W>::f vf;
    accumulator<W> acc[C];
    for (int k = 0; k < len; k++)
        for (int c = 0; c < C; c++) {
            vf v;
            memcpy(&v, at(k, c), sizeof v);
            acc[c].add(v * taps[k]);
        }
    for (int c = 0; c < C; c++) acc[c].store(out + c * W);
}

// Outputs [from, to) of a row, to - from being at least W; at(k, j) points
// at the samples under tap k for the outputs from j on. The last group may
// overlap the one before it instead of leaving a scalar tail: the output
// row is never one of the inputs.
template <int W, class At>
__attribute__((always_inline)) inline void contiguous_run(float* dst, int from, int to, At at, const float* taps,
                                                          int len) {
    int j = from;
    for (; j + 2 * W <= to; j += 2 * W)
        chunks<W, 2>(dst + j, [&](int k, int c) { return at(k, j + c * W); }, taps, len);
    for (; j + W <= to; j += W) chunks<W, 1>(dst + j, [&](int k, int) { return at(k, j); }, taps, len);
    if (j < to) chunks<W, 1>(dst + to - W, [&](int k, int) { return at(k, to - W); }, taps, len);
}

// dst[x] = sum over k of taps[k] * rows[k][x], for x < n: the pass that runs
// across rows (down the columns, or across frames) with contiguous loads.
template <int W>
__attribute__((always_inline)) inline void combine_rows_w(float* dst, const float* const* rows, const float* taps,
                                                          int len, int n) {
    if (n < W) {
        for (int x = 0; x < n; x++) dst[x] = tap_sum(taps, len, [&](int k) { return rows[k][x]; });
        return;
    }
    contiguous_run<W>(dst, 0, n, [&](int k, int x) { return rows[k] + x; }, taps, len);
}

// Lanes 0, 2, 4, ... of the 2W lanes of a then b. The constant-index
// shuffle is the form both g++ and clang (the fuzz targets) accept.
// Vectors go by reference: by value their ABI depends on the extension.
template <int W, int... I>
__attribute__((always_inline)) inline void even_lanes(typename lanes<W>::f& out, const typename lanes<W>::f& a,
                                                      const typename lanes<W>::f& b,
                                                      std::integer_sequence<int, I...>) {
    out = __builtin_shufflevector(a, b, (2 * I)...);
}

// dst[j] = sum over k of taps[k] * src[mirror(j * step + k - half)], for
// j < count, src being a row of n samples: the pass along a row.
template <int W>
__attribute__((always_inline)) inline void filter_row_w(float* dst, const float* src, int n, const float* taps,
                                                        int len, int step, int count) {
    typedef typename lanes<W>::f vf;
    int half = half_of(len);
    int reach = len - 1 - half;  // taps to the right of the output position

    if (step == 1 && len <= max_vector_taps && half <= W && reach <= W && n >= 2 * W + len) {
        // The W outputs at each end read their mirrored samples from a copy
        // laid out in order; the middle reads the row itself.
        float mirrored[W + max_vector_taps];
        for (int t = 0; t < W + len - 1; t++) mirrored[t] = src[mirror(t - half, n)];
        chunks<W, 1>(dst, [&](int k, int) { return mirrored + k; }, taps, len);
        for (int t = 0; t < W + len - 1; t++) mirrored[t] = src[mirror(n - W + t - half, n)];
        chunks<W, 1>(dst + n - W, [&](int k, int) { return mirrored + k; }, taps, len);
        contiguous_run<W>(dst, W, n - W, [&](int k, int j) { return src + j - half + k; }, taps, len);
        return;
    }

    // Outputs [lo, hi) have every tap inside the row and need no mirror.
    int lo = (half + step - 1) / step;
    int hi = n - 1 - reach >= 0 ? (n - 1 - reach) / step + 1 : 0;
    if (lo > count) lo = count;
    if (hi > count) hi = count;
    if (hi < lo) hi = lo;

    auto border = [&](int j) {
        int x = j * step;
        dst[j] = tap_sum(taps, len, [&](int k) { return src[mirror(x + k - half, n)]; });
    };
    for (int j = 0; j < lo; j++) border(j);

    int j = lo;
    if (step == 1) {
        for (; j + W <= hi; j += W) chunks<W, 1>(dst + j, [&](int k, int) { return src + j - half + k; }, taps, len);
    } else if (step == 2) {
        // Two loads cover 2W samples; the even ones are the W inputs. The
        // odd sample after the last input must lie inside the row too.
        for (; j + W <= hi && 2 * (j + W) + reach <= n; j += W) {
            accumulator<W> acc;
            for (int k = 0; k < len; k++) {
                vf a, b;
                memcpy(&a, src + 2 * j + k - half, sizeof a);
                memcpy(&b, src + 2 * j + W + k - half, sizeof b);
                vf v;
                even_lanes<W>(v, a, b, std::make_integer_sequence<int, W>{});
                acc.add(v * taps[k]);
            }
            acc.store(dst + j);
        }
    } else {
        for (; j + W <= hi; j += W) {
            accumulator<W> acc;
            for (int k = 0; k < len; k++) {
                vf v;
                for (int l = 0; l < W; l++) v[l] = src[(j + l) * step + k - half];
                acc.add(v * taps[k]);
            }
            acc.store(dst + j);
        }
    }
    for (; j < hi; j++) {
        int x = j * step;
        dst[j] = tap_sum(taps, len, [&](int k) { return src[x + k - half]; });
    }
    for (j = hi; j < count; j++) border(j);
}

void combine_rows_sse2(float* dst, const float* const* rows, const float* taps, int len, int n) {
    combine_rows_w<4>(dst, rows, taps, len, n);
}
void filter_row_sse2(float* dst, const float* src, int n, const float* taps, int len, int step, int count) {
    filter_row_w<4>(dst, src, n, taps, len, step, count);
}
__attribute__((target("avx2"))) void combine_rows_avx2(float* dst, const float* const* rows, const float* taps,
                                                       int len, int n) {
    combine_rows_w<8>(dst, rows, taps, len, n);
}
__attribute__((target("avx2"))) void filter_row_avx2(float* dst, const float* src, int n, const float* taps,
                                                     int len, int step, int count) {
    filter_row_w<8>(dst, src, n, taps, len, step, count);
}
__attribute__((target("avx512f"))) void combine_rows_avx512(float* dst, const float* const* rows, const float* taps,
                                                            int len, int n) {
    combine_rows_w<16>(dst, rows, taps, len, n);
}
__attribute__((target("avx512f"))) void filter_row_avx512(float* dst, const float* src, int n, const float* taps,
                                                          int len, int step, int count) {
    filter_row_w<16>(dst, src, n, taps, len, step, count);
}

// The widest pair of inner loops this processor runs, within the limit.
struct inner_loops {
    void (*combine_rows)(float* dst, const float* const* rows, const float* taps, int len, int n);
    void (*filter_row)(float* dst, const float* src, int n, const float* taps, int len, int step, int count);
};

inner_loops choose_inner_loops() {
    using tool_internal::filter_width_limit;
    using tool_internal::vector_width;
    if (filter_width_limit >= vector_width::avx512 && __builtin_cpu_supports("avx512f"))
        return {combine_rows_avx512, filter_row_avx512};
    if (filter_width_limit >= vector_width::avx2 && __builtin_cpu_supports("avx2"))
        return {combine_rows_avx2, filter_row_avx2};
    return {combine_rows_sse2, filter_row_sse2};
}

// dst[x] = sum over k of taps[k] * row_of(mirror(p + k - half, n))[x], for
// x < width: one output row of a pass across rows or frames.
template <class RowOf>
void combine_mirrored(const inner_loops& loops, float* dst, RowOf row_of, int p, int n, const float* taps, int len,
                      int width) {
    int half = half_of(len);
    if (len <= max_vector_taps) {
        const float* rows[max_vector_taps];
        for (int k = 0; k < len; k++) rows[k] = row_of(mirror(p + k - half, n));
        loops.combine_rows(dst, rows, taps, len, width);
        return;
    }
    for (int x = 0; x < width; x++)
        dst[x] = tap_sum(taps, len, [&](int k) { return row_of(mirror(p + k - half, n))[x]; });
}

void check_step(const char* routine, int step) {
    if (step < 1) fail(1, step_message, routine, step);
}

void check_extent(const char* routine, int n, const char* what, int len) {
    if (n < half_of(len) + 1) fail(1, short_message, routine, n, what, len);
}

void check_distinct(const char* routine, const void* scratch, const void* other, const char* scratch_name,
                    const char* other_name) {
    if (scratch == other) fail(1, alias_message, routine, scratch_name, other_name);
}

}  // namespace

void apply_separable_2d_filter(picture<float> in, picture<float> out, picture<float> tmp, int xdim, int ydim,
                               const float* xfilter, const float* yfilter, int xlen, int ylen, int xstep,
                               int ystep) {
    const char* routine = "apply_separable_2d_filter";
    check_step(routine, xstep);
    check_step(routine, ystep);
    if (xdim <= 0 || ydim <= 0) return;  // both passes are empty
    check_extent(routine, ydim, "rows", ylen);
    check_extent(routine, xdim, "columns", xlen);
    check_distinct(routine, tmp, in, "picture", "input");
    check_distinct(routine, tmp, out, "picture", "output");

    inner_loops loops = choose_inner_loops();
    int nrows = rounded_count(ydim, ystep);
    int ntmp = sampled_count(ydim, ystep);
    int ncols = sampled_count(xdim, xstep);
    auto column_pass = [&](int i) {
        combine_mirrored(loops, tmp[i], [&](int m) { return in[m]; }, i * ystep, ydim, yfilter, ylen, xdim);
    };
    auto row_pass = [&](int i) { loops.filter_row(out[i], tmp[i], xdim, xfilter, xlen, xstep, ncols); };

    if (in != out) {
        // Output row i needs only row i of tmp: filter it while it is still
        // in cache. When out is in itself, every input row must be read
        // before the first output row is written.
        for (int i = 0; i < ntmp; i++) {
            column_pass(i);
            if (i < nrows) row_pass(i);
        }
        return;
    }
    for (int i = 0; i < ntmp; i++) column_pass(i);
    for (int i = 0; i < nrows; i++) row_pass(i);
}

void apply_separable_3d_filter(sequence<float> in, sequence<float> out, sequence<float> tmp, sequence<float> tmp2,
                               int xdim, int ydim, int zdim, const float* xfilter, const float* yfilter,
                               const float* zfilter, int xlen, int ylen, int zlen, int xstep, int ystep,
                               int zstep) {
    const char* routine = "apply_separable_3d_filter";
    check_step(routine, xstep);
    check_step(routine, ystep);
    check_step(routine, zstep);
    bool empty = xdim <= 0 || ydim <= 0 || zdim <= 0;  // then no pass reads anything
    if (!empty) {
        check_extent(routine, ydim, "rows", ylen);
        check_extent(routine, xdim, "columns", xlen);
        check_extent(routine, zdim, "frames", zlen);
        check_distinct(routine, tmp, in, "sequence tmp", "input");
        check_distinct(routine, tmp2, tmp, "sequence tmp2", "scratch sequence tmp");
        check_distinct(routine, tmp2, out, "sequence tmp2", "output");
    }

    inner_loops loops = choose_inner_loops();
    int ny = rounded_count(ydim, ystep), nx = rounded_count(xdim, xstep);
    int ntmp = empty ? 0 : sampled_count(ydim, ystep);
    int ncols = sampled_count(xdim, xstep);
    int nframes = empty ? 0 : sampled_count(zdim, zstep);
    if (empty) ny = 0;

    printf("|-");
    fflush(stdout);
    for (int i = 0; i < ntmp; i++)
        for (int z = 0; z < zdim; z++)
            combine_mirrored(loops, tmp[z][i], [&](int m) { return in[z][m]; }, i * ystep, ydim, yfilter, ylen,
                             xdim);

    printf("|+");
    fflush(stdout);
    for (int i = 0; i < ny; i++)
        for (int z = 0; z < zdim; z++) loops.filter_row(tmp2[z][i], tmp[z][i], xdim, xfilter, xlen, xstep, ncols);

    printf("|=");
    fflush(stdout);
    for (int f = 0; f < nframes; f++)
        for (int i = 0; i < ny; i++)
            combine_mirrored(loops, out[f][i], [&](int m) { return tmp2[m][i]; }, f * zstep, zdim, zfilter, zlen,
                             nx);
    printf("|\n");
}

void blur_3d(sequence<float> in, sequence<float> out, sequence<float> tmp, sequence<float> tmp2, int xdim, int ydim,
             int zdim) {
    apply_separable_3d_filter(in, out, tmp, tmp2, xdim, ydim, zdim, gspace, gspace, gtime, 5, 5, 3, 1, 1, 1);
}
