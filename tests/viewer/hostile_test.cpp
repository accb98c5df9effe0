// vexdrift-inspect on datasets and output paths it cannot trust: each is
// refused with its message and status 1, before anything is allocated or
// written, and leaves no file behind. The program runs in a child with an
// alarm, so an input that would block or spin fails the test instead of
// hanging it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "child.h"
#include "decode.h"
#include "image_files.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

struct limits {
    rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS
    rlim_t file_size = RLIM_INFINITY;      // RLIMIT_FSIZE, with SIGXFSZ ignored: a full disk
};

struct run_result {
    int status = -1;  // exit status, or -1 when a signal ended it
    int signal = 0;
    std::string out, err;
};

constexpr unsigned time_limit_seconds = 20;

// The address sanitizer reserves terabytes of shadow memory at start: under
// it a program cannot start with a low RLIMIT_AS, so cases run without one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_limits_work = false;
#else
constexpr bool address_space_limits_work = true;
#endif

std::string whole(FILE* file) {
    std::string text;
    rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// Runs vexdrift-inspect in cwd under the limits. The alarm outlives exec.
run_result inspect(const std::vector<std::string>& args, const std::string& cwd, const limits& lim = {}) {
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    if (!out || !err) throw std::runtime_error("tmpfile failed");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in < 0 || dup2(null_in, 0) < 0 || dup2(fileno(out), 1) < 0 || dup2(fileno(err), 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            _exit(127);
        rlimit as{lim.address_space, lim.address_space}, fsize{lim.file_size, lim.file_size};
        if (!address_space_limits_work) as.rlim_cur = as.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_AS, &as) != 0 || setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(127);
        signal(SIGXFSZ, SIG_IGN);
        alarm(time_limit_seconds);
        std::vector<char*> argv{const_cast<char*>(INSPECT_PROGRAM)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run_result r;
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    r.out = whole(out);
    r.err = whole(err);
    fclose(out);
    fclose(err);
    return r;
}

// Everything under dir but directories, each with what identifies its
// state: a file's size and modification time, a link's target.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat info;
        if (lstat(entry.path().c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        std::string state = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        if (S_ISLNK(info.st_mode)) state += " -> " + fs::read_symlink(entry.path()).string();
        entries[entry.path().string().substr(dir.size())] = state;
    }
    return entries;
}

// Bytes that do not compress: a PNG or GIF of them is larger than they are.
std::string noise(size_t n) {
    std::string bytes(n, '\0');
    unsigned state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

std::string descriptor_text(int frames, int rows, int columns, const char* type = "unsigned_1 ") {
    return std::string(frames >= 2 ? "(_data_files " : "(_data_sets ") + std::to_string(frames) +
           ")\n(_channels 1)\n(_dimensions " + std::to_string(rows) + " " + std::to_string(columns) +
           ")\n(_data_type " + type + ")";
}

// A dataset directory with the descriptor and frame files of the given
// sizes (a negative size: no file).
void dataset(const std::string& dir, const std::string& descriptor, const std::vector<long long>& frame_sizes) {
    fs::create_directory(dir);
    write_file(dir + "/descriptor", descriptor);
    for (size_t z = 0; z < frame_sizes.size(); z++)
        if (frame_sizes[z] >= 0)
            write_file(dir + "/data" + std::to_string(z), noise(static_cast<size_t>(frame_sizes[z])));
}

// A file of the size with no blocks behind it.
void sparse_file(const std::string& path, long long size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, size), 0) << path;
    close(fd);
}

void replace_with_fifo(const std::string& path) {
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
}

void replace_with_link(const std::string& target, const std::string& path) {
    unlink(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// A good 2 x 2 dataset of three frames, named "bad" since a case spoils it.
void small_dataset(const std::string& dir) { dataset(dir + "/bad", descriptor_text(3, 2, 2), {4, 4, 4}); }

using layout = std::function<void(const std::string& dir)>;

// The small dataset with one of its files made a pipe.
layout small_with_fifo(const std::string& file) {
    return [file](const std::string& d) {
        small_dataset(d);
        replace_with_fifo(d + "/bad/" + file);
    };
}

// The small dataset with one of its files made a link to target.
layout small_with_link(const std::string& file, const std::string& target) {
    return [file, target](const std::string& d) {
        small_dataset(d);
        replace_with_link(target, d + "/bad/" + file);
    };
}

struct hostile_case {
    const char* label;
    layout lay_out;                 // in the scratch directory
    std::vector<std::string> args;  // run in the scratch directory
    const char* message;            // on standard error
    limits lim;
};

// Cases print as their labels in test names and failures.
void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.label; }

class Hostile : public ::testing::TestWithParam<hostile_case> {};

TEST_P(Hostile, IsRefusedWithItsMessageAndLeavesNoFile) {
    const hostile_case& c = GetParam();
    scratch_dir dir;
    c.lay_out(dir.path());
    if (HasFatalFailure()) return;
    auto before = snapshot(dir.path());
    run_result r = inspect(c.args, dir.path(), c.lim);
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal << " (" << strsignal(r.signal) << ")\n" << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("vexdrift-inspect: ")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir.path()), before) << "a file was written, or one that was there changed";
}

