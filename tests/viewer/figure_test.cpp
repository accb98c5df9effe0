// The figures' pictures as drawn: the motion map must stand as the screen
// shows the movie (row 0 at the bottom), with the regions' outline. And the
// page files: whole or not at all, never written through a link.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "child.h"
#include "figure.h"
#include "html.h"

namespace {

struct rgb_image {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // red, green, blue per pixel, row 0 at the top
    const unsigned char* at(int x, int y) const { return &pixels[3 * (static_cast<size_t>(y) * width + x)]; }
};

rgb_image decode(const std::string& png_bytes) {
    rgb_image image;
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, png_bytes.data(), png_bytes.size())) {
        ADD_FAILURE() << "not a PNG: " << png.message;
        return image;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    EXPECT_TRUE(png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) << png.message;
    return image;
}

TEST(MotionMapFigure, ShowsRowZeroAtTheBottomWithTheOutline) {
    const int n = 20;
    picture<float> map = allocate_picture(n, n, 4), mask = allocate_picture(n, n, 4),
                   aperture = allocate_picture(n, n, 4);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            map[y][x] = y < n / 2 ? 1.0f : -1.0f;  // the first surface's motion in the lower rows
            mask[y][x] = x < n / 2 ? 1.0f : 0.0f;  // the region: the left half
            aperture[y][x] = x == n - 1 ? 0.0f : 1.0f;
        }
    figure f = motion_map_figure(map, mask, aperture, n, n);
    rgb_image image = decode(f.png);
    ASSERT_GT(image.width, 0);
    // The map's top-left corner and scale, as laid out by the figure.
    const int left = 12, top = 30, scale = 2;
    auto pixel = [&](int column, int screen_row) {
        return image.at(left + scale * column + 1, top + scale * screen_row + 1);
    };
    const unsigned char* bottom = pixel(3, n - 1);  // stimulus row 0
    const unsigned char* upper = pixel(3, 0);       // stimulus row n - 1
    EXPECT_GT(bottom[0], 150);
    EXPECT_LT(bottom[2], 100) << "row 0, +1, is red at the bottom";
    EXPECT_LT(upper[0], 100);
    EXPECT_GT(upper[2], 150) << "the last row, -1, is blue at the top";
    const unsigned char* outside = pixel(n - 1, 5);
    EXPECT_EQ(outside[0], outside[2]) << "grey outside the aperture";
    // The outline runs down the region's right edge, between columns 9 and 10.
    for (int r = 2; r < n - 2; r++) {
        const unsigned char* edge = image.at(left + scale * n / 2, top + scale * r + 1);
        EXPECT_LT(edge[0] + edge[1] + edge[2], 200) << "no outline at screen row " << r;
    }
    free_picture(map, n, n);
    free_picture(mask, n, n);
    free_picture(aperture, n, n);
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

// A full disk, as a file size limit: the write fails with status 1 and
// leaves neither the page nor its temporary file.
TEST(PageFile, IsLeftOutWholeWhenTheDiskFills) {
    scratch_dir dir;
    child_result r = run_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        write_page(dir / "page.html", std::string(100000, 'x'));
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(names_in(dir.path()).empty()) << names_in(dir.path()).front();
}

// A link already at the page's name is replaced, and what it points to is
// left as it was.
TEST(PageFile, ReplacesALinkAtItsNameRatherThanWritingThroughIt) {
    scratch_dir dir;
    write_file(dir / "target", "keep");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "page.html").c_str()), 0);
    child_result r = run_child([&] { write_page(dir / "page.html", "<p>page</p>"); });
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(read_file(dir / "target"), "keep");
    struct stat info;
    ASSERT_EQ(lstat((dir / "page.html").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read_file(dir / "page.html"), "<p>page</p>");
    EXPECT_EQ(names_in(dir.path()).size(), 2u) << "no temporary file left";
}

}  // namespace
