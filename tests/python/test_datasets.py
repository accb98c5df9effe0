"""Dataset directories from Python: written as the programs read them, and a
damaged or hostile one refused with the programs' message, never a crash."""

import os

import numpy as np
import pytest

import vexdrift
from conftest import dataset_bytes


@pytest.mark.parametrize("shape", [(2, 1, 1), (3, 5, 7), (32, 250, 250)])
def test_written_datasets_read_back_unchanged(tmp_path, shape):
    movie = np.random.default_rng(7).integers(0, 256, size=shape, dtype=np.uint8)
    vexdrift.write_dataset(str(tmp_path / "d"), movie)
    assert sorted(os.listdir(tmp_path / "d")) == sorted(["descriptor"] + [f"data{z}" for z in range(shape[0])])
    assert dataset_bytes(tmp_path / "d") == movie.tobytes()
    back = vexdrift.read_dataset(tmp_path / "d")
    assert back.shape == shape and np.array_equal(back, movie)


def test_a_strided_view_is_written_as_its_values(tmp_path):
    movie = np.arange(4 * 6 * 8, dtype=np.uint8).reshape(4, 6, 8)
    view = movie[:, ::2, ::-1]
    vexdrift.write_dataset(tmp_path / "v", view)
    assert np.array_equal(vexdrift.read_dataset(tmp_path / "v"), view)


@pytest.mark.parametrize("movie, error, message", [
    (np.zeros((1, 4, 4), np.uint8), ValueError, "at least 2 frames"),
    (np.zeros((4, 4), np.uint8), ValueError, "3 dimensions"),
    (np.zeros((2, 0, 4), np.uint8), ValueError, "at least 2 frames"),
    # A wider element would silently wrap: refused, not converted.
    (np.full((2, 4, 4), 300, np.int64), TypeError, ""),
    (np.zeros((2, 4, 4), np.float32), TypeError, ""),
])
def test_movies_that_are_not_byte_frames_are_refused(tmp_path, movie, error, message):
    with pytest.raises(error, match=message):
        vexdrift.write_dataset(tmp_path / "x", movie)
    assert not (tmp_path / "x").exists()


def test_a_write_that_cannot_be_made_raises_naming_the_file(tmp_path):
    with pytest.raises(vexdrift.DatasetError, match="missing"):
        vexdrift.write_dataset(tmp_path / "missing" / "deeper", np.zeros((2, 2, 2), np.uint8))


def lay_out(root, descriptor=None, frames=(), plain_file=False):
    """A dataset directory as a test describes it: frames maps names to their
    bytes, or to None for a directory of that name."""
    if plain_file:
        root.write_text("not a directory")
        return
    root.mkdir()
    if descriptor is not None:
        (root / "descriptor").write_text(descriptor)
    for name, content in dict(frames).items():
        if content is None:
            (root / name).mkdir()
        else:
            (root / name).write_bytes(content)


def descriptor(x, y, z):
    return f"(_data_files {z})\n(_channels 1)\n(_dimensions {x} {y})\n(_data_type unsigned_1 )\n"


FRAME = bytes(12)  # 4 x 3
HOSTILE = {
    "missing": (dict(descriptor=None), "cannot read"),
    "a plain file": (dict(plain_file=True), "not a dataset directory"),
    "no descriptor": (dict(descriptor=None, frames={"data0": FRAME, "data1": FRAME}), "descriptor"),
    "no size": (dict(descriptor="(_data_files 2)\n", frames={"data0": FRAME}), "no usable size"),
    "negative size": (dict(descriptor=descriptor(-4, 3, 2), frames={"data0": FRAME}), "no usable size"),
    "frame missing": (dict(descriptor=descriptor(4, 3, 2), frames={"data0": FRAME}), "data1"),
    "frame short": (dict(descriptor=descriptor(4, 3, 2), frames={"data0": FRAME, "data1": FRAME[:-1]}), "data1"),
    "frame long": (dict(descriptor=descriptor(4, 3, 2), frames={"data0": FRAME, "data1": FRAME + b"x"}), "data1"),
    "frame beyond the count": (
        dict(descriptor=descriptor(4, 3, 2), frames={"data0": FRAME, "data1": FRAME, "data2": FRAME}), "data2"),
    "frame a directory": (dict(descriptor=descriptor(4, 3, 2), frames={"data0": FRAME, "data1": None}),
                          "not a regular file"),
    "too many pixels": (dict(descriptor=descriptor(32767, 32767, 32767), frames={"data0": FRAME}), ""),
    "descriptor of binary junk": (dict(descriptor="\x00\xff(_dimensions 99999999999999 7)\n" * 50,
                                       frames={"data0": FRAME}), ""),
}


@pytest.mark.parametrize("layout, message", HOSTILE.values(), ids=HOSTILE.keys())
def test_damaged_or_hostile_datasets_raise_with_the_programs_message(tmp_path, layout, message):
    root = tmp_path / "d"
    if layout.get("descriptor", "") is not None or layout.get("frames") or layout.get("plain_file"):
        lay_out(root, **layout)
    with pytest.raises(vexdrift.DatasetError, match=message) as caught:
        vexdrift.read_dataset(root)
    text = str(caught.value)
    assert text and "\n" not in text and not text.startswith("vexdrift-inspect")


def test_a_pipe_in_place_of_a_frame_is_refused_without_waiting(tmp_path):
    root = tmp_path / "d"
    lay_out(root, descriptor=descriptor(4, 3, 2), frames={"data0": FRAME})
    os.mkfifo(root / "data1")
    with pytest.raises(vexdrift.DatasetError, match="pipe"):
        vexdrift.read_dataset(root)


def test_the_module_still_works_after_a_refusal(tmp_path):
    with pytest.raises(vexdrift.DatasetError):
        vexdrift.read_dataset(tmp_path / "nothing")
    vexdrift.write_dataset(tmp_path / "ok", np.ones((2, 2, 2), np.uint8))
    assert vexdrift.read_dataset(tmp_path / "ok").sum() == 8