const std::vector<std::string> png_of_bad{"--png", "out", "bad"};

INSTANTIATE_TEST_SUITE_P(
    Datasets, Hostile,
    ::testing::Values(
        // Files that are not regular files: refused before any read, so none blocks.
        hostile_case{"descriptor_links_to_dev_zero",
                     small_with_link("descriptor", "/dev/zero"),
                     png_of_bad,
                     "bad/descriptor is a character device, not a regular file",
                     {}},
        hostile_case{"descriptor_is_a_fifo",
                     small_with_fifo("descriptor"),
                     png_of_bad,
                     "bad/descriptor is a pipe, not a regular file",
                     {}},
        hostile_case{"descriptor_is_a_directory",
                     [](const std::string& d) {
                         small_dataset(d);
                         unlink((d + "/bad/descriptor").c_str());
                         fs::create_directory(d + "/bad/descriptor");
                     },
                     png_of_bad,
                     "bad/descriptor is a directory, not a regular file",
                     {}},
        hostile_case{
            "data1_is_a_fifo", small_with_fifo("data1"), png_of_bad, "bad/data1 is a pipe, not a regular file", {}},
        hostile_case{"data1_links_to_dev_zero",
                     small_with_link("data1", "/dev/zero"),
                     png_of_bad,
                     "bad/data1 is a character device, not a regular file",
                     {}},
        hostile_case{"single_picture_data_is_a_fifo",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(1, 2, 2), {});
                         replace_with_fifo(d + "/bad/data");
                     },
                     png_of_bad,
                     "bad/data is a pipe, not a regular file",
                     {}},
        hostile_case{"dataset_is_a_fifo",
                     [](const std::string& d) { replace_with_fifo(d + "/bad"); },
                     png_of_bad,
                     "bad is not a dataset directory",
                     {}},
        hostile_case{"descriptor_far_too_long",
                     [](const std::string& d) {
                         small_dataset(d);
                         write_file(d + "/bad/descriptor", descriptor_text(3, 2, 2) + std::string(70000, '\n'));
                     },
                     png_of_bad,
                     "too many for a descriptor",
                     {}},

        // Every frame file exactly one frame, not only the first.
        hostile_case{"data1_too_long",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(3, 2, 2), {4, 400, 4});
                     },
                     png_of_bad,
                     "bad/data1 holds 400 bytes, but the descriptor gives 2x2 pixels of 1 bytes (4 bytes)",
                     {}},
        hostile_case{"last_frame_short",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(3, 2, 2), {4, 4, 3});
                     },
                     png_of_bad,
                     "bad/data2 holds 3 bytes",
                     {}},
        hostile_case{"first_frame_long",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(3, 2, 2), {5, 4, 4});
                     },
                     png_of_bad,
                     "bad/data0 holds 5 bytes",
                     {}},
        hostile_case{"float_frame_short",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(2, 2, 2, "float "), {16, 15});
                     },
                     png_of_bad,
                     "bad/data1 holds 15 bytes, but the descriptor gives 2x2 pixels of 4 bytes (16 bytes)",
                     {}},
        hostile_case{"data1_links_to_dev_null",
                     small_with_link("data1", "/dev/null"),
                     png_of_bad,
                     "bad/data1 is a character device",
                     {}},

        // Frame files the descriptor does not count: it and the data do not
        // belong together, as the stimulus cache says of the same dataset.
        hostile_case{"more_frame_files_than_counted",
                     [](const std::string& d) { dataset(d + "/bad", descriptor_text(3, 2, 2), {4, 4, 4, 4}); },
                     png_of_bad, "bad holds bad/data3, a frame file beyond the 3 frames its descriptor gives", {}},
        hostile_case{"damaged_frame_count_read_as_one_picture",
                     [](const std::string& d) {
                         dataset(d + "/bad", "(_data_filez 32)\n(_channels 1)\n(_dimensions 2 2)\n(_data_type unsigned_1 )",
                                 std::vector<long long>(32, 4));
                     },
                     png_of_bad, "a frame file beyond the 1 frame its descriptor gives", {}},
        hostile_case{"frame_number_with_a_leading_zero",
                     [](const std::string& d) {
                         small_dataset(d);
                         write_file(d + "/bad/data01", "abcd");
                     },
                     png_of_bad, "bad holds bad/data01, a frame file beyond the 3 frames", {}},
        hostile_case{"single_picture_beside_frame_files",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(1, 2, 2), {-1, 4});
                         write_file(d + "/bad/data", "abcd");
                     },
                     png_of_bad, "bad holds bad/data1, a frame file beyond the 1 frame its descriptor gives", {}},

        // Sizes no movie may have, refused before the data files are read
        // or anything is allocated.
        hostile_case{"missing_data_with_huge_dimensions",
                     [](const std::string& d) { dataset(d + "/bad", descriptor_text(1, 2147483647, 2), {}); },
                     png_of_bad,
                     "2x2147483647 pixels in 1 frames is more than the 268435456 pixels",
                     {}},
        hostile_case{"sparse_100000_square",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(1, 100000, 100000), {});
                         sparse_file(d + "/bad/data", 10000000000LL);
                     },
                     png_of_bad,
                     "100000x100000 pixels in 1 frames is more than",
                     {}},
        hostile_case{"frame_product_overflows_int",
                     [](const std::string& d) { dataset(d + "/bad", descriptor_text(2, 65536, 65536), {}); },
                     png_of_bad,
                     "65536x65536 pixels in 2 frames is more than",
                     {}},
        hostile_case{"movie_product_overflows_64_bits",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(2147483647, 2147483647, 2147483647, "float "), {});
                     },
                     png_of_bad,
                     "2147483647x2147483647 pixels in 2147483647 frames is more than",
                     {}},
        hostile_case{"negative_dimension",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(2, -4, 4), {16, 16});
                     },
                     png_of_bad,
                     "no usable size (4x-4)",
                     {}},
        // The files are all there, a frame each (sparse), but the last:
        // each is checked before the 256 MiB of the movie are asked for,
        // which the address space could not give.
        hostile_case{"last_of_64_large_frames_missing",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(64, 2048, 2048), {});
                         for (int z = 0; z < 63; z++) sparse_file(d + "/bad/data" + std::to_string(z), 2048 * 2048);
                     },
                     png_of_bad, "cannot read bad/data63: No such file or directory", limits{128 << 20}},

        // Pictures their format cannot hold, refused before any is written.
        hostile_case{"gif_wider_than_65535",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(2, 1, 70000), {70000, 70000});
                     },
                     {"--png", "out", "--gif", "p.gif", "bad"},
                     "bad would be 70000x1 pixels; a GIF holds 1 to 65535",
                     {}},
        hostile_case{"gif_wider_than_65535_once_doubled",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(2, 1, 40000), {40000, 40000});
                     },
                     {"--as-shown", "--gif", "p.gif", "bad"},
                     "bad would be 80000x2 pixels; a GIF holds",
                     {}},
        hostile_case{"png_wider_than_libpng_writes",
                     [](const std::string& d) { dataset(d + "/bad", descriptor_text(1, 1, 1000001), {1000001}); },
                     png_of_bad,
                     "bad would be 1000001x1 pixels; a PNG holds 1 to 1000000",
                     {}},

        // A full disk: the first file that does not fit is removed and none
        // stays under its name; an older file at the path is left as it was.
        hostile_case{"disk_full_while_writing_png",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(2, 64, 64), {4096, 4096});
                     },
                     png_of_bad, "cannot write out/bad-000.png: File too large", limits{RLIM_INFINITY, 3000}},
        hostile_case{"disk_full_while_writing_gif_over_an_old_one",
                     [](const std::string& d) {
                         dataset(d + "/bad", descriptor_text(3, 64, 64), {4096, 4096, 4096});
                         write_file(d + "/p.gif", "an older preview");
                     },
                     {"--gif", "p.gif", "bad"},
                     "cannot write p.gif: File too large",
                     limits{RLIM_INFINITY, 6000}},
        hostile_case{"output_path_is_a_directory",
                     [](const std::string& d) {
                         small_dataset(d);
                         fs::create_directory(d + "/p.gif");
                     },
                     {"--gif", "p.gif", "bad"},
                     "cannot write p.gif: Is a directory",
                     {}}),
    [](const auto& info) { return std::string(info.param.label); });

