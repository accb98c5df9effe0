// The third movie of the contrast experiment: movie B with its grey levels
// inverted inside the aperture.
#include "internal.h"
#include "vexdrift2.h"

int flip_it(sequence<unsigned char> in, sequence<unsigned char> out, picture<float> mask) {
    for (int z = 0; z < zdim; z++) {
        print_dot();
        for (int y = 0; y < ydim; y++) {
            const unsigned char* from = in[z][y];
            const float* inside = mask[y];
            unsigned char* to = out[z][y];
            for (int x = 0; x < xdim; x++)
                if (inside[x] > 0.0f) to[x] = static_cast<unsigned char>(static_cast<int>(255.0 - from[x]));
        }
    }
    tool_internal::progress_line_end();
    return 0;
}
