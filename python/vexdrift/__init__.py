"""vexdrift from Python: the stimulus movies as numpy arrays, the dataset
directories and run logs read and written by the programs' own code."""

from ._vexdrift import (  # noqa: F401
    DatasetError,
    __version__,
    display_frames,
    read_dataset,
    synthesize,
    write_dataset,
)