// A movie as --bids keeps it under stimuli/: a NIfTI-1 file of the given
// size, written by the library's own writer, then spoiled by `spoil` (bytes
// of the whole file, header first).
layout nifti_file(int xdim, int ydim, int zdim, std::function<void(std::string&)> spoil) {
    return [=](const std::string& d) {
        std::vector<unsigned char> pixels(static_cast<size_t>(xdim) * ydim * zdim, 7);
        std::vector<unsigned char*> rows;
        std::vector<unsigned char**> frames;
        for (int r = 0; r < ydim * zdim; r++) rows.push_back(pixels.data() + static_cast<size_t>(r) * xdim);
        for (int z = 0; z < zdim; z++) frames.push_back(rows.data() + static_cast<size_t>(z) * ydim);
        std::string bytes(nifti_image_size(xdim, ydim, zdim), '\0');
        nifti_image(frames.data(), xdim, ydim, zdim, reinterpret_cast<unsigned char*>(&bytes[0]));
        spoil(bytes);
        write_file(d + "/stima-0-6-0-1.00-0-0.nii", bytes);
    };
}

// Little-endian header fields, as the writer puts them.
void put16(std::string& bytes, size_t at, int value) {
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xff);
}
void put_float32(std::string& bytes, size_t at, float value) {
    unsigned char raw[4];
    memcpy(raw, &value, 4);
    for (int k = 0; k < 4; k++) bytes[at + k] = static_cast<char>(raw[k]);
}

