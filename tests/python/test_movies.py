"""The movies from Python: the same bytes as the programs make, in arrays
that own their memory and outlive everything they came from."""

import gc
import glob
import os
import threading

import numpy as np
import pytest

import vexdrift
from conftest import dataset_bytes, run_program

# (exptno, rings, static2, speed, offset1, offset2)
CACHE_CASES = {
    "rings": (0, 6, 0, 1.0, 0, 0),
    "pinwheels": (1, 6, 0, 1.0, 0, 0),
    "checkerboard": (2, 6, 0, 1.0, 0, 0),
    "contrast, offsets": (3, 6, 0, 1.0, 40, 30),
    "first surface static, three rings, slow": (0, 3, 1, 0.5, 0, 0),
    "pinwheels, speed not a short decimal": (1, 4, 0, 2.35, 0, 0),
    "checkerboard static": (2, 6, 1, 1.0, 0, 0),
}


def arguments(case):
    return [str(v) for v in case]


@pytest.mark.parametrize("case", CACHE_CASES.values(), ids=CACHE_CASES.keys())
def test_movies_equal_the_cache_entries_byte_for_byte(case, tmp_path):
    run_program("VEXDRIFT_PROGRAM", ["--prepare", *arguments(case)], tmp_path)
    (entry_a,) = glob.glob(str(tmp_path / "stima-*"))
    (entry_b,) = glob.glob(str(tmp_path / "stimb-*"))
    a, b = vexdrift.synthesize(*case)
    for movie, entry in ((a, entry_a), (b, entry_b)):
        assert movie.shape == (32, 250, 250) and movie.dtype == np.uint8
        assert movie.tobytes() == dataset_bytes(entry)
        # The reader gives back the same bytes.
        assert np.array_equal(vexdrift.read_dataset(entry), movie)
    assert not np.array_equal(a, b)


VEXDRIFT2_CASES = {
    "contrast, inverted movie": (3, 6, 0, 1.0, 40, 30),
    "pinwheels, where single precision differs": (1, 2, 0, 1.0, 0, 0),
}


@pytest.mark.parametrize("case", VEXDRIFT2_CASES.values(), ids=VEXDRIFT2_CASES.keys())
def test_vexdrift2_movies_equal_its_own_start(case, tmp_path):
    run_program("VEXDRIFT_REFERENCE_VEXDRIFT2", [str(tmp_path), *arguments(case)], tmp_path)
    movies = vexdrift.synthesize(*case, program="vexdrift2")
    assert len(movies) == 3
    for movie, name in zip(movies, ("a", "b", "b2")):
        assert movie.tobytes() == dataset_bytes(tmp_path / name), name


def test_vexdrift2_differs_from_vexdrift_where_its_arithmetic_does():
    # Two pinwheels: pixels on the band edges fall the other way in single
    # precision, so the masks and movie A differ.
    a1, _ = vexdrift.synthesize(1, 2)
    a2, _, inverted = vexdrift.synthesize(1, 2, program="vexdrift2")
    assert not np.array_equal(a1, a2)
    assert not inverted.any()  # outside the contrast experiment it stays black


def test_the_same_parameters_give_the_same_movies_on_every_call():
    first = vexdrift.synthesize(2, 6, 0, 1.0)
    again = vexdrift.synthesize(2, 6, 0, 1.0)
    assert all(np.array_equal(x, y) for x, y in zip(first, again))


@pytest.mark.parametrize("kwargs, message", [
    ({"program": "vexdrift3"}, "program must be"),
    ({"exptno": -1}, "exptno must be 0 to 3"),
    ({"exptno": 4}, "exptno must be 0 to 3"),
])
def test_impossible_parameters_are_refused(kwargs, message):
    with pytest.raises(ValueError, match=message):
        vexdrift.synthesize(**kwargs)


def test_arrays_are_read_only_and_own_their_memory():
    a, b = vexdrift.synthesize()
    for movie in (a, b):
        assert not movie.flags.writeable
        assert movie.flags.c_contiguous
        assert type(movie.base).__name__ == "PyCapsule"
        with pytest.raises(ValueError):
            movie[0, 0, 0] = 1


def test_views_outlive_the_arrays_and_calls_they_came_from(tmp_path):
    a, _ = vexdrift.synthesize(0)
    expected = a[5].copy()
    view = a[5]
    del a
    gc.collect()
    vexdrift.synthesize(1)  # reuses the library's state, not the view's memory
    assert np.array_equal(view, expected)

    vexdrift.write_dataset(tmp_path / "m", np.arange(2 * 3 * 4, dtype=np.uint8).reshape(2, 3, 4))
    row = vexdrift.read_dataset(tmp_path / "m")[1, 2]
    gc.collect()
    assert row.tolist() == [20, 21, 22, 23]


def test_synthesis_lets_other_threads_run_and_calls_from_threads_agree():
    expected = vexdrift.synthesize(0)
    results = [None, None]
    started = threading.Event()

    def work(i):
        started.set()
        results[i] = vexdrift.synthesize(0)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    started.wait()
    # Were the interpreter held during synthesis, this thread would barely
    # get to count until both are done.
    count = 0
    while any(t.is_alive() for t in threads):
        count += 1
    for t in threads:
        t.join()
    assert count > 10000
    for r in results:
        assert all(np.array_equal(x, y) for x, y in zip(r, expected))


def test_help_says_what_each_parameter_is():
    doc = vexdrift.synthesize.__doc__
    for parameter in ("exptno", "rings", "static2", "speed", "offset1", "offset2", "program"):
        assert f"\n{parameter} :" in doc, parameter
    for function in (vexdrift.read_dataset, vexdrift.write_dataset, vexdrift.display_frames):
        assert function.__doc__ and len(function.__doc__.splitlines()) > 3


def test_the_stubs_name_every_function_with_its_parameters():
    import ast
    import re

    stub = ast.parse(open(os.path.join(os.path.dirname(vexdrift.__file__), "__init__.pyi")).read())
    stubbed = {}
    for node in stub.body:
        if isinstance(node, ast.FunctionDef):
            a = node.args
            stubbed[node.name] = [x.arg for x in a.posonlyargs + a.args + a.kwonlyargs]
    public = {name for name in dir(vexdrift) if not name.startswith("_") and callable(getattr(vexdrift, name))}
    assert set(stubbed) == public - {"DatasetError"}
    for name, parameters in stubbed.items():
        function = getattr(vexdrift, name)
        first = function.__doc__.lstrip().splitlines()[0]
        if first.startswith(name + "("):  # the extension's own signature line
            assert re.findall(r"(\w+):", first.split("->")[0]) == parameters, name
        else:
            import inspect
            assert list(inspect.signature(function).parameters) == parameters, name
