// Small pictures for the synthesis tests, released when they go.
#pragma once

#include <vector>

#include "tool.h"

// Owns a ydim-by-xdim grid as one vector per row, with pointers holding each row's start; those
// stay valid because the rows are never resized after construction.
template <class T>
struct test_picture {
    int xdim, ydim;
    std::vector<std::vector<T>> rows;
    std::vector<T*> pointers;

    test_picture(int xdim_, int ydim_, T value = T()) : xdim(xdim_), ydim(ydim_), rows(ydim_) {
        for (auto& row : rows) {
            row.assign(xdim, value);
            pointers.push_back(row.data());
        }
    }
    picture<T> get() { return pointers.data(); }
    // x picks the column, y the row.
    T& at(int x, int y) { return rows[y][x]; }
};

template <class T>
struct test_sequence {
    std::vector<test_picture<T>> frames;
    std::vector<T**> pointers;

    test_sequence(int xdim, int ydim, int zdim, T value = T()) {
        for (int z = 0; z < zdim; z++) frames.emplace_back(xdim, ydim, value);
        // The pointers are taken only after every frame is built, since emplace_back may move the
        // frames; a moved frame keeps its row buffers.
        for (auto& f : frames) pointers.push_back(f.get());
    }
    sequence<T> get() { return pointers.data(); }
    T& at(int x, int y, int z) { return frames[z].at(x, y); }
};