const std::vector<std::string> png_of_nifti{"--png", "out", "stima-0-6-0-1.00-0-0.nii"};
const char* const nii = "stima-0-6-0-1.00-0-0.nii";

INSTANTIATE_TEST_SUITE_P(
    NiftiStimuli, Hostile,
    ::testing::Values(
        hostile_case{"one_byte_short", nifti_file(4, 4, 3, [](std::string& b) { b.pop_back(); }), png_of_nifti,
                     "stima-0-6-0-1.00-0-0.nii does not hold exactly the voxels its header gives", {}},
        hostile_case{"one_byte_more", nifti_file(4, 4, 3, [](std::string& b) { b += 'x'; }), png_of_nifti,
                     "does not hold exactly the voxels its header gives", {}},
        hostile_case{"shorter_than_a_header", nifti_file(4, 4, 3, [](std::string& b) { b.resize(200); }),
                     png_of_nifti, "stima-0-6-0-1.00-0-0.nii is shorter than a NIfTI-1 header", {}},
        hostile_case{"float_voxels", nifti_file(4, 4, 3, [](std::string& b) { put16(b, 70, 16); put16(b, 72, 32); }),
                     png_of_nifti, "holds voxels of another type than unsigned 8-bit", {}},
        hostile_case{"pair_of_files_magic", nifti_file(4, 4, 3, [](std::string& b) { b[345] = 'i'; }), png_of_nifti,
                     "is not a single-file NIfTI-1 image", {}},
        hostile_case{"nifti2_header", nifti_file(4, 4, 3, [](std::string& b) { put16(b, 0, 540); }), png_of_nifti,
                     "does not start with a NIfTI-1 header", {}},
        hostile_case{"four_dimensions", nifti_file(4, 4, 3, [](std::string& b) { put16(b, 40, 4); put16(b, 48, 2); }),
                     png_of_nifti, "has more than three dimensions", {}},
        hostile_case{"negative_dimension", nifti_file(4, 4, 3, [](std::string& b) { put16(b, 44, -4); }),
                     png_of_nifti, "gives a dimension below 1", {}},
        hostile_case{"scaled_voxels", nifti_file(4, 4, 3, [](std::string& b) { put_float32(b, 112, 2.0f); }),
                     png_of_nifti, "scales its voxels", {}},
        hostile_case{"offset_beyond_the_file", nifti_file(4, 4, 3, [](std::string& b) { put_float32(b, 108, 1e30f); }),
                     png_of_nifti, "gives a voxel offset outside the file", {}},
        hostile_case{"offset_inside_the_header", nifti_file(4, 4, 3, [](std::string& b) { put_float32(b, 108, 300.0f); }),
                     png_of_nifti, "gives a voxel offset outside the file", {}},
        // Sizes that would need gigabytes, in a file of a few hundred bytes:
        // refused on the header, before anything is allocated.
        hostile_case{"largest_dimensions_in_a_small_file",
                     nifti_file(4, 4, 3, [](std::string& b) { put16(b, 42, 32767); put16(b, 44, 32767); put16(b, 46, 32767); }),
                     png_of_nifti, "does not hold exactly the voxels its header gives", limits{128 << 20}},
        hostile_case{"sparse_file_of_a_gigapixel",
                     [](const std::string& d) {
                         nifti_file(4, 4, 3, [](std::string& b) { put16(b, 42, 32767); put16(b, 44, 32767);
                                                                 put16(b, 46, 1); b.resize(352); })(d);
                         ASSERT_EQ(truncate((d + "/" + nii).c_str(), 352 + 32767LL * 32767), 0);
                     },
                     png_of_nifti, "32767x32767 pixels in 1 frames is more than the 268435456 pixels", limits{128 << 20}},
        // Not a file: refused without being opened.
        hostile_case{"pipe_named_nii", [](const std::string& d) { replace_with_fifo(d + "/" + nii); }, png_of_nifti,
                     "stima-0-6-0-1.00-0-0.nii is not a dataset directory", {}},
        hostile_case{"link_to_dev_zero_named_nii",
                     [](const std::string& d) { replace_with_link("/dev/zero", d + "/" + nii); }, png_of_nifti,
                     "stima-0-6-0-1.00-0-0.nii is not a dataset directory", {}},
        // The report reads it as strictly.
        hostile_case{"report_on_a_short_movie_a", nifti_file(4, 4, 3, [](std::string& b) { b.pop_back(); }),
                     {"--report", "--out", "out", nii, nii}, "does not hold exactly the voxels its header gives", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HostileAddressSpace, LimitIsLowEnoughToCatchAnAllocationFirst) {
    if (!address_space_limits_work) GTEST_SKIP() << "no address-space limit under the address sanitizer";
    // Without the missing frame, loading the same movie under the same limit
    // fails: so the case above is refused before the allocation, not by luck.
    scratch_dir dir;
    dataset(dir / "bad", descriptor_text(64, 2048, 2048), {});
    for (int z = 0; z < 64; z++) sparse_file(dir / ("bad/data" + std::to_string(z)), 2048 * 2048);
    run_result r = inspect({"--png", "out", "bad"}, dir.path(), limits{128 << 20});
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("not enough memory for bad"), std::string::npos) << r.err;
}

// An output path that is already a link: the link is replaced by the new
// file and what it pointed to stays as it was.
TEST(HostileOutput, ReplacesALinkAtThePathInsteadOfWritingThroughIt) {
    scratch_dir dir;
    dataset(dir / "movie", descriptor_text(2, 3, 4), {12, 12});
    write_file(dir / "victim", "not to be overwritten");
    fs::create_directory(dir / "out");
    replace_with_link(dir / "victim", dir / "p.gif");
    replace_with_link(dir / "victim", dir / "out/movie-001.png");
    run_result r = inspect({"--png", "out", "--gif", "p.gif", "movie"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "victim"), "not to be overwritten");
    for (const char* written : {"p.gif", "out/movie-001.png"}) {
        struct stat info;
        ASSERT_EQ(lstat((dir / written).c_str(), &info), 0) << written;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << written << " is still a link";
    }
    EXPECT_EQ(read_png(dir / "out/movie-001.png").width, 4);
    EXPECT_EQ(read_gif(dir / "p.gif").frames.size(), 2u);
    // Nothing but the outputs: no temporary file left beside them.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"movie-000.png", "movie-001.png"}));
}

// The temporary name beside the longest file name allowed still fits.
TEST(HostileOutput, WritesAFileWithTheLongestNameAllowed) {
    scratch_dir dir;
    dataset(dir / "movie", descriptor_text(2, 3, 4), {12, 12});
    std::string name(251, 'p');
    name += ".gif";
    run_result r = inspect({"--gif", name, "movie"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_gif(dir / name).frames.size(), 2u);
}

// The writer any other output goes through: replaced only when complete.
TEST(HostileOutput, WholeFileReplacesALinkAndKeepsTheOldFileOnAFullDisk) {
    scratch_dir dir;
    write_file(dir / "victim", "not to be overwritten");
    replace_with_link(dir / "victim", dir / "page.html");
    const std::string page = "<p>page</p>";
    child_result r = run_child([&] { write_whole_file((dir / "page.html").c_str(), page.data(), page.size()); });
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(read_file(dir / "victim"), "not to be overwritten");
    EXPECT_EQ(read_file(dir / "page.html"), page);

    auto before = snapshot(dir.path());
    r = run_child([&] {
        rlimit small{100, 100};
        setrlimit(RLIMIT_FSIZE, &small);
        signal(SIGXFSZ, SIG_IGN);
        std::string big(1000, 'x');
        write_whole_file((dir / "page.html").c_str(), big.data(), big.size());
    });
    EXPECT_TRUE(r.exited && r.status == 1) << r.status;
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(read_file(dir / "page.html"), page);
}

TEST(HostileOutput, RefusesToWriteWhereItCannotCreateAFile) {
    scratch_dir dir;
    dataset(dir / "movie", descriptor_text(2, 3, 4), {12, 12});
    run_result r = inspect({"--gif", "missing/p.gif", "movie"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot create missing/p.gif: No such file or directory"), std::string::npos) << r.err;
}

}  // namespace
