#!/usr/bin/env python3
"""Writes a small field-coded H.264 stream bit by bit, for the fixtures that
x264 cannot make (it codes interlaced video as frames only).

    field_stream.py [--pic-struct] OUTPUT PICTURES

PICTURES is a comma-separated list, one entry per frame in decode order:
  tb  top field, then bottom field
  bt  bottom field, then top field
  b   a bottom field alone
  f   a frame picture
An entry with a leading '!' starts with an IDR picture (the first entry
always does). The stream is Main profile, 16x32 pixels, CAVLC, every
macroblock I_PCM (so any decoder gives the exact samples written), 23.976
frames per second with fixed_frame_rate_flag 1, pic_order_cnt_type 0 with the
order counts rising by 2 per frame (the field shown first gets the even
count), and an SPS and PPS in front of every IDR picture.

With --pic-struct the SPS says pic_struct_present_flag 1 and every picture
has a picture-timing message of its own: pic_struct 1 for a top field, 2 for
a bottom field, 0 for a frame, as an encoder of interlaced video writes them.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from h264bits import BitWriter, escape  # noqa: E402

LOG2_MAX_FRAME_NUM = 4
LOG2_MAX_POC_LSB = 6


def nal(nal_ref_idc, nal_unit_type, rbsp):
    return b"\x00\x00\x00\x01" + bytes([(nal_ref_idc << 5) | nal_unit_type]) + escape(rbsp)


def sps(pic_struct=False, reorder=None):
    w = BitWriter()
    w.u(8, 77)                       # profile_idc: Main
    w.u(8, 0)                        # constraint_set flags, reserved_zero_2bits
    w.u(8, 21)                       # level_idc
    w.ue(0)                          # seq_parameter_set_id
    w.ue(LOG2_MAX_FRAME_NUM - 4)     # log2_max_frame_num_minus4
    w.ue(0)                          # pic_order_cnt_type
    w.ue(LOG2_MAX_POC_LSB - 4)       # log2_max_pic_order_cnt_lsb_minus4
    w.ue(1)                          # max_num_ref_frames
    w.u(1, 0)                        # gaps_in_frame_num_value_allowed_flag
    w.ue(0)                          # pic_width_in_mbs_minus1: 16 pixels
    w.ue(0)                          # pic_height_in_map_units_minus1: 32 pixels
    w.u(1, 0)                        # frame_mbs_only_flag
    w.u(1, 0)                        # mb_adaptive_frame_field_flag
    w.u(1, 1)                        # direct_8x8_inference_flag
    w.u(1, 0)                        # frame_cropping_flag
    w.u(1, 1)                        # vui_parameters_present_flag
    w.u(1, 0)                        # aspect_ratio_info_present_flag
    w.u(1, 0)                        # overscan_info_present_flag
    w.u(1, 0)                        # video_signal_type_present_flag
    w.u(1, 0)                        # chroma_loc_info_present_flag
    w.u(1, 1)                        # timing_info_present_flag
    w.u(32, 1001)                    # num_units_in_tick
    w.u(32, 48000)                   # time_scale
    w.u(1, 1)                        # fixed_frame_rate_flag
    w.u(1, 0)                        # nal_hrd_parameters_present_flag
    w.u(1, 0)                        # vcl_hrd_parameters_present_flag
    w.u(1, int(pic_struct))          # pic_struct_present_flag
    w.u(1, int(reorder is not None))  # bitstream_restriction_flag
    if reorder is not None:
        w.u(1, 1)                    # motion_vectors_over_pic_boundaries_flag
        w.ue(0)                      # max_bytes_per_pic_denom
        w.ue(0)                      # max_bits_per_mb_denom
        w.ue(16)                     # log2_max_mv_length_horizontal
        w.ue(16)                     # log2_max_mv_length_vertical
        w.ue(reorder)                # max_num_reorder_frames
        w.ue(reorder + 1)            # max_dec_frame_buffering
    return nal(3, 7, w.rbsp())


def pps():
    w = BitWriter()
    w.ue(0)        # pic_parameter_set_id
    w.ue(0)        # seq_parameter_set_id
    w.u(1, 0)      # entropy_coding_mode_flag: CAVLC
    w.u(1, 0)      # bottom_field_pic_order_in_frame_present_flag
    w.ue(0)        # num_slice_groups_minus1
    w.ue(0)        # num_ref_idx_l0_default_active_minus1
    w.ue(0)        # num_ref_idx_l1_default_active_minus1
    w.u(1, 0)      # weighted_pred_flag
    w.u(2, 0)      # weighted_bipred_idc
    w.se(0)        # pic_init_qp_minus26
    w.se(0)        # pic_init_qs_minus26
    w.se(0)        # chroma_qp_index_offset
    w.u(1, 1)      # deblocking_filter_control_present_flag
    w.u(1, 0)      # constrained_intra_pred_flag
    w.u(1, 0)      # redundant_pic_cnt_present_flag
    return nal(3, 8, w.rbsp())


def pic_timing_unit(pic_struct):
    # pic_struct, one clock_timestamp_flag 0 (NumClockTS is 1 for 0, 1 and
    # 2), the payload's alignment, then the RBSP's trailing bits.
    return nal(0, 6, bytes([1, 1, (pic_struct << 4) | 0x04, 0x80]))


def slice_unit(idr, idr_pic_id, frame_num, field, bottom, poc, mbs, shade, mmco5=False):
    """One I slice covering the whole picture with I_PCM macroblocks; with
    mmco5, its marking says memory_management_control_operation 5."""
    w = BitWriter()
    w.ue(0)                                  # first_mb_in_slice
    w.ue(7)                                  # slice_type: I, all slices of the picture
    w.ue(0)                                  # pic_parameter_set_id
    w.u(LOG2_MAX_FRAME_NUM, frame_num)       # frame_num
    w.u(1, field)                            # field_pic_flag
    if field:
        w.u(1, bottom)                       # bottom_field_flag
    if idr:
        w.ue(idr_pic_id)                     # idr_pic_id
    w.u(LOG2_MAX_POC_LSB, poc % (1 << LOG2_MAX_POC_LSB))  # pic_order_cnt_lsb
    if idr:
        w.u(1, 0)                            # no_output_of_prior_pics_flag
        w.u(1, 0)                            # long_term_reference_flag
    elif mmco5:
        w.u(1, 1)                            # adaptive_ref_pic_marking_mode_flag
        w.ue(5)                              # memory_management_control_operation: all unused, counts restart
        w.ue(0)                              # memory_management_control_operation: end
    else:
        w.u(1, 0)                            # adaptive_ref_pic_marking_mode_flag
    w.se(0)                                  # slice_qp_delta
    w.ue(1)                                  # disable_deblocking_filter_idc
    for mb in range(mbs):
        w.ue(25)                             # mb_type: I_PCM
        while len(w.bits) % 8:
            w.u(1, 0)                        # pcm_alignment_zero_bit
        for i in range(256 + 128):           # pcm_sample_luma, then chroma
            w.u(8, 16 + (shade * 37 + mb * 11 + i * 3) % 220)
    return nal(3, 5 if idr else 1, w.rbsp())


def stream(pictures, pic_struct=False):
    out = bytearray()
    frame_num = poc_base = idr_pic_id = 0
    shade = 0
    for n, entry in enumerate(pictures.split(",")):
        idr = n == 0 or entry.startswith("!")
        kind = entry.lstrip("!")
        if idr:
            out += sps(pic_struct) + pps()
            frame_num = poc_base = 0
            idr_pic_id = (idr_pic_id + 1) % 2 if n else 0
        fields = {"tb": [0, 1], "bt": [1, 0], "b": [1], "f": [None]}[kind]
        for i, bottom in enumerate(fields):
            shade += 1
            first_of_idr = idr and i == 0
            if pic_struct:
                out += pic_timing_unit(0 if bottom is None else 1 + bottom)
            if bottom is None:
                out += slice_unit(first_of_idr, idr_pic_id, frame_num, 0, 0, poc_base, 2, shade)
            else:
                out += slice_unit(first_of_idr, idr_pic_id, frame_num, 1, bottom, poc_base + i, 1, shade)
        frame_num = (frame_num + 1) % (1 << LOG2_MAX_FRAME_NUM)
        poc_base += 2
    return bytes(out)


def main(argv):
    pic_struct = "--pic-struct" in argv[1:2]
    if pic_struct:
        argv = argv[:1] + argv[2:]
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "wb") as f:
        f.write(stream(argv[2], pic_struct))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
