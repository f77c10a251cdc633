#!/usr/bin/env python3
"""Writes a small stream bit by bit whose order counts restart in mid-stream
at a memory_management_control_operation 5, as an encoder that splices
without an IDR picture writes it:

    mmco5_stream.py OUTPUT

Every picture is a frame of I_PCM macroblocks (so any decoder gives the
exact samples written, and no reference is lost when the operation marks
them all unused), a reference picture in the order of an IBBP encode: each
group of three is decoded as the last shown, then the two before it
(order counts +6, +2, +4), max_num_reorder_frames 2. After the fifth group
a picture alone, shown after every earlier one, carries the operation: its
count becomes 0 and the counts after it go on from there (6, 2, 4, ...), as
they did from the IDR picture. A converter that does not see the operation
ranks the pictures after it before it and before the pictures ahead of it.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from field_stream import LOG2_MAX_FRAME_NUM, pps, slice_unit, sps  # noqa: E402

GROUPS = 12
MMCO5_GROUP = 5


def stream():
    out = bytearray(sps(reorder=2) + pps())
    frame_num = 0
    base = 0  # order count of the last picture shown before the group
    shade = 0
    # The IDR picture alone, shown first.
    out += slice_unit(True, 0, 0, 0, 0, 0, 2, shade)
    for g in range(GROUPS):
        if g == MMCO5_GROUP:
            # The operation, on a picture alone: its count and frame_num are
            # 0 once it is decoded.
            frame_num = (frame_num + 1) % (1 << LOG2_MAX_FRAME_NUM)
            shade += 1
            out += slice_unit(False, 0, frame_num, 0, 0, base + 2, 2, shade, True)
            base = frame_num = 0
        for step in (6, 2, 4):
            frame_num = (frame_num + 1) % (1 << LOG2_MAX_FRAME_NUM)
            shade += 1
            out += slice_unit(False, 0, frame_num, 0, 0, base + step, 2, shade)
        base += 6
    return bytes(out)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "wb") as f:
        f.write(stream())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
