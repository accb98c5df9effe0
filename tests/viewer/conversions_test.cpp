// vexdrift-inspect's pictures read back with libpng and giflib: the bytes
// must be the dataset's, in the order and layout the option promises.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "child.h"
#include "decode.h"
#include "movie.h"
#include "tool.h"

namespace {

// (7x + 13y + 29z) mod 256, with different steps along x, y and z, so a swapped row, column or
// frame reads back as wrong bytes: (1, 2, 3) gives 7 + 26 + 87 = 120.
unsigned char pattern(int x, int y, int z) { return static_cast<unsigned char>((x * 7 + y * 13 + z * 29) % 256); }

// A byte dataset with pattern() in every frame.
void write_byte_dataset(const std::string& dir, int xdim, int ydim, int zdim) {
    // The trailing 1 is the element size passed for bytes; the float case below passes 4. The
    // sequence is freed once both files are written.
    sequence<unsigned char> s = allocate_sequence(xdim, ydim, zdim, 1);
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) s[z][y][x] = pattern(x, y, z);
    write_descriptor(dir.c_str(), xdim, ydim, zdim, 1);
    write_sequence(dir.c_str(), s, xdim, ydim, zdim, 1);
    free_sequence(s, xdim, ydim, zdim);
}

// Runs the tool with args in cwd and empty standard input; standard error is captured only when
// err is given.
child_result inspect(const std::vector<std::string>& args, const std::string& cwd, std::string* err = nullptr) {
    std::vector<std::string> argv{INSPECT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, "", err);
}

// Three-digit zero padding: frame 7 of "movie" is "<dir>/movie-007.png".
std::string frame_png(const std::string& dir, const std::string& name, int z) {
    char number[16];
    snprintf(number, sizeof number, "-%03d.png", z);
    return dir + "/" + name + number;
}

struct png_case {
    const char* label;
    int xdim, ydim, zdim;
    enum { bytes, floats, one_picture } kind;
};

// Cases print as their labels in test names and failures.
void PrintTo(const png_case& c, std::ostream* os) { *os << c.label; }

// Each case writes its dataset by its kind, converts it with --png, and compares every frame's
// bytes with the expected ones.
class PngFrames : public ::testing::TestWithParam<png_case> {};

TEST_P(PngFrames, DecodeToTheDatasetBytes) {
    const png_case& c = GetParam();
    scratch_dir dir;
    std::string data = dir / "movie";
    std::vector<std::vector<unsigned char>> want;  // per frame, row after row
    // Expected float bytes come from convert_float_char applied frame by frame, so the tool must
    // match that per-frame scaling. Values run 0.37(x - y) + 0.5z, so frame 0 at x = 0, y = 3
    // holds -1.11.
    if (c.kind == png_case::floats) {
        sequence<float> s = allocate_sequence(c.xdim, c.ydim, c.zdim, 4);
        picture<unsigned char> bytes = allocate_picture(c.xdim, c.ydim, 1);
        for (int z = 0; z < c.zdim; z++) {
            for (int y = 0; y < c.ydim; y++)
                for (int x = 0; x < c.xdim; x++) s[z][y][x] = 0.37f * static_cast<float>(x - y) + 0.5f * z;
            // Each frame scaled on its own, to its own largest magnitude.
            convert_float_char(s[z], bytes, c.xdim, c.ydim, 1);
            std::vector<unsigned char> frame;
            for (int y = 0; y < c.ydim; y++) frame.insert(frame.end(), bytes[y], bytes[y] + c.xdim);
            want.push_back(frame);
        }
        write_descriptor(data.c_str(), c.xdim, c.ydim, c.zdim, 4);
        write_sequence(data.c_str(), s, c.xdim, c.ydim, c.zdim, 4);
    } else {
        // dump_char_picture writes a one-frame dataset, and zdim is 1 here, so the loop below
        // expects a single frame of pattern(x, y, 0).
        if (c.kind == png_case::one_picture) {
            picture<unsigned char> p = allocate_picture(c.xdim, c.ydim, 1);
            for (int y = 0; y < c.ydim; y++)
                for (int x = 0; x < c.xdim; x++) p[y][x] = pattern(x, y, 0);
            dump_char_picture(data.c_str(), p, c.xdim, c.ydim);
        } else {
            write_byte_dataset(data, c.xdim, c.ydim, c.zdim);
        }
        for (int z = 0; z < c.zdim; z++) {
            std::vector<unsigned char> frame;
            for (int y = 0; y < c.ydim; y++)
                for (int x = 0; x < c.xdim; x++) frame.push_back(pattern(x, y, z));
            want.push_back(frame);
        }
    }

    // The output files take the dataset's directory name, so frames of "movie" land as
    // out/movie-NNN.png.
    child_result r = inspect({"--png", dir / "out", data}, dir.path());
    ASSERT_TRUE(r.exited) << r.out;
    ASSERT_EQ(r.status, 0) << r.out;
    for (int z = 0; z < c.zdim; z++) {
        grey_image png = read_png(frame_png(dir / "out", "movie", z));
        EXPECT_EQ(png.width, c.xdim);
        EXPECT_EQ(png.height, c.ydim);
        // Pixels compare row after row, matching the layout in which want was filled.
        EXPECT_EQ(png.pixels, want[z]) << "frame " << z;
    }
    // Frame number zdim must not exist: the tool writes exactly zdim files, numbered 0 to zdim -
    // 1.
    struct stat info;
    EXPECT_NE(stat(frame_png(dir / "out", "movie", c.zdim).c_str(), &info), 0) << "one frame too many";
}

