#include "present.h"

#include <cstdio>
#include <cstdlib>

#include "config.h"
#include "gl.h"
#include "vexdrift.h"

// Clock seconds at which the current pass began or F1 restarted the block
// clock.
static int start = 0;

namespace {

// Blocks of the run, on the block clock: A until 30 s, B until 60 s.
constexpr long block_a_ends = 30;
constexpr long pass_ends = 60;
constexpr int last_pass = 5;

// The fixation polygon in world coordinates, its first vertex repeated.
constexpr double fixation_polygon[5][2] = {
    {-6.25, -6.25}, {6.25, -6.25}, {6.25, 6.25}, {-6.25, 6.25}, {-6.25, -6.25}};

}  // namespace

void draw_fxpt(int col) {
    RGBcolor(static_cast<short>(col), static_cast<short>(col), static_cast<short>(col));
    bgnpolygon();
    for (const double* vertex : fixation_polygon) v2d(vertex);
    endpolygon();
}

void draw_picture() {
    RGBcolor(0, 0, 0);
    clear();
    if (running) {
        sginap(count);
        frame_number += inc;
        read_clock(&tp);
        long block_clock = tp.tv_sec - start;
        if (next == 0 && block_clock >= block_a_ends) {
            next = 1;
            frame_number = 0;
            inc = 1;
        }
        if (next == 1 && block_clock >= pass_ends) {
            next = 0;
            start = static_cast<int>(tp.tv_sec);
            passes += 1;
            if (passes >= last_pass) exit(0);
            frame_number = 0;
            inc = 1;
        }
        reflect_frame(frame_number, inc, zdim);
    }
    if (running) {
        rectzoom(2.0f, 2.0f);
        frame_table movie = next ? lstimulusb : lstimulusa;
        // vexdrift2 shows the backward sweeps of movie B from its inverted copy.
        if (next && inc == -1 && lstimulusb2 != nullptr) movie = lstimulusb2;
        lrectwrite(80, 2, static_cast<short>(xdim + 79), static_cast<short>(ydim + 1), movie[frame_number]);
    }
    swapbuffers();
}

void open_presentation() {
    prefposition(144, 802, 472, 976);
    prefsize(660, 505);
    foreground();
    winopen("quorvel");
    RGBmode();
    doublebuffer();
    gconfig();
    subpixel(1);
    linesmooth(1);
    ortho2(-326.73267f, 326.73267f, -250.0f, 250.0f);

    qdevice(LEFTMOUSE);
    qdevice(RIGHTMOUSE);
    qdevice(ESCKEY);
    qdevice(F1KEY);
    qdevice(F2KEY);

    // The waiting screen: a white fixation polygon on black.
    RGBcolor(0, 0, 0);
    clear();
    draw_fxpt(255);
    swapbuffers();
}

void restart_block_clock() {
    read_clock(&tp);
    start = static_cast<int>(tp.tv_sec);
}

void run_presentation() {
    open_presentation();

    // The run starts when the operator's number (or anything but blank
    // input, or the end of input) has been read; the number is not used.
    printf("Type a number\n");
    fflush(stdout);
    int jnk = 0;
    if (scanf("%d", &jnk) != 1) jnk = 0;

    running = 1;
    restart_block_clock();

    for (;;) {
        if (running) draw_picture();
        if (qtest()) {
            short val = 0;
            unsigned short dev = qread(&val);
            switch (dev) {
            case ESCKEY: exit(0);
            case F1KEY:
                running = 1;
                restart_block_clock();
                break;
            case F2KEY: running = 0; break;
            default: break;  // mouse buttons and anything else: dropped
            }
        }
    }
}
