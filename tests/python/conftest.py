"""What the module's tests share: the programs they compare with, and a home
of their own for everything they start."""

import os
import subprocess

import pytest


@pytest.fixture(autouse=True)
def own_home(tmp_path_factory, monkeypatch):
    """Neither the tests nor the programs they start see the machine's home."""
    home = tmp_path_factory.mktemp("home")
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / ".config"))
    return home


def run_program(variable, args, cwd):
    """Runs the program named by an environment variable of ctest's in cwd,
    which is its home too; a failure shows its output."""
    program = os.environ.get(variable)
    if not program:
        pytest.skip(f"{variable} is not set (run through ctest)")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=str(cwd), XDG_CONFIG_HOME=os.path.join(cwd, ".config"))
    r = subprocess.run([program, *args], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env)
    assert r.returncode == 0, f"{program} {args}: status {r.returncode}\n{r.stdout}\n{r.stderr}"
    return r


def dataset_bytes(path):
    """A dataset directory's frames, read as plain files, in order."""
    frames = sorted((p for p in os.listdir(path) if p.startswith("data")), key=lambda p: int(p[4:]))
    return b"".join(open(os.path.join(path, p), "rb").read() for p in frames)
