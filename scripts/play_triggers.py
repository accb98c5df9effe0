#!/usr/bin/env python3
"""Plays a scanner's trigger pulses into a FIFO that vexdrift reads with
--input, as a trigger box read as an input device would deliver them.

Each pulse is a key press as the Linux kernel reports it from a keyboard
(struct input_event: seconds, microseconds, type, code, value): the scan
code, the key going down, and the report that closes the batch. The time in
each record is on the monotonic clock (CLOCK_MONOTONIC), which vexdrift
times the run by, so a pulse counts at the moment written in it, not at the
moment the program reads it.

    mkfifo box
    scripts/play_triggers.py box --key 5 --tr 2 --count 154 &
    vexdrift --input box --trigger 5 --skip 4 --log rehearsal 0

By default each pulse is written at its time and stamped with it, the
first one --delay seconds after vexdrift opened the FIFO. --at-once writes them all at once, stamped from
--start on: a replay of known times, or a program whose clock is not the
machine's (the tests' headless one).
"""

import argparse
import os
import stat
import struct
import sys
import time

# <linux/input-event-codes.h>
EV_SYN, EV_KEY, EV_MSC = 0, 1, 4
SYN_REPORT, MSC_SCAN = 0, 4
KEY_PRESSED = 1

# The keys vexdrift takes from a device: the digits and the letters, by
# their place on the keyboard.
KEY_CODES = {str(d): 1 + d for d in range(1, 10)}
KEY_CODES["0"] = 11
for row, first in (("qwertyuiop", 16), ("asdfghjkl", 30), ("zxcvbnm", 44)):
    for offset, letter in enumerate(row):
        KEY_CODES[letter] = first + offset

# struct input_event with the C layout of this machine: struct timeval
# (two longs), then two unsigned shorts and an int.
RECORD = struct.Struct("@llHHi")


def record(at, kind, code, value):
    microseconds = round(at * 1e6)
    return RECORD.pack(microseconds // 1000000, microseconds % 1000000, kind, code, value)


def press(at, key):
    """The records of one key press stamped `at` seconds on the monotonic clock."""
    code = KEY_CODES[key]
    return (record(at, EV_MSC, MSC_SCAN, 0x70000 + code) + record(at, EV_KEY, code, KEY_PRESSED) +
            record(at, EV_SYN, SYN_REPORT, 0))


def positive_number(text):
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"{text} is not a time above 0")
    return value


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path", help="the FIFO vexdrift reads with --input (made when missing)")
    parser.add_argument("--key", default="5", help="the key the scanner types per volume (default 5)")
    parser.add_argument("--tr", type=positive_number, default=2.0,
                        help="seconds between pulses, the repetition time (default 2)")
    parser.add_argument("--count", type=int, default=10, help="pulses, dummy volumes included (default 10)")
    parser.add_argument("--delay", type=positive_number, default=5.0,
                        help="seconds from vexdrift opening the FIFO to the first pulse, time to "
                             "make the movies and open the window (default 5)")
    parser.add_argument("--start", type=float,
                        help="the first pulse's time in seconds on the monotonic clock, instead of --delay")
    parser.add_argument("--at-once", action="store_true",
                        help="write every pulse at once instead of each at its time")
    options = parser.parse_args()
    options.key = options.key.lower()
    if options.key not in KEY_CODES:
        parser.error(f"--key {options.key}: a trigger box types a letter or a digit")
    if options.count < 1:
        parser.error(f"--count {options.count}: at least one pulse")
    return options


def main():
    options = arguments()
    if not os.path.exists(options.path):
        os.mkfifo(options.path, 0o600)
    elif not stat.S_ISFIFO(os.stat(options.path).st_mode):
        sys.exit(f"play_triggers.py: {options.path} is not a FIFO; vexdrift reads only FIFOs and devices")
    # Opening waits until vexdrift has opened its end.
    with open(options.path, "wb", buffering=0) as box:
        start = options.start
        if start is None:
            start = time.clock_gettime(time.CLOCK_MONOTONIC) + options.delay
        for k in range(options.count):
            at = start + k * options.tr
            if not options.at_once:
                delay = at - time.clock_gettime(time.CLOCK_MONOTONIC)
                if delay > 0:
                    time.sleep(delay)
            bytes_ = press(at, options.key)
            # A short write would leave a record cut in two, read as garbage.
            if box.write(bytes_) != len(bytes_):
                sys.exit("play_triggers.py: a pulse was not written whole")
            print(f"pulse {k + 1} of {options.count} at {at:.6f} s", file=sys.stderr)


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:
        sys.exit("play_triggers.py: vexdrift closed its end of the FIFO")
    except KeyboardInterrupt:
        sys.exit(130)
