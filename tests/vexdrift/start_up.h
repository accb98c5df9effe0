// Starting the program in a child process and laying out datasets by hand:
// shared by the tests of the start-up and of the stimulus cache.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "child.h"
#include "run/start/start.h"
#include "settings.h"

inline const std::string usage =
    "VEXDRIFT - fMRI Motion boundary stimuli (vexdrift team)\n"
    "Usage: vexdrift [exptno] [rings/pinwheels] [STATIC2] [speed] [offset1] [offset2]\n"
    " [exptno: 0=rings  1=pinwheels, 2=checkerboard 3=CONTRAST -> must be 3]\n"
    " [STATIC2: should the second surface be static (0/1)\n"
    " [rings/pinwheels: # of rings/pinwheels (depends on exptno, def 6)]\n"
    " [speed: modulation factor (.1 to 10.0, def 1.0)]\n"
    " [offset1: + shift offset of light strip (0 to 255, def 0)]\n"
    " [offset2: -                 dark strip (0 to 255, def 0)]\n";

inline const std::string dots(32, '.');

// An argv for the program's routines: "vexdrift", then args; the pointers
// point into args.
inline std::vector<char*> program_arguments(std::vector<std::string>& args) {
    args.insert(args.begin(), "vexdrift");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return argv;
}

// Runs the start-up of `vexdrift args...` in a child process in directory
// dir, up to the hand-over to the presentation, then `after`; `before` runs
// first, in the child. The generator starts from its default sequence, as in
// a fresh process.
inline child_result start_up(const std::string& dir, std::vector<std::string> args,
                             const std::function<void()>& after = [] {}, const std::function<void()>& before = [] {}) {
    return run_child([&] {
        if (chdir(dir.c_str()) != 0) _exit(98);
        before();
        reset_settings();
        srand(1);
        args.insert(args.begin(), "vexdrift");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        print_usage();
        movie_source source = read_command_line(static_cast<int>(argv.size()), argv.data());
        prepare_stimuli(source);
        after();
    });
}

// The console output of synthesising and storing movies under name a and b.
inline std::string synthesis_transcript(const std::string& a, const std::string& b, bool contrast_experiment) {
    std::string text = "Generating stimulus [1]\nGenerating stimulus [2]\n" + dots + "Generating stimulus [3]\n" +
                       dots + "\n";
    if (contrast_experiment) text += "Doing EXPERIMENT 3\n" + dots;
    text += dots + "\nGenerating stimulus [4]\n";
    for (const std::string& name : {a, b})
        text += "Writing " + name + ": 250x250 32 frames  1 bytes/pixel\n" + dots + "\n";
    return text;
}

inline std::string loading_transcript(const std::string& a, const std::string& b, int xdim = 250, int ydim = 250,
                               int zdim = 32) {
    std::string size = ": " + std::to_string(xdim) + "x" + std::to_string(ydim) + " " + std::to_string(zdim) +
                       " frames  1 bytes/pixel\n";
    std::string line(zdim, '.');
    return "Reading " + a + size + "Reading " + b + size + line + "\n" + line + "\n";
}

// Writes both display-frame tables to a file, for comparing two starts.
inline void dump_display_frames(const char* path) {
    FILE* f = fopen(path, "wb");
    for (frame_table table : {lstimulusa, lstimulusb})
        for (int k = 0; k < zdim; k++)
            fwrite(table[k], sizeof(display_word), static_cast<size_t>(xdim) * ydim, f);
    fclose(f);
}

// A hand-made byte dataset of zdim frames of xdim x ydim, every byte `level`.
inline void make_dataset(const std::string& dir, int xdim, int ydim, int zdim, unsigned char level = 9,
                  const std::string& descriptor = "") {
    std::filesystem::create_directory(dir);
    write_file(dir + "/descriptor",
               descriptor.empty() ? "(_data_files " + std::to_string(zdim) + ")\n(_channels 1)\n(_dimensions " +
                                        std::to_string(ydim) + " " + std::to_string(xdim) +
                                        ")\n(_data_type unsigned_1 )"
                                  : descriptor);
    for (int z = 0; z < zdim; z++)
        write_file(dir + "/data" + std::to_string(z), std::string(static_cast<size_t>(xdim) * ydim, char(level)));
}

