// The library's readers never wait on what is not a file: a FIFO (whose
// open waits for a writer), a device that never ends, a file of NUL bytes.
// Each is refused with the path, and the reason on standard error. Every
// case runs under an alarm, so a reader that hangs fails instead of
// holding up the tests.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "tool.h"

namespace {

// err is matched as ": " + err + "\n" anywhere in standard error. An empty err skips that check.
struct reader_case {
    const char* what;
    std::function<void()> call;
    bool exits;       // ends the process (else returns)
    int status;       // when it exits
    std::string out;  // all of standard output
    std::string err;  // the reason on standard error
};

}  // namespace

TEST(Readers, NeverWaitOnWhatIsNotAFile) {
    scratch_dir dir;
    const std::string fifo = dir / "fifo", nul = dir / "nul", zero = "/dev/zero";
    // Opening a FIFO for reading waits for a writer, and none ever comes.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    write_file(nul, std::string(4096, '\0'));
    // Datasets whose descriptor or first frame is each of these.
    for (const char* kind : {"fifo", "nul", "zero"}) {
        const std::string set = dir / (std::string("set-") + kind);
        mkdir(set.c_str(), 0755);
        std::string descriptor = set + "/descriptor";
        // Each dataset's descriptor is, in turn, a FIFO, 100 NUL bytes, or a symlink to /dev/zero,
        // which never ends.
        if (kind == std::string("fifo")) mkfifo(descriptor.c_str(), 0644);
        if (kind == std::string("nul")) write_file(descriptor, std::string(100, '\0'));
        if (kind == std::string("zero")) symlink(zero.c_str(), descriptor.c_str());
    }
    mkdir((dir / "frames").c_str(), 0755);
    // The first frame file of the frames dataset is a FIFO.
    mkfifo((dir / "frames/data0").c_str(), 0644);
    // Five bytes with a NUL in the middle. "a" is read, and reported missing, before the NUL is
    // found.
    write_file(dir / "nul-list", std::string("a\n\0b\n", 5));
    write_file(dir / "list-of-nul", "nul\n");

    auto descriptor = [&](const char* kind) {
        // kind is copied and dir is captured by reference. The lambda runs later in a child while
        // dir still exists.
        return [&, kind] {
            int x = 0, y = 0, z = 0, b = 0;
            read_descriptor((dir / (std::string("set-") + kind)).c_str(), &x, &y, &z, &b);
        };
    };
    auto numbers = [](const std::string& path) {
        return [path] {
            float vec[4];
            // n starts at 7, so the printed "0 0" shows the reader reset it.
            int n = 7;
            int ok = read_ascii_float1d(path.c_str(), vec, &n, 4);
            printf("%d %d\n", ok, n);
        };
    };
    auto rows_of = [&](const std::string& list) {
        return [&, list] {
            picture<float> rows = allocate_picture(4, 4, 4);
            int maxlen, nrows;
            read_ascii_float2d(list.c_str(), dir.path().c_str(), rows, &maxlen, &nrows, 4, 4);
        };
    };
    auto coeffs_of = [&](const std::string& prefix, const std::string& list) {
        return [&, prefix, list] {
            picture<float> rows = allocate_picture(4, 4, 4);
            int nimages = 0, ncoeffs = 0;
            read_coeffs(prefix.c_str(), list.c_str(), rows, &nimages, &ncoeffs);
        };
    };
    const std::string refused = "not a regular file", not_text = "holds a NUL byte, not text";
    // Read with the prefix "/dev", this list names /dev/zero, which read_coeffs skips silently.
    write_file(dir / "zero-list", "zero\n");
    const reader_case cases[] = {
        {"descriptor: FIFO", descriptor("fifo"), true, 1,
         "Cannot open descriptor input file " + dir / "set-fifo/descriptor\n", refused},
        {"descriptor: NUL bytes", descriptor("nul"), true, 1,
         "Cannot open descriptor input file " + dir / "set-nul/descriptor\n", not_text},
        {"descriptor: /dev/zero", descriptor("zero"), true, 1,
         "Cannot open descriptor input file " + dir / "set-zero/descriptor\n", refused},
        {"frame file: FIFO",
         [&] {
             sequence<unsigned char> s = allocate_sequence(2, 2, 1, 1);
             read_sequence((dir / "frames").c_str(), s, 2, 2, 1, 1);
         },
         true, 1, ".Cannot open input file " + dir / "frames/data0\n", refused},
        {"number file: FIFO", numbers(fifo), false, 0, "Cannot open input file " + fifo + "\n0 0\n", refused},
        {"number file: /dev/zero", numbers(zero), false, 0, "Cannot open input file " + zero + "\n0 0\n", refused},
        {"number file: NUL bytes", numbers(nul), false, 0, "Refusing " + nul + ": " + not_text + "\n0 0\n", ""},
        {"list: FIFO", rows_of(fifo), true, 1, "Refusing " + fifo + ": " + refused + "\n", refused},
        {"list: /dev/zero", rows_of(zero), true, 1, "Refusing " + zero + ": " + refused + "\n", refused},
        {"list: NUL bytes", rows_of(dir / "nul-list"), true, 1,
         "Reading " + dir / "a\nError: Couldn't access " + dir / "a. \nRefusing " + dir / "nul-list: " + not_text +
             "\n",
         ""},
        {"coefficient list: FIFO", coeffs_of(dir.path(), fifo), true, 1, "Refusing " + fifo + ": " + refused + "\n",
         refused},
        {"coefficient list: NUL bytes", coeffs_of(dir.path(), dir / "nul-list"), true, 1,
         "Refusing " + dir / "nul-list: " + not_text + "\n", ""},
        // A listed file that cannot be opened is skipped without a word.
        {"listed coefficients: /dev/zero", coeffs_of("/dev", dir / "zero-list"), false, 0,
         "Read 0 coeffs 1 images\n", ""},
        {"listed coefficients: NUL bytes", coeffs_of(dir.path(), dir / "list-of-nul"), true, 1,
         "Refusing " + nul + ": " + not_text + "\n", ""},
    };
    for (const reader_case& c : cases) {
        const std::string err = dir / "err";
        child_result r = run_child([&] {
            // A reader that hangs is killed by SIGALRM after 10 seconds, leaving r.signal nonzero
            // instead of blocking the run.
            alarm(10);
            // Standard error goes to a file so the reason can be searched. 96 is a status no case
            // expects.
            if (freopen(err.c_str(), "w", stderr) == nullptr) _exit(96);
            // Unbuffered, so each message reaches the file at once, even if the child then dies
            // without flushing.
            setvbuf(stderr, nullptr, _IONBF, 0);
            c.call();
        });
        EXPECT_EQ(r.signal, 0) << c.what << " did not end";
        // exits must match: true means the call ended the process, false means it returned
        // normally.
        EXPECT_EQ(r.exited && !r.returned, c.exits) << c.what;
        if (c.exits) {
            EXPECT_EQ(r.status, c.status) << c.what;
        }
        EXPECT_EQ(r.out, c.out) << c.what;
        if (!c.err.empty()) {
            EXPECT_NE(read_file(err).find(": " + c.err + "\n"), std::string::npos) << c.what;
        }
    }
}
