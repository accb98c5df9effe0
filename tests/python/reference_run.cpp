// vexdrift's own start and presentation on the headless backend: a scanner
// sending "5" every second from 1 s, a participant pressing "1" now and then,
// Escape at 75.5 s. A complete run log for the Python tests to read back.
//   python_reference_run [vexdrift's arguments...]
#include "gl.h"
#include "headless.h"
#include "run/start/start.h"

int main(int argc, char** argv) {
    headless_set_clock(1000, 0);
    headless_set_console(-1);
    for (int v = 1; v <= 80; v++) {
        headless_script_event(v, key_device('5'), 1);
        headless_script_event(v + 0.05, key_device('5'), 0);
    }
    for (double at : {7.3, 12.45, 19.6, 33.2, 41.05, 48.4, 61.1, 66.7}) {
        headless_script_event(at, key_device('1'), 1);
        headless_script_event(at + 0.1, key_device('1'), 0);
    }
    headless_script_event(75.5, ESCKEY, 1);
    run_vexdrift(argc, argv);
}
