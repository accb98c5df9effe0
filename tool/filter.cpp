// Separable correlation in two and three dimensions with the mirror rule.
#include <cstdio>

#include "internal.h"
#include "tool.h"

namespace {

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

}  // namespace

void apply_separable_2d_filter(picture<float> in, picture<float> out, picture<float> tmp, int xdim, int ydim,
                               const float* xfilter, const float* yfilter, int xlen, int ylen, int xstep,
                               int ystep) {
    int yhalf = half_of(ylen), xhalf = half_of(xlen);
    int nrows = rounded_count(ydim, ystep);

    for (int i = 0, y = 0; y < ydim; i++, y += ystep)
        for (int x = 0; x < xdim; x++) {
            double sum = 0.0;
            for (int k = 0; k < ylen; k++) sum += yfilter[k] * in[mirror(y + k - yhalf, ydim)][x];
            tmp[i][x] = static_cast<float>(sum);
        }

    for (int j = 0, x = 0; x < xdim; j++, x += xstep)
        for (int i = 0; i < nrows; i++) {
            double sum = 0.0;
            for (int k = 0; k < xlen; k++) sum += xfilter[k] * tmp[i][mirror(x + k - xhalf, xdim)];
            out[i][j] = static_cast<float>(sum);
        }
}

void apply_separable_3d_filter(sequence<float> in, sequence<float> out, sequence<float> tmp, sequence<float> tmp2,
                               int xdim, int ydim, int zdim, const float* xfilter, const float* yfilter,
                               const float* zfilter, int xlen, int ylen, int zlen, int xstep, int ystep,
                               int zstep) {
    int xhalf = half_of(xlen), yhalf = half_of(ylen), zhalf = half_of(zlen);
    int ny = rounded_count(ydim, ystep), nx = rounded_count(xdim, xstep);

    printf("|-");
    fflush(stdout);
    for (int i = 0, y = 0; y < ydim; i++, y += ystep)
        for (int z = 0; z < zdim; z++)
            for (int x = 0; x < xdim; x++) {
                double sum = 0.0;
                for (int k = 0; k < ylen; k++) sum += yfilter[k] * in[z][mirror(y + k - yhalf, ydim)][x];
                tmp[z][i][x] = static_cast<float>(sum);
            }

    printf("|+");
    fflush(stdout);
    for (int j = 0, x = 0; x < xdim; j++, x += xstep)
        for (int i = 0; i < ny; i++)
            for (int z = 0; z < zdim; z++) {
                double sum = 0.0;
                for (int k = 0; k < xlen; k++) sum += xfilter[k] * tmp[z][i][mirror(x + k - xhalf, xdim)];
                tmp2[z][i][j] = static_cast<float>(sum);
            }

    printf("|=");
    fflush(stdout);
    for (int f = 0, z = 0; z < zdim; f++, z += zstep)
        for (int i = 0; i < ny; i++)
            for (int j = 0; j < nx; j++) {
                double sum = 0.0;
                for (int k = 0; k < zlen; k++) sum += zfilter[k] * tmp2[mirror(z + k - zhalf, zdim)][i][j];
                out[f][i][j] = static_cast<float>(sum);
            }
    printf("|\n");
}
