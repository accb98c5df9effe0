"""A run's log read back from Python: a headless run of vexdrift's own start
with a scanner and the fixation task, its rows, audit and scores equal to what
the run wrote."""

import csv
import os
import shutil

import pytest

import vexdrift
from conftest import run_program

RUN_OPTIONS = ["--trigger", "5", "--skip", "2", "--tr", "1", "--fixation-task", "--seed", "7", "--response-keys", "1"]


@pytest.fixture(scope="module")
def logged_run(tmp_path_factory):
    where = tmp_path_factory.mktemp("run")
    run_program("VEXDRIFT_REFERENCE_RUN", ["--log", "run", *RUN_OPTIONS, "0"], where)
    return where


@pytest.fixture(scope="module")
def bids_run(tmp_path_factory):
    where = tmp_path_factory.mktemp("bids")
    run_program("VEXDRIFT_REFERENCE_RUN",
                ["--bids", "ds", "--sub", "01", "--task", "rings", "--run", "1", *RUN_OPTIONS, "0"], where)
    return where


def table(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def n_a(text):
    return None if text == "n/a" else float(text)


def check_against_files(run, frames_path, events_path):
    events = table(events_path)
    assert [e["trial_type"] for e in run["events"]] == [e["trial_type"] for e in events]
    assert [e["onset"] for e in run["events"]] == [float(e["onset"]) for e in events]
    assert [e["response_time"] for e in run["events"]] == [n_a(e["response_time"]) for e in events]
    frames = table(frames_path)
    swaps = [r for r in frames if r["event"] == "swap"]
    assert len(run["swaps"]) == len(swaps) > 1000
    assert [s["onset"] for s in run["swaps"]] == [float(r["onset"]) for r in swaps]
    assert [s["movie"] for s in run["swaps"]] == [r["movie"] for r in swaps]
    assert run["triggers"] == [float(r["onset"]) for r in frames if r["event"] == "trigger"]

    sidecar = run["sidecar"]
    written = sidecar["Run"]["Triggers"]
    audit = run["audit"]
    assert audit["pulses"] == written["Pulses"] == 75
    assert audit["median_interval"] == written["MeasuredRepetitionTime"]
    assert audit["volumes"] == written["VolumesFromStart"]
    assert audit["scan_end"] == written["ScanEnd"]
    assert audit["blocks_past_scan"] == written["BlocksPastScan"]
    assert audit["faults"] == [] and written["OffByMoreThanTenPercent"] == []

    written_scores = sidecar["Run"]["FixationTask"]["Scores"]
    for movie in "AB":
        ours, theirs = run["scores"][movie], written_scores[movie]
        assert (ours["targets"], ours["hits"], ours["misses"], ours["false_alarms"]) == (
            theirs["Targets"], theirs["Hits"], theirs["Misses"], theirs["FalseAlarms"])
        assert ours["median_response_time"] == theirs["MedianResponseTime"]
        assert ours["hits"] > 0 and ours["false_alarms"] > 0


@pytest.mark.parametrize("named_by", ["prefix", "frames file", "events file"])
def test_a_logged_run_reads_back_as_the_run_wrote_it(logged_run, named_by):
    prefix = str(logged_run / "run")
    path = {"prefix": prefix, "frames file": prefix + "_frames.tsv", "events file": prefix + "_events.tsv"}[named_by]
    run = vexdrift.read_run(path)
    assert run["paths"] == {"frames": prefix + "_frames.tsv", "events": prefix + "_events.tsv",
                            "sidecar": prefix + "_events.json"}
    check_against_files(run, prefix + "_frames.tsv", prefix + "_events.tsv")


@pytest.mark.parametrize("named_by", ["frames file", "events file"])
def test_a_bids_run_is_found_across_sourcedata(bids_run, named_by):
    name = "sub-01_task-rings_run-1"
    events = bids_run / "ds" / "sub-01" / "func" / f"{name}_events.tsv"
    frames = bids_run / "ds" / "sourcedata" / "sub-01" / "func" / f"{name}_frames.tsv"
    run = vexdrift.read_run(frames if named_by == "frames file" else events)
    assert run["paths"]["frames"] == str(frames) and run["paths"]["events"] == str(events)
    check_against_files(run, frames, events)


def test_a_malformed_log_raises_naming_file_and_line(logged_run, tmp_path):
    for suffix in ("_frames.tsv", "_events.tsv", "_events.json"):
        shutil.copy(logged_run / f"run{suffix}", tmp_path / f"run{suffix}")
    lines = (tmp_path / "run_frames.tsv").read_text().splitlines(keepends=True)
    lines[5] = "0.05\tA\tseven\n"
    (tmp_path / "run_frames.tsv").write_text("".join(lines))
    with pytest.raises(ValueError, match=r"run_frames\.tsv: line 6"):
        vexdrift.read_run(tmp_path / "run")


def test_a_missing_log_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        vexdrift.read_run(tmp_path / "nothing")


def test_a_log_without_sidecar_still_reads(logged_run, tmp_path):
    for suffix in ("_frames.tsv", "_events.tsv"):
        shutil.copy(logged_run / f"run{suffix}", tmp_path / f"run{suffix}")
    run = vexdrift.read_run(str(tmp_path / "run"))
    assert run["sidecar"] is None and run["paths"]["sidecar"] is None
    assert run["scores"]["A"]["targets"] > 0
