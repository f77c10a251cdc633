#!/usr/bin/env python3
"""Rewrites the pic_struct of every picture-timing message of a flagged
H.264 stream, for streams of film and video in one (3:2 in places, two
fields a picture in others) before anything converts such material.

    hybrid_flags.py INPUT OUTPUT RUNS

INPUT carries one picture-timing message of one byte (no HRD delays, no
clock timestamps) before each picture, as x264 --pulldown and cadmere write
them, and shows its pictures in decode order (x264 --bframes 0), so that the
n-th message is the n-th picture shown. RUNS is a comma-separated list of
COUNTxDIGITS: COUNT pictures taking the pic_struct values DIGITS in turn from
the run's first picture; "24x5463,15x3,24x5463" is 24 pictures of 3:2, 15
of two fields a picture and 24 of 3:2 again. Every other byte of INPUT is
copied as it is."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from h264bits import annexb_units  # noqa: E402

# H.264 Table E-1: the clock timestamps a pic_struct is followed by.
NUM_CLOCK_TS = {0: 1, 1: 1, 2: 1, 3: 2, 4: 2, 5: 3, 6: 3, 7: 2, 8: 3}


def pic_structs(runs):
    out = []
    for run in runs.split(","):
        count, digits = run.split("x")
        out += [int(digits[k % len(digits)]) for k in range(int(count))]
    return out


def timing_byte(pic_struct):
    # pic_struct, a clock_timestamp_flag 0 for each clock timestamp, then the
    # payload's bit_equal_to_one and zero bits to the byte's end.
    return (pic_struct << 4) | (0x08 >> NUM_CLOCK_TS[pic_struct])


def rewrite(data, values):
    out, k = bytearray(), 0
    for prefix, unit in annexb_units(data):
        if prefix and len(unit) == 5 and unit[:3] == b"\x06\x01\x01" and unit[4] == 0x80:
            if k >= len(values):
                raise SystemExit(f"the stream has more than the {len(values)} pictures RUNS gives")
            unit = unit[:3] + bytes([timing_byte(values[k])]) + unit[4:]
            k += 1
        out += (b"\x00" * (prefix - 3) + b"\x00\x00\x01" if prefix else b"") + unit
    if k != len(values):
        raise SystemExit(f"RUNS gives {len(values)} pictures, the stream has {k} picture-timing messages")
    return bytes(out)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        data = rewrite(f.read(), pic_structs(argv[3]))
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
