"""vexdrift from Python: the stimulus movies as numpy arrays, the dataset
directories and run logs read and written by the programs' own code."""

import json
import os

from ._vexdrift import (  # noqa: F401
    DatasetError,
    __version__,
    _events_file_places,
    _read_run_texts,
    base_representation,
    display_frames,
    filter_2d,
    filter_3d,
    read_dataset,
    synthesize,
    write_dataset,
)

_FRAMES = "_frames.tsv"
_EVENTS = "_events.tsv"


def _run_files(path):
    """The frame log and events file of a run named by its prefix (--log),
    its frame log or its events file (also in a BIDS dataset, whose frame
    log lies under sourcedata/)."""
    if path.endswith(_FRAMES):
        places = [p for p in _events_file_places(path) if os.path.exists(p)]
        return path, places[0] if places else path[: -len(_FRAMES)] + _EVENTS
    if path.endswith(_EVENTS):
        beside = path[: -len(_EVENTS)] + _FRAMES
        candidates = [beside]
        absolute = os.path.abspath(path)
        top = os.path.dirname(absolute)
        while True:
            candidates.append(os.path.join(top, "sourcedata", os.path.relpath(absolute, top)[: -len(_EVENTS)] + _FRAMES))
            parent = os.path.dirname(top)
            if parent == top:
                break
            top = parent
        for frames in candidates:
            if os.path.exists(frames) and os.path.abspath(path) in map(os.path.abspath, _events_file_places(frames)):
                return frames, path
        return beside, path
    return path + _FRAMES, path + _EVENTS


def read_run(path):
    """A run's log read back as plain Python objects.

    path is the run's prefix (as given to --log), its frame log
    (PREFIX_frames.tsv) or its events file (PREFIX_events.tsv, also inside a
    BIDS dataset). Returns a dict:

    events     the events file's rows: onset, duration, trial_type, value,
               response_time (None where the file says n/a)
    swaps      the frame log's buffer swaps: onset, movie ("A"/"B"), frame,
               interval, missed
    triggers   the scanner's trigger pulses, seconds from the run's start
    sidecar    the events file's JSON sidecar as a dict (None when missing)
    audit      the trigger audit the run log makes, computed again by the
               same code from these pulses (with the sidecar's stated
               repetition time and volumes): pulses, median_interval, tr,
               faults, volumes, scan_end, expected_scan_end, blocks_past_scan
    scores     the fixation task's scores for "A" and "B" (targets, hits,
               misses, false_alarms, hit_rate, median_response_time,
               response_times), or None without a task
    paths      the files read

    A malformed file raises ValueError naming the file and line; a missing
    one FileNotFoundError.
    """
    frames_path, events_path = _run_files(os.fspath(path))
    sidecar_path = events_path[: -len(".tsv")] + ".json"
    with open(frames_path, encoding="utf-8") as f:
        frames_text = f.read()
    with open(events_path, encoding="utf-8") as f:
        events_text = f.read()
    sidecar = None
    if os.path.exists(sidecar_path):
        with open(sidecar_path, encoding="utf-8") as f:
            sidecar = json.load(f)
    triggers = ((sidecar or {}).get("Run") or {}).get("Triggers") or {}
    try:
        run = _read_run_texts(frames_text, events_text, float(triggers.get("StatedRepetitionTime", 0)),
                              int(triggers.get("StatedVolumes", 0)))
    except ValueError as e:
        which, _, reason = str(e).partition(": ")
        raise ValueError(f"{frames_path if which == 'frames' else events_path}: {reason}") from None
    run["sidecar"] = sidecar
    run["paths"] = {"frames": frames_path, "events": events_path, "sidecar": sidecar_path if sidecar else None}
    return run
