#!/usr/bin/python3
"""The Python module's costs, printed as figures:

  synthesis   vexdrift.synthesize(0) in this process, beside the C++ cold
              start (vexdrift --prepare 0 in a fresh directory: process
              start, synthesis, both datasets stored) and the import of the
              module;
  crossing    a call that does next to nothing on the C++ side (a one-pixel
              filter, a one-pixel display frame), beside a Python function
              call: what each call into the module costs before any work.

  bench/python_module.py [BUILD_DIR]       (default: build)

Uses the system's python3 and the module and program of BUILD_DIR."""

import os
import statistics
import subprocess
import sys
import tempfile
import time
import timeit

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
sys.path.insert(0, os.path.join(build, "python"))

started = time.perf_counter()
import numpy as np  # noqa: E402

numpy_import = time.perf_counter() - started
started = time.perf_counter()
import vexdrift  # noqa: E402

module_import = time.perf_counter() - started


def median_seconds(work, runs):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        work()
        times.append(time.perf_counter() - started)
    return statistics.median(times), min(times)


def cold_start():
    with tempfile.TemporaryDirectory() as where:
        env = dict(os.environ, HOME=where, XDG_CONFIG_HOME=os.path.join(where, ".config"))
        env.pop("DISPLAY", None)
        subprocess.run([os.path.join(build, "vexdrift"), "--prepare", "0"], cwd=where, env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


RUNS = 7
print(f"python {sys.version.split()[0]}, numpy {np.__version__}, vexdrift {vexdrift.__version__}")
print(f"{'import numpy':42s} {numpy_import * 1e3:9.1f} ms")
print(f"{'import vexdrift (after numpy)':42s} {module_import * 1e3:9.1f} ms")
for name, work in [("synthesize(0) from Python", lambda: vexdrift.synthesize(0)),
                   ("synthesize(3) from Python", lambda: vexdrift.synthesize(3)),
                   ("synthesize(0, program='vexdrift2')", lambda: vexdrift.synthesize(0, program="vexdrift2")),
                   ("C++ cold start: vexdrift --prepare 0", cold_start)]:
    median, best = median_seconds(work, RUNS)
    print(f"{name:42s} {median * 1e3:9.1f} ms median, {best * 1e3:.1f} ms best of {RUNS}")

pixel = np.zeros((1, 1), np.float32)
tap = np.ones(1, np.float32)
frame = np.zeros((1, 1, 1), np.uint8)


def nothing(a, b, c):
    return a


for name, call in [("Python function call (reference)", lambda: nothing(pixel, tap, tap)),
                   ("filter_2d of one pixel", lambda: vexdrift.filter_2d(pixel, tap, tap)),
                   ("display_frames of one pixel", lambda: vexdrift.display_frames(frame))]:
    number = 20000
    best = min(timeit.repeat(call, number=number, repeat=5)) / number
    print(f"{name:42s} {best * 1e6:9.2f} us per call")
