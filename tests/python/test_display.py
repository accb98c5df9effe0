"""The frames as the screen shows them: the presentation's packing with the
fixation square, the gamma table and the mirror."""

import numpy as np
import pytest

import vexdrift


def ramp(frames=2, rows=20, columns=30):
    return (np.arange(frames * rows * columns) % 251).astype(np.uint8).reshape(frames, rows, columns)


def fixation(shown):
    """The square around the centre of each frame, as shown (row 0 at the top)."""
    rows, columns = shown.shape[1:]
    return shown[:, rows - 1 - (rows // 2 + 2):rows - (rows // 2 - 3), columns // 2 - 3:columns // 2 + 3]


def test_rows_turn_over_and_the_fixation_square_is_black():
    movie = ramp()
    shown = vexdrift.display_frames(movie)
    assert shown.shape == movie.shape and not shown.flags.writeable
    outside = np.ones(movie.shape, bool)
    square = (slice(None), slice(20 - 1 - 12, 20 - 7), slice(12, 18))
    outside[square] = False
    assert not shown[square].any()
    assert np.array_equal(shown[outside], movie[:, ::-1, :][outside])


@pytest.mark.parametrize("mirror, expected", [
    (None, lambda m: m[:, ::-1, :]),
    ("", lambda m: m[:, ::-1, :]),
    ("h", lambda m: m[:, ::-1, ::-1]),
    ("v", lambda m: m),
    ("hv", lambda m: m[:, :, ::-1]),
])
def test_the_mirror_flips_as_the_window_does(mirror, expected):
    # A movie with a black centre, so the fixation square changes nothing.
    movie = ramp()
    movie[:, 6:14, 10:20] = 0
    assert np.array_equal(vexdrift.display_frames(movie, mirror=mirror), expected(movie))


def test_a_gamma_table_file_maps_every_level_and_the_square(tmp_path):
    table = [min(255, 10 + i // 2) for i in range(256)]
    path = tmp_path / "gamma.txt"
    path.write_text("".join(f"{v}\n" for v in table))
    movie = np.arange(256, dtype=np.uint8).repeat(2).reshape(2, 16, 16)
    plain = vexdrift.display_frames(movie)
    for given in (path, str(path)):
        shown = vexdrift.display_frames(movie, gamma=given)
        assert np.array_equal(shown, np.array(table, np.uint8)[plain])
    # The table stays with the call: the next one shows levels as they are.
    assert np.array_equal(vexdrift.display_frames(movie), plain)


def test_a_gamma_exponent_of_one_changes_nothing_and_two_brightens():
    movie = ramp()
    assert np.array_equal(vexdrift.display_frames(movie, gamma=1), vexdrift.display_frames(movie))
    brighter = vexdrift.display_frames(movie, gamma=2.0)
    plain = vexdrift.display_frames(movie)
    assert (brighter >= plain).all() and (brighter > plain).any()


@pytest.mark.parametrize("kwargs, message", [
    ({"mirror": "x"}, "mirror must be"),
    ({"gamma": "/nonexistent/gamma.txt"}, "--gamma"),
    ({"gamma": -1.0}, "--gamma"),
])
def test_impossible_display_settings_are_refused(kwargs, message):
    with pytest.raises(ValueError, match=message):
        vexdrift.display_frames(ramp(), **kwargs)
