#!/usr/bin/env python3
"""Rewrites the sequence parameter sets of an H.264 Annex B stream bit by bit,
for the fixture streams that no encoder writes.

Every SPS is read into a list of syntax elements (name, kind, value) in
bitstream order, edited, and written back with its trailing bits and fresh
emulation prevention; all other NAL units are copied byte for byte.

    sps_rewrite.py EDIT INPUT OUTPUT

EDIT is one of:
  no-fixed-rate   fixed_frame_rate_flag := 0
  no-timing       timing_info_present_flag := 0, its three fields dropped
  no-vui          vui_parameters_present_flag := 0, the whole VUI dropped
  flat-scaling    seq_scaling_matrix_present_flag := 1 with every list (8, or
                  12 for 4:4:4) sent explicitly as flat 16, so that the pictures
                  decode as without a matrix; needs a High-family profile
  aligned-tick    num_units_in_tick 2002 and time_scale 96000 (still 23.976),
                  with VUI fields before the timing info chosen so that
                  num_units_in_tick starts on a byte boundary: 1001 written
                  there needs an emulation_prevention_three_byte (00 00 03 03 E9)
                  that the input's 2002 (00 00 07 D2) does not
  unaligned-tick  num_units_in_tick 125 and time_scale 5994 (23.976 as well),
                  num_units_in_tick starting at bit 6 of a byte: the input
                  needs an emulation_prevention_three_byte there that 1001
                  does not
  wide-crop       frame_cropping_flag := 1, frame_crop_right_offset 8 columns
                  wider than the picture (crop units of 4:2:0), the other
                  offsets 0
  quarter-rate    every HRD's bit_rate_value_minus1 set for a quarter of its
                  bit rate, the buffer size kept: the pictures arrive too
                  slowly for their removal times (a CPB underflow)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from h264bits import BitReader, BitWriter, escape, unescape, unit_spans  # noqa: E402

HIGH_PROFILES = (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135)


def element_bits(kind, value):
    w = BitWriter()
    write_element(w, kind, value)
    return len(w.bits)


def write_element(w, kind, value):
    if kind == "ue":
        w.ue(value)
    elif kind == "se":
        w.se(value)
    else:
        w.u(kind, value)


# ---- sequence parameter set -------------------------------------------------

class Elements(list):
    """The SPS as [name, kind, value] in bitstream order; kind is a bit count,
    "ue" or "se"."""

    def read(self, r, name, kind):
        value = r.ue() if kind == "ue" else r.se() if kind == "se" else r.u(kind)
        self.append([name, kind, value])
        return value

    def index(self, name):
        for i, e in enumerate(self):
            if e[0] == name:
                return i
        raise KeyError(name)

    def get(self, name):
        return self[self.index(name)][2]

    def set(self, name, value):
        self[self.index(name)][2] = value

    def bit_offset(self, name):
        """Bit position of the element within the RBSP (NAL header excluded)."""
        return sum(element_bits(k, v) for _, k, v in self[:self.index(name)])

    def rbsp(self):
        w = BitWriter()
        for _, kind, value in self:
            write_element(w, kind, value)
        return w.rbsp()


def read_scaling_list(r, e, size):
    last = nxt = 8
    for _ in range(size):
        if nxt != 0:
            delta = e.read(r, "delta_scale", "se")
            nxt = (last + delta + 256) % 256
        last = nxt if nxt != 0 else last


def read_hrd(r, e):
    cnt = e.read(r, "cpb_cnt_minus1", "ue")
    e.read(r, "bit_rate_scale", 4)
    e.read(r, "cpb_size_scale", 4)
    for _ in range(cnt + 1):
        e.read(r, "bit_rate_value_minus1", "ue")
        e.read(r, "cpb_size_value_minus1", "ue")
        e.read(r, "cbr_flag", 1)
    for name in ("initial_cpb_removal_delay_length_minus1", "cpb_removal_delay_length_minus1",
                 "dpb_output_delay_length_minus1", "time_offset_length"):
        e.read(r, name, 5)


def read_vui(r, e):
    if e.read(r, "aspect_ratio_info_present_flag", 1):
        if e.read(r, "aspect_ratio_idc", 8) == 255:
            e.read(r, "sar_width", 16)
            e.read(r, "sar_height", 16)
    if e.read(r, "overscan_info_present_flag", 1):
        e.read(r, "overscan_appropriate_flag", 1)
    if e.read(r, "video_signal_type_present_flag", 1):
        e.read(r, "video_format", 3)
        e.read(r, "video_full_range_flag", 1)
        if e.read(r, "colour_description_present_flag", 1):
            e.read(r, "colour_primaries", 8)
            e.read(r, "transfer_characteristics", 8)
            e.read(r, "matrix_coefficients", 8)
    if e.read(r, "chroma_loc_info_present_flag", 1):
        e.read(r, "chroma_sample_loc_type_top_field", "ue")
        e.read(r, "chroma_sample_loc_type_bottom_field", "ue")
    if e.read(r, "timing_info_present_flag", 1):
        e.read(r, "num_units_in_tick", 32)
        e.read(r, "time_scale", 32)
        e.read(r, "fixed_frame_rate_flag", 1)
    nal = e.read(r, "nal_hrd_parameters_present_flag", 1)
    if nal:
        read_hrd(r, e)
    vcl = e.read(r, "vcl_hrd_parameters_present_flag", 1)
    if vcl:
        read_hrd(r, e)
    if nal or vcl:
        e.read(r, "low_delay_hrd_flag", 1)
    e.read(r, "pic_struct_present_flag", 1)
    if e.read(r, "bitstream_restriction_flag", 1):
        e.read(r, "motion_vectors_over_pic_boundaries_flag", 1)
        for name in ("max_bytes_per_pic_denom", "max_bits_per_mb_denom", "log2_max_mv_length_horizontal",
                     "log2_max_mv_length_vertical", "max_num_reorder_frames", "max_dec_frame_buffering"):
            e.read(r, name, "ue")


def read_sps(rbsp):
    r = BitReader(rbsp)
    e = Elements()
    profile_idc = e.read(r, "profile_idc", 8)
    for i in range(6):
        e.read(r, f"constraint_set{i}_flag", 1)
    e.read(r, "reserved_zero_2bits", 2)
    e.read(r, "level_idc", 8)
    e.read(r, "seq_parameter_set_id", "ue")
    if profile_idc in HIGH_PROFILES:
        chroma_format_idc = e.read(r, "chroma_format_idc", "ue")
        if chroma_format_idc == 3:
            e.read(r, "separate_colour_plane_flag", 1)
        e.read(r, "bit_depth_luma_minus8", "ue")
        e.read(r, "bit_depth_chroma_minus8", "ue")
        e.read(r, "qpprime_y_zero_transform_bypass_flag", 1)
        if e.read(r, "seq_scaling_matrix_present_flag", 1):
            for i in range(8 if chroma_format_idc != 3 else 12):
                if e.read(r, f"seq_scaling_list_present_flag", 1):
                    read_scaling_list(r, e, 16 if i < 6 else 64)
    e.read(r, "log2_max_frame_num_minus4", "ue")
    poc_type = e.read(r, "pic_order_cnt_type", "ue")
    if poc_type == 0:
        e.read(r, "log2_max_pic_order_cnt_lsb_minus4", "ue")
    elif poc_type == 1:
        e.read(r, "delta_pic_order_always_zero_flag", 1)
        e.read(r, "offset_for_non_ref_pic", "se")
        e.read(r, "offset_for_top_to_bottom_field", "se")
        for _ in range(e.read(r, "num_ref_frames_in_pic_order_cnt_cycle", "ue")):
            e.read(r, "offset_for_ref_frame", "se")
    e.read(r, "max_num_ref_frames", "ue")
    e.read(r, "gaps_in_frame_num_value_allowed_flag", 1)
    e.read(r, "pic_width_in_mbs_minus1", "ue")
    e.read(r, "pic_height_in_map_units_minus1", "ue")
    if not e.read(r, "frame_mbs_only_flag", 1):
        e.read(r, "mb_adaptive_frame_field_flag", 1)
    e.read(r, "direct_8x8_inference_flag", 1)
    if e.read(r, "frame_cropping_flag", 1):
        for name in ("left", "right", "top", "bottom"):
            e.read(r, f"frame_crop_{name}_offset", "ue")
    if e.read(r, "vui_parameters_present_flag", 1):
        read_vui(r, e)
    # What follows must be the stop bit and zero bits alone.
    rest = [r.u(1) for _ in range(len(rbsp) * 8 - r.pos)]
    if not rest or rest[0] != 1 or any(rest[1:]):
        raise ValueError("SPS does not end on its rbsp_trailing_bits")
    if e.rbsp() != rbsp:
        raise ValueError("SPS does not write back to its own bytes")
    return e


# ---- edits -------------------------------------------------------------------

def edit_no_fixed_rate(e):
    e.set("fixed_frame_rate_flag", 0)


def edit_no_timing(e):
    e.set("timing_info_present_flag", 0)
    i = e.index("num_units_in_tick")
    del e[i:i + 3]


def edit_no_vui(e):
    i = e.index("vui_parameters_present_flag")
    e[i][2] = 0
    del e[i + 1:]


def edit_flat_scaling(e):
    i = e.index("seq_scaling_matrix_present_flag")
    if e[i][2]:
        raise ValueError("SPS already has a scaling matrix")
    e[i][2] = 1
    lists = 12 if e.get("chroma_format_idc") == 3 else 8
    matrix = []
    for n in range(lists):
        size = 16 if n < 6 else 64
        # 8 + 8 = 16 for the first coefficient, then no change.
        matrix += [["seq_scaling_list_present_flag", 1, 1], ["delta_scale", "se", 8]]
        matrix += [["delta_scale", "se", 0] for _ in range(size - 1)]
    e[i + 1:i + 1] = matrix


def place_tick(e, num_units_in_tick, time_scale, bit_in_byte):
    """Sets the two timing values, and tries optional VUI fields before the
    timing info, in a fixed order, until num_units_in_tick begins at the
    given bit of a byte (0 is a byte boundary)."""
    e.set("num_units_in_tick", num_units_in_tick)
    e.set("time_scale", time_scale)
    base = [list(x) for x in e]
    choices = [(signal, overscan, loc) for signal in (0, 1) for overscan in (0, 1)
               for loc in (None, 0, 1, 2, 3, 4, 5)]
    for signal, overscan, loc in choices:
        trial = Elements(list(x) for x in base)
        if signal:
            i = trial.index("video_signal_type_present_flag")
            if trial[i][2]:
                continue
            trial[i][2] = 1
            # video_format 5 (unspecified), video_full_range_flag 0,
            # colour_description_present_flag 0: five bits.
            trial[i + 1:i + 1] = [["video_format", 3, 5], ["video_full_range_flag", 1, 0],
                                  ["colour_description_present_flag", 1, 0]]
        if overscan:
            i = trial.index("overscan_info_present_flag")
            trial[i][2] = 1
            if trial[i + 1][0] != "overscan_appropriate_flag":
                trial.insert(i + 1, ["overscan_appropriate_flag", 1, 0])
        if loc is not None:
            i = trial.index("chroma_loc_info_present_flag")
            if trial[i][2]:
                continue
            trial[i][2] = 1
            trial.insert(i + 1, ["chroma_sample_loc_type_top_field", "ue", loc])
            trial.insert(i + 2, ["chroma_sample_loc_type_bottom_field", "ue", loc])
        # +8: the one-byte NAL header precedes the RBSP.
        if (8 + trial.bit_offset("num_units_in_tick")) % 8 == bit_in_byte:
            e[:] = trial
            return
    raise ValueError(f"no VUI choice puts num_units_in_tick at bit {bit_in_byte} of a byte")


def edit_aligned_tick(e):
    # 2002 on a byte boundary is 00 00 07 D2, which needs no escape; the
    # 1001 written there is 00 00 03 E9, which does.
    place_tick(e, 2002, 96000, 0)


def edit_unaligned_tick(e):
    # 125 from bit 6 on gives the bytes xxxxxx00 00 00 01 F4, which need an
    # escape (00 00 03 01); 1001 there gives xxxxxx00 00 00 0F A4, which does not.
    place_tick(e, 125, 5994, 6)


def edit_wide_crop(e):
    i = e.index("frame_cropping_flag")
    if not e[i][2]:
        e[i][2] = 1
        e[i + 1:i + 1] = [[f"frame_crop_{name}_offset", "ue", 0] for name in ("left", "right", "top", "bottom")]
    for name in ("left", "top", "bottom"):
        e.set(f"frame_crop_{name}_offset", 0)
    e.set("frame_crop_right_offset", (e.get("pic_width_in_mbs_minus1") + 1) * 8 + 4)


def edit_quarter_rate(e):
    found = False
    for element in e:
        if element[0] == "bit_rate_value_minus1":
            element[2] = max(0, (element[2] + 1) // 4 - 1)
            found = True
    if not found:
        raise ValueError("the SPS has no HRD parameters")


EDITS = {
    "no-fixed-rate": edit_no_fixed_rate,
    "no-timing": edit_no_timing,
    "no-vui": edit_no_vui,
    "flat-scaling": edit_flat_scaling,
    "aligned-tick": edit_aligned_tick,
    "unaligned-tick": edit_unaligned_tick,
    "wide-crop": edit_wide_crop,
    "quarter-rate": edit_quarter_rate,
}


def rewrite(data, edit):
    out = bytearray()
    count, last = 0, 0
    for body, end in unit_spans(data):
        out += data[last:body]
        unit = data[body:end]
        if unit and unit[0] & 0x1F == 7:
            e = read_sps(unescape(unit[1:]))
            edit(e)
            unit = unit[:1] + escape(e.rbsp())
            count += 1
        out += unit
        last = end
    out += data[last:]
    if count == 0:
        raise ValueError("stream holds no SPS")
    return bytes(out)


def main(argv):
    if len(argv) != 4 or argv[1] not in EDITS:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[2], "rb") as f:
        data = rewrite(f.read(), EDITS[argv[1]])
    with open(argv[3], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
