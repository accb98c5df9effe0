"""The library's filters and base representation from Python: float32 in and
out, the library's own arithmetic and refusals."""

import numpy as np
import pytest

import vexdrift


def test_an_impulse_gives_back_the_taps_turned_round():
    # Correlation: tap k weighs the sample k - len/2 away, so around an
    # impulse the taps appear reversed, in each direction.
    image = np.zeros((9, 11), np.float32)
    image[4, 5] = 1.0
    xtaps = np.array([1, 2, 3, 4, 5], np.float32)
    ytaps = np.array([10, 20, 30], np.float32)
    out = vexdrift.filter_2d(image, xtaps, ytaps)
    assert out.dtype == np.float32 and out.shape == image.shape and out.flags.writeable
    expected = np.zeros_like(image)
    expected[3:6, 3:8] = np.outer(ytaps[::-1], xtaps[::-1])
    assert np.array_equal(out, expected)


def test_borders_mirror_once_so_a_flat_picture_stays_flat():
    flat = np.full((6, 7), 3.0, np.float32)
    taps = [0.25, 0.5, 0.25]
    assert np.array_equal(vexdrift.filter_2d(flat, taps, taps), flat)
    assert np.array_equal(vexdrift.filter_3d(np.stack([flat] * 4), taps, taps, taps), np.stack([flat] * 4))


def test_the_3d_filter_with_a_unit_time_tap_is_the_2d_filter_frame_by_frame():
    movie = np.random.default_rng(1).random((4, 9, 11)).astype(np.float32)
    xtaps = np.array([0.1, 0.2, 0.7], np.float32)
    ytaps = np.array([0.05, 0.25, 0.4, 0.25, 0.05], np.float32)
    by_frame = np.stack([vexdrift.filter_2d(frame, xtaps, ytaps) for frame in movie])
    assert np.array_equal(vexdrift.filter_3d(movie, xtaps, ytaps, [1.0]), by_frame)


def test_doubles_are_taken_as_float32():
    image = np.random.default_rng(2).random((8, 8))
    taps = [0.3, 0.4, 0.3]
    assert np.array_equal(vexdrift.filter_2d(image, taps, taps),
                          vexdrift.filter_2d(image.astype(np.float32), taps, taps))


@pytest.mark.parametrize("call, message", [
    (lambda: vexdrift.filter_2d(np.zeros((2, 9), np.float32), [1], [1, 2, 3, 4, 5]), "2 rows too few"),
    (lambda: vexdrift.filter_2d(np.zeros((9, 2), np.float32), [1, 2, 3, 4, 5], [1]), "2 columns too few"),
    (lambda: vexdrift.filter_3d(np.zeros((1, 9, 9), np.float32), [1], [1], [1, 2, 1]), "frames too few"),
    (lambda: vexdrift.filter_2d(np.zeros(9, np.float32), [1], [1]), "2 dimensions"),
    (lambda: vexdrift.filter_3d(np.zeros((9, 9), np.float32), [1], [1], [1]), "3 dimensions"),
    (lambda: vexdrift.filter_2d(np.zeros((9, 9), np.float32), [], [1]), "xfilter must be"),
    (lambda: vexdrift.base_representation(np.zeros((19, 40), np.float32)), "too small"),
])
def test_what_the_library_refuses_raises(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def grating(along_x, size=64, period=16):
    wave = np.sin(2 * np.pi * np.arange(size) / period) * 100 + 128
    picture = np.tile(wave, (size, 1))
    return (picture if along_x else picture.T).astype(np.float32)


@pytest.mark.parametrize("along_x, strongest", [(True, 0), (False, 3)])
def test_the_base_representation_is_strongest_along_the_grating(along_x, strongest):
    bands = vexdrift.base_representation(grating(along_x))
    assert bands.dtype == np.float32 and bands.shape == (6, 16, 16)
    assert np.argmax(bands[:, 8, 8]) == strongest
    # The same size again reuses the library's constructor, to the same result.
    assert np.array_equal(vexdrift.base_representation(grating(along_x)), bands)


def test_sides_that_do_not_divide_by_4_give_a_quarter_rounded_down():
    assert vexdrift.base_representation(grating(True, size=66)).shape == (6, 16, 16)
    assert vexdrift.base_representation(np.zeros((23, 30), np.float32)).shape == (6, 5, 7)
