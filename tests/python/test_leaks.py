"""Nothing of ours stays behind a call: 1,000 calls of each routine leave the
interpreter's traced memory and the process's resident size where they were,
after refusals too. The synthesis's own temporaries are not ours; its test
allows for them and no more."""

import gc
import os
import shutil
import tracemalloc

import numpy as np
import pytest

import vexdrift

CALLS = 1000


def resident():
    """The process's resident bytes; 0 under the address sanitizer, whose
    quarantine keeps freed memory resident."""
    if os.environ.get("VEXDRIFT_SANITIZED"):
        return 0
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    where = tmp_path_factory.mktemp("leaks")
    movie = np.random.default_rng(3).integers(0, 256, size=(4, 64, 64), dtype=np.uint8)
    vexdrift.write_dataset(where / "movie", movie)
    return where, movie


def calls(where, movie):
    image = movie[0].astype(np.float32)
    taps = np.array([0.25, 0.5, 0.25], np.float32)
    return {
        "read_dataset": lambda: vexdrift.read_dataset(where / "movie"),
        "write_dataset": lambda: vexdrift.write_dataset(where / "written", movie),
        "display_frames": lambda: vexdrift.display_frames(movie, mirror="h"),
        "filter_2d": lambda: vexdrift.filter_2d(image, taps, taps),
        "filter_3d": lambda: vexdrift.filter_3d(movie.astype(np.float32), taps, taps, taps),
        "base_representation": lambda: vexdrift.base_representation(image),
    }


def refused(where):
    def expect(error, call):
        try:
            call()
        except error:
            return
        raise AssertionError("not refused")
    return {
        "a missing dataset": lambda: expect(vexdrift.DatasetError, lambda: vexdrift.read_dataset(where / "none")),
        "a short frame": lambda: expect(vexdrift.DatasetError, lambda: vexdrift.read_dataset(where / "short")),
        "a small filter input": lambda: expect(ValueError, lambda: vexdrift.filter_2d(np.zeros((2, 2)), [1] * 5, [1])),
    }


def growth(call, count):
    """Traced and resident bytes added by count calls, after a warm-up."""
    for _ in range(20):
        call()
    gc.collect()
    tracemalloc.start()
    traced, rss = tracemalloc.get_traced_memory()[0], resident()
    for _ in range(count):
        call()
    gc.collect()
    traced_after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    return traced_after - traced, resident() - rss


@pytest.mark.parametrize("name", ["read_dataset", "write_dataset", "display_frames", "filter_2d", "filter_3d",
                                  "base_representation"])
def test_calls_leave_nothing_behind(inputs, name):
    where, movie = inputs
    traced, rss = growth(calls(where, movie)[name], CALLS)
    # A kept array or capsule would add over 100 bytes a call to the traced
    # memory, a kept 16 KiB frame or more 16 MB to the resident size.
    assert traced < 32 * 1024, traced
    assert rss < 4 * 1024 * 1024, rss


@pytest.mark.parametrize("name", ["a missing dataset", "a short frame", "a small filter input"])
def test_refusals_leave_nothing_behind(inputs, name):
    where, movie = inputs
    short = where / "short"
    if not short.exists():
        shutil.copytree(where / "movie", short)
        with open(short / "data1", "r+b") as f:
            f.truncate(100)
    traced, rss = growth(refused(where)[name], CALLS)
    assert traced < 32 * 1024, traced
    assert rss < 4 * 1024 * 1024, rss


def test_synthesis_keeps_nothing_of_ours():
    # A synthesis takes about a second: fewer calls. Each leaves its own
    # float temporaries (being fixed in the synthesis itself), about one
    # movie's size; a movie or intermediate movie of ours kept would add at
    # least one more.
    movie_bytes = 32 * 250 * 250
    count = 20
    traced, rss = growth(lambda: vexdrift.synthesize(0), count)
    assert traced < 32 * 1024, traced
    assert rss / count < 1.5 * movie_bytes, rss / count
