"""vexdrift from Python: the stimulus movies as numpy arrays, the dataset
directories and run logs read and written by the programs' own code."""

from ._vexdrift import (  # noqa: F401
    DatasetError,
    __version__,
    base_representation,
    display_frames,
    filter_2d,
    filter_3d,
    read_dataset,
    synthesize,
    write_dataset,
)
