// Reading back what vexdrift-inspect wrote, with the same libraries.
#pragma once

#include <string>
#include <vector>

struct grey_image {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // row after row, row 0 at the top
    unsigned char at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// An 8-bit grey PNG; fails the current test (and returns an empty image)
// when the file is missing or of another kind.
grey_image read_png(const std::string& path);

struct gif_movie {
    int width = 0, height = 0;
    std::vector<grey_image> frames;  // palette indices, one image per frame
    std::vector<int> delays;         // hundredths of a second
    std::vector<unsigned char> palette_grey;  // red == green == blue checked
};

gif_movie read_gif(const std::string& path);