// Cases: a 250 x 250 x 32 byte movie, widths of 7 and 1 with odd heights, a float movie, and a
// one-frame picture.
INSTANTIATE_TEST_SUITE_P(Datasets, PngFrames,
                         ::testing::Values(png_case{"stimulus_size", 250, 250, 32, png_case::bytes},
                                           png_case{"odd_bytes", 7, 5, 3, png_case::bytes},
                                           png_case{"one_wide_column", 1, 9, 2, png_case::bytes},
                                           png_case{"floats", 6, 4, 3, png_case::floats},
                                           png_case{"single_picture", 11, 3, 1, png_case::one_picture}),
                         [](const auto& info) { return std::string(info.param.label); });

// As shown, each frame pixel becomes a 2-by-2 block and the rows are flipped. With width 9 the
// square covers columns 1 to 6 (9/2 - 3 to 9/2 + 2), and with height 8 it covers rows 1 to 6.
// Screen rows 0 and 1 come from frame row 7.
TEST(PngFrames, AsShownIsMagnifiedUpsideDownWithTheFixationSquare) {
    scratch_dir dir;
    const int xdim = 9, ydim = 8, zdim = 2;  // odd width: the square sits left of the middle
    write_byte_dataset(dir / "movie", xdim, ydim, zdim);
    child_result r = inspect({"--as-shown", "--png", dir / "out", dir / "movie"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    for (int z = 0; z < zdim; z++) {
        grey_image png = read_png(frame_png(dir / "out", "movie", z));
        ASSERT_EQ(png.width, 2 * xdim);
        ASSERT_EQ(png.height, 2 * ydim);
        for (int sy = 0; sy < png.height; sy++)
            for (int sx = 0; sx < png.width; sx++) {
                int i = sx / 2, j = ydim - 1 - sy / 2;  // screen row 0 is the frame's last row
                bool in_square = i >= xdim / 2 - 3 && i < xdim / 2 + 3 && j >= ydim / 2 - 3 && j < ydim / 2 + 3;
                EXPECT_EQ(png.at(sx, sy), in_square ? 0 : pattern(i, j, z)) << sx << "," << sy << " frame " << z;
            }
    }
}

// For n frames the order is 1 up to n-1, then n-2 down to 0, giving 2(n-1) entries: 32 frames give
// 1..31 then 30..0. A single frame gives {0}, and no frames give an empty order.
TEST(PingPong, FollowsThePresentationsFrameStep) {
    std::vector<int> order = ping_pong_order(32);
    ASSERT_EQ(order.size(), 62u);
    for (int n = 0; n < 31; n++) EXPECT_EQ(order[n], n + 1);
    for (int n = 31; n < 62; n++) EXPECT_EQ(order[n], 61 - n) << n;
    EXPECT_EQ(ping_pong_order(2), (std::vector<int>{1, 0}));
    EXPECT_EQ(ping_pong_order(3), (std::vector<int>{1, 2, 1, 0}));
    EXPECT_EQ(ping_pong_order(1), (std::vector<int>{0}));
    EXPECT_TRUE(ping_pong_order(0).empty());
}

// Frame k of a GIF test movie is flat at a level that names it.
unsigned char level_of(int z) { return static_cast<unsigned char>(10 + 20 * z); }

// Every pixel of frame z is level_of(z) + level_shift: 10, 30, 50, 70, 90 for five frames. A shift
// of 1 tells the second movie's frames from the first's.
void write_flat_dataset(const std::string& dir, int xdim, int ydim, int zdim, int level_shift) {
    sequence<unsigned char> s = allocate_sequence(xdim, ydim, zdim, 1);
    for (int z = 0; z < zdim; z++)
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++) s[z][y][x] = static_cast<unsigned char>(level_of(z) + level_shift);
    write_descriptor(dir.c_str(), xdim, ydim, zdim, 1);
    write_sequence(dir.c_str(), s, xdim, ydim, zdim, 1);
    free_sequence(s, xdim, ydim, zdim);
}

// Each 5-frame movie plays one ping-pong period of 8 frames, A's first and then B's, for 16 GIF
// frames of 12 x 10 = 120 pixels. GIF delays are in hundredths of a second, so 20 fps gives 5 per
// frame.
TEST(Gif, PlaysOnePingPongPeriodOfEachMovieInTurn) {
    scratch_dir dir;
    write_flat_dataset(dir / "a", 12, 10, 5, 0);
    write_flat_dataset(dir / "b", 12, 10, 5, 1);
    child_result r = inspect({"--gif", dir / "p.gif", "--fps", "20", dir / "a", dir / "b"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    gif_movie gif = read_gif(dir / "p.gif");
    ASSERT_EQ(gif.width, 12);
    ASSERT_EQ(gif.height, 10);
    const std::vector<int> period{1, 2, 3, 4, 3, 2, 1, 0};
    ASSERT_EQ(gif.frames.size(), 2 * period.size());
    ASSERT_EQ(gif.palette_grey.size(), 256u);
    for (size_t n = 0; n < gif.frames.size(); n++) {
        int shift = n < period.size() ? 0 : 1;
        unsigned char want = static_cast<unsigned char>(level_of(period[n % period.size()]) + shift);
        const grey_image& f = gif.frames[n];
        ASSERT_EQ(f.pixels.size(), 120u);
        // Pixels are palette indices; the expected grey is read through the 256-entry palette.
        for (unsigned char index : f.pixels) ASSERT_EQ(gif.palette_grey[index], want) << "GIF frame " << n;
        EXPECT_EQ(gif.delays[n], 5) << "GIF frame " << n;
    }
    // Readable by whoever may read the user's other files: the same mode as a
    // file the test creates the ordinary way.
    write_file(dir / "plain", "x");
    // The GIF must have the same permission bits as a file written the ordinary way under the same
    // umask.
    struct stat gif_info, plain_info;
    ASSERT_EQ(stat((dir / "p.gif").c_str(), &gif_info), 0);
    ASSERT_EQ(stat((dir / "plain").c_str(), &plain_info), 0);
    EXPECT_EQ(gif_info.st_mode & 0777, plain_info.st_mode & 0777);
}

// 12 x 10 against 10 x 12 holds the same pixel count, so the refusal must come from the dimensions
// themselves.
TEST(Gif, RefusesMoviesOfDifferentSizes) {
    scratch_dir dir;
    write_flat_dataset(dir / "a", 12, 10, 3, 0);
    write_flat_dataset(dir / "b", 10, 12, 3, 0);
    std::string err;
    child_result r = inspect({"--gif", dir / "p.gif", dir / "a", dir / "b"}, dir.path(), &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err.find("one size"), std::string::npos) << err;
}

// The 10-frame movie fills rows of 8 cells, its first row full and its second holding two frames,
// and the one-frame still takes a third row. That makes the sheet 4 + 8 x 24 = 196 pixels wide and
// 4 + 2 x 18 + 3 x 34 = 142 high.
TEST(Sheet, PlacesEveryFrameAboveItsNumberUnderItsDatasetsName) {
    scratch_dir dir;
    const int xdim = 20, ydim = 16, zdim = 10;  // two rows of eight cells
    write_byte_dataset(dir / "movie", xdim, ydim, zdim);
    write_byte_dataset(dir / "still", xdim, ydim, 1);
    child_result r = inspect({"--sheet", dir / "s.png", dir / "movie", dir / "still"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    grey_image sheet = read_png(dir / "s.png");
    // Cells of the frame size, 4 pixels apart, a 18-pixel label strip under
    // each row of cells; each movie starts a row of its own under an
    // 18-pixel band with its name.
    const int gap = 4, label = 18, name = 18;
    EXPECT_EQ(sheet.width, gap + 8 * (xdim + gap));
    EXPECT_EQ(sheet.height, gap + 2 * name + 3 * (ydim + label));
    auto ink_in = [&](int left, int top, int width, int height) {
        int ink = 0;
        for (int y = top; y < top + height; y++)
            for (int x = left; x < left + width; x++) ink += sheet.at(x, y) < 128;
        return ink;
    };
    auto check_cell = [&](int movie, int column, int row, int z) {
        // Rows count across both movies, and each movie adds one name band above its rows: frame 9
        // of the movie (column 1, row 1) starts at left 28, top 4 + 18 + 34 = 56.
        int left = gap + column * (xdim + gap), top = gap + (movie + 1) * name + row * (ydim + label);
        for (int y = 0; y < ydim; y++)
            for (int x = 0; x < xdim; x++)
                ASSERT_EQ(sheet.at(left + x, top + y), pattern(x, y, z)) << "frame " << z;
        EXPECT_GT(ink_in(left, top + ydim, xdim, label), 0) << "no number under frame " << z;
    };
    for (int z = 0; z < zdim; z++) check_cell(0, z % 8, z / 8, z);
    check_cell(1, 0, 2, 0);
    // Just inside the second cell of the still's row, at (29, 109), the sheet must stay white,
    // since the still has no second frame.
    EXPECT_EQ(sheet.at(gap + xdim + gap + 1, gap + 2 * name + 2 * (ydim + label) + 1), 255)
        << "the still has one frame only";
    // The names: ink in each band, starting at the left edge of the cells.
    EXPECT_GT(ink_in(gap, gap, 40, name), 10) << "no name above the first dataset";
    EXPECT_GT(ink_in(gap, gap + name + 2 * (ydim + label), 40, name), 10) << "no name above the second dataset";
}

struct usage_case {
    const char* label;
    std::vector<std::string> args;
    const char* complaint;
};

// Cases print as their labels in test names and failures.
void PrintTo(const usage_case& c, std::ostream* os) { *os << c.label; }

class Usage : public ::testing::TestWithParam<usage_case> {};

// Every refused command line exits 2, names its complaint on standard error, points to --help, and
// creates no "out".
TEST_P(Usage, IsRefusedWithStatusTwo) {
    scratch_dir dir;
    write_flat_dataset(dir / "a", 8, 8, 3, 0);
    std::string err;
    child_result r = inspect(GetParam().args, dir.path(), &err);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(err.find(GetParam().complaint), std::string::npos) << err;
    EXPECT_NE(err.find("--help"), std::string::npos) << err;
    struct stat info;
    EXPECT_NE(stat((dir / "out").c_str(), &info), 0) << "nothing is written";
}

// Dataset "a" exists in each case, so each refusal comes from the command line rather than a
// missing dataset; "a a" fails --report only on its naming.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Usage,
    ::testing::Values(usage_case{"nothing", {}, "nothing to do"},
                      usage_case{"unknown_option", {"--pgn", "out", "a"}, "unknown option --pgn"},
                      usage_case{"missing_value", {"a", "--png"}, "missing value after --png"},
                      usage_case{"no_dataset", {"--png", "out"}, "no dataset"},
                      usage_case{"fps_zero", {"--gif", "out", "--fps", "0", "a"}, "--fps takes"},
                      usage_case{"fps_words", {"--gif", "out", "--fps", "12x", "a"}, "--fps takes"},
                      usage_case{"fps_without_gif", {"--png", "out", "--fps", "10", "a"}, "--fps applies"},
                      usage_case{"report_one", {"--report", "a"}, "two datasets"},
                      usage_case{"report_and_png", {"--report", "--png", "out", "a", "a"}, "does not combine"},
                      usage_case{"report_bad_name", {"--report", "a", "a"}, "not named like"}),
    [](const auto& info) { return std::string(info.param.label); });

// --help prints the usage to standard output and exits 0.
TEST(Usage, HelpIsPrintedWithStatusZero) {
    scratch_dir dir;
    child_result r = inspect({"--help"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: vexdrift-inspect"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--report"), std::string::npos) << r.out;
}

struct malformed_case {
    const char* label;
    const char* descriptor;  // null: no descriptor file
    std::vector<std::pair<std::string, int>> files;  // data files and their sizes
    int status;
    const char* message;  // expected on standard output, or on standard error
    bool on_stderr;
};

// Cases print as their labels in test names and failures.
void PrintTo(const malformed_case& c, std::ostream* os) { *os << c.label; }

class Malformed : public ::testing::TestWithParam<malformed_case> {};

// Builds directory "bad" with an optional descriptor and data files of 'x' bytes of the given
// sizes. "DIR" in the expected message is replaced by that path. The message is sought on standard
// error or standard output as the case says, and no frame-0 PNG may appear.
TEST_P(Malformed, EndsWithAClearError) {
    const malformed_case& c = GetParam();
    scratch_dir dir;
    std::string data = dir / "bad";
    mkdir(data.c_str(), 0777);
    if (c.descriptor) write_file(data + "/descriptor", c.descriptor);
    for (const auto& [name, size] : c.files) write_file(data + "/" + name, std::string(static_cast<size_t>(size), 'x'));
    std::string err;
    child_result r = inspect({"--png", dir / "out", data}, dir.path(), &err);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    std::string message = c.message;
    size_t at = message.find("DIR");
    if (at != std::string::npos) message.replace(at, 3, data);
    EXPECT_NE((c.on_stderr ? err : r.out).find(message), std::string::npos) << r.out << err;
    struct stat info;
    EXPECT_NE(stat(frame_png(dir / "out", "bad", 0).c_str(), &info), 0) << "no picture of a bad dataset";
}

// Three frames of 4 x 5 unsigned bytes, so each data file must hold 20 bytes.
const char* const good_descriptor = "(_data_files 3)\n(_channels 1)\n(_dimensions 4 5)\n(_data_type unsigned_1 )";

// A float type expects 4 x 5 x 4 = 80 bytes per file, against the 20 written. 2000000000 frames of
// 20 pixels exceed the pixel limit named in the message.
INSTANTIATE_TEST_SUITE_P(
    Datasets, Malformed,
    ::testing::Values(
        malformed_case{"no_descriptor", nullptr, {}, 1, "cannot read DIR/descriptor: No such file", true},
        malformed_case{"missing_frame",
                       good_descriptor,
                       {{"data0", 20}, {"data1", 20}},
                       1,
                       "cannot read DIR/data2: No such file",
                       true},
        malformed_case{"no_dimensions", "(_data_files 3)\n(_data_type unsigned_1 )", {{"data0", 20}}, 1,
                       "no usable size", true},
        malformed_case{"short_frame", good_descriptor, {{"data0", 19}, {"data1", 20}, {"data2", 20}}, 1,
                       "DIR/data0 holds 19 bytes", true},
        malformed_case{"floats_in_byte_files",
                       "(_data_files 3)\n(_dimensions 4 5)\n(_data_type float )",
                       {{"data0", 20}, {"data1", 20}, {"data2", 20}},
                       1,
                       "(80 bytes)",
                       true},
        malformed_case{"absurd_frame_count",
                       "(_data_files 2000000000)\n(_dimensions 4 5)\n(_data_type unsigned_1 )",
                       {{"data0", 20}},
                       1,
                       "more than the 268435456 pixels a movie may hold",
                       true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
