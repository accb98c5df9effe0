// The library prints its progress on standard output for the stimulus
// programs; the inspector's console carries its own lines only, and the
// library's behaviour for every other caller stays as it was.
#include "quiet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "tool.h"

namespace {

constexpr int xd = 96, yd = 96, zd = 8;

// What the report asks of the library for one movie of that size.
void library_calls() {
    sequence<float> in = allocate_sequence(xd, yd, zd, 4), tmp = allocate_sequence(xd, yd, zd, 4),
                    tmp2 = allocate_sequence(xd, yd, zd, 4), total = allocate_sequence(xd, yd, zd, 4),
                    out = allocate_sequence(xd, yd, zd, 4);
    sequence_4d basis = allocate_sequence_4d(xd, yd, zd, 3);
    fill_sequence(in, 1.0f, xd, yd, zd);
    generate_3d_basis(in, basis, tmp, tmp2, xd, yd, zd, 1);
    steer_3d_basis(basis, out, 0.5f, 0.5f, xd, yd, zd, 1);
    energy_3d_basis(&out, total, tmp, in, tmp2, xd, yd, zd, 1);
}

TEST(LibraryQuiet, HidesTheLibrarysLinesOnlyWhileItLives) {
    child_result alone = run_child(library_calls);
    ASSERT_TRUE(alone.returned);
    ASSERT_NE(alone.out.find("|-|+|=|\n"), std::string::npos) << "the library prints its progress: " << alone.out;

    child_result r = run_child([] {
        printf("before\n");
        {
            library_quiet outer;
            library_quiet inner;  // nested: the outer one still hides
            library_calls();
        }
        printf("between\n");
        library_calls();
    });
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.out, "before\nbetween\n" + alone.out);
}

TEST(LibraryQuiet, KeepsTheReasonOfALibraryFailure) {
    auto fails = [] {
        int x, y, z, b;
        read_descriptor("/nonexistent/stima-0-6-0-1.00-0-0", &x, &y, &z, &b);
    };
    child_result plain = run_child(fails);
    ASSERT_TRUE(plain.exited);
    ASSERT_NE(plain.out, "");
    child_result quiet = run_child([&] {
        printf("before\n");
        library_quiet q;
        fails();
    });
    EXPECT_TRUE(quiet.exited);
    EXPECT_EQ(quiet.status, plain.status);
    EXPECT_EQ(quiet.out, "before\n" + plain.out);
}

// The whole program on a small still pair: none of the library's lines on
// its standard output, and only its own messages on standard error.
TEST(LibraryQuiet, TheInspectorsConsoleCarriesItsOwnLinesOnly) {
    scratch_dir dir;
    child_result made = run_child([&] {
        sequence<unsigned char> s = allocate_sequence(xd, yd, zd, 1);
        for (int z = 0; z < zd; z++)
            for (int y = 0; y < yd; y++)
                for (int x = 0; x < xd; x++) s[z][y][x] = static_cast<unsigned char>(100 + (x * 7 + y * 3 + z) % 40);
        for (const char* name : {"stima-2-6-0-1.00-0-0", "stimb-2-6-0-1.00-0-0"}) {
            std::string path = dir / name;
            write_descriptor(path.c_str(), xd, yd, zd, 1);
            write_sequence(path.c_str(), s, xd, yd, zd, 1);
        }
    });
    ASSERT_TRUE(made.returned) << made.out;
    child_result library = run_child(library_calls);
    std::vector<std::string> library_lines = lines_of(library.out);
    std::set<std::string> from_library(library_lines.begin(), library_lines.end());

    std::string err;
    child_result r = run_program({INSPECT_PROGRAM, "--report", "--out", dir / "pages", dir / "stima-2-6-0-1.00-0-0",
                                  dir / "stimb-2-6-0-1.00-0-0"},
                                 dir.path(), "", &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    ASSERT_NE(r.out.find("Verdict: "), std::string::npos) << r.out;
    for (const std::string& line : lines_of(r.out))
        EXPECT_EQ(from_library.count(line), 0u) << "a line of the library: " << line;
    for (const std::string& line : lines_of(err)) EXPECT_EQ(line.rfind("vexdrift-inspect: ", 0), 0u) << line;
}

}  // namespace
