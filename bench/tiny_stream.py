#!/usr/bin/env python3
"""Writes a stream of many tiny pictures for the memory figures of
bench/RESULTS.md:

    tiny_stream.py OUTPUT PICTURES

An IDR picture of I_PCM macroblocks (scripts/field_stream.py), then P
frames of two skipped macroblocks each: a few bytes a picture, so that what
the engine keeps per picture, not the pictures' bytes, is what a run of
millions of them costs.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from field_stream import LOG2_MAX_FRAME_NUM, LOG2_MAX_POC_LSB, nal, pps, slice_unit, sps  # noqa: E402
from h264bits import BitWriter  # noqa: E402


def skipped_frame(frame_num, poc):
    w = BitWriter()
    w.ue(0)                                  # first_mb_in_slice
    w.ue(5)                                  # slice_type: P, all slices of the picture
    w.ue(0)                                  # pic_parameter_set_id
    w.u(LOG2_MAX_FRAME_NUM, frame_num)       # frame_num
    w.u(1, 0)                                # field_pic_flag
    w.u(LOG2_MAX_POC_LSB, poc % (1 << LOG2_MAX_POC_LSB))  # pic_order_cnt_lsb
    w.u(1, 0)                                # num_ref_idx_active_override_flag
    w.u(1, 0)                                # ref_pic_list_modification_flag_l0
    w.u(1, 0)                                # adaptive_ref_pic_marking_mode_flag
    w.se(0)                                  # slice_qp_delta
    w.ue(1)                                  # disable_deblocking_filter_idc
    w.ue(2)                                  # mb_skip_run: both macroblocks
    return nal(2, 1, w.rbsp())


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    count = int(argv[2])
    # frame_num and the order count repeat every 32 frames.
    period = b"".join(skipped_frame(n % (1 << LOG2_MAX_FRAME_NUM), 2 * n) for n in range(1, 33))
    with open(argv[1], "wb") as f:
        f.write(sps() + pps() + slice_unit(True, 0, 0, 0, 0, 0, 2, 0))
        frames = count - 1
        for _ in range(frames // 32):
            f.write(period)
        f.write(b"".join(skipped_frame(n % (1 << LOG2_MAX_FRAME_NUM), 2 * n) for n in range(1, frames % 32 + 1)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
