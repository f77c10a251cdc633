// Whole SPS, PPS, slice and SEI units with chosen field values, written
// with the bit writer of stream_bits.h. Any value can be written, ranges
// or not: the hostile tests need sets that no encoder makes.
#pragma once
#include <cstdint>
#include <vector>

#include "support/stream_bits.h"

namespace stream {

// Delay fields hold a length minus one, so 23 announces 24 bits, while time_offset_length is the
// length itself. The scales go out in 4 bits and the lengths in 5; a larger value loses its high
// bits.
struct HrdFields {
  uint32_t cpb_cnt_minus1 = 0;
  uint32_t bit_rate_scale = 4;
  uint32_t cpb_size_scale = 6;
  uint32_t initial_cpb_removal_delay_length_minus1 = 23;
  uint32_t cpb_removal_delay_length_minus1 = 23;
  uint32_t dpb_output_delay_length_minus1 = 23;
  uint32_t time_offset_length = 24;
};

// 23.976 fps, fixed, no HRD parameters, no pic_struct.
struct VuiFields {
  uint32_t aspect_ratio_info_present_flag = 1;
  // Only 255 (Extended_SAR) makes WriteVui write sar_width and sar_height.
  uint32_t aspect_ratio_idc = 255;
  uint32_t sar_width = 64;
  uint32_t sar_height = 45;
  uint32_t overscan_info_present_flag = 1;
  uint32_t overscan_appropriate_flag = 1;
  uint32_t video_signal_type_present_flag = 1;
  uint32_t video_format = 5;
  uint32_t video_full_range_flag = 0;
  uint32_t colour_description_present_flag = 1;
  uint32_t colour_primaries = 1;
  uint32_t transfer_characteristics = 1;
  uint32_t matrix_coefficients = 1;
  uint32_t chroma_loc_info_present_flag = 1;
  uint32_t chroma_sample_loc_type_top_field = 2;
  uint32_t chroma_sample_loc_type_bottom_field = 3;
  uint32_t timing_info_present_flag = 1;
  // time_scale counts fields, two to a frame: 48000 / (2 * 1001) = 23.976 frames per second.
  uint32_t num_units_in_tick = 1001;
  uint32_t time_scale = 48000;
  uint32_t fixed_frame_rate_flag = 1;
  uint32_t nal_hrd_parameters_present_flag = 0;
  HrdFields nal_hrd;
  uint32_t vcl_hrd_parameters_present_flag = 0;
  HrdFields vcl_hrd;
  uint32_t low_delay_hrd_flag = 0;
  uint32_t pic_struct_present_flag = 0;
  uint32_t bitstream_restriction_flag = 1;
  uint32_t motion_vectors_over_pic_boundaries_flag = 1;
  uint32_t max_bytes_per_pic_denom = 2;
  uint32_t max_bits_per_mb_denom = 1;
  uint32_t log2_max_mv_length_horizontal = 11;
  uint32_t log2_max_mv_length_vertical = 9;
  uint32_t max_num_reorder_frames = 2;
  uint32_t max_dec_frame_buffering = 4;
};

// High profile, 4:2:0, picture order count type 0, a VUI as above.
struct SpsFields {
  uint32_t profile_idc = 100;
  uint32_t constraint_flags = 0;  // the 6 flags and 2 reserved bits
  uint32_t level_idc = 40;
  // 64 bits wide, since ue takes 64 bits and tests may want an id that does not fit in 32.
  uint64_t seq_parameter_set_id = 0;
  uint32_t chroma_format_idc = 1;  // written for profiles other than 66, 77, 88
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  // 0 gives a 4-bit frame_num. SliceRbsp takes its field widths from here, so a slice must be
  // written with the SPS that its stream carries.
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 2;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;  // each offset written as 0
  uint32_t max_num_ref_frames = 4;
  // (19 + 1) * 16 = 320 luma samples across and, below, (14 + 1) * 16 = 240 down.
  uint32_t pic_width_in_mbs_minus1 = 19;
  uint32_t pic_height_in_map_units_minus1 = 14;
  uint32_t vui_parameters_present_flag = 1;
  VuiFields vui;
};

// Where the elements of a written SPS begin, in bits of its RBSP (-1: not
// written).
struct SpsLayout {
  // Counted from profile_idc, so add 8 for a whole unit with its header byte, and unescape it
  // first. With the default fields the elements begin at bits 146, 178, 210 and 213.
  int64_t num_units_in_tick = -1;
  int64_t time_scale = -1;
  int64_t fixed_frame_rate_flag = -1;
  int64_t pic_struct_present_flag = -1;
  // CutRbsp at this bit gives the same RBSP back.
  int64_t end = -1;  // the rbsp_trailing_bits
};

// Any value but these three gets the chroma format and bit depth fields, even a number that names
// no profile.
inline bool CarriesChromaFormat(uint32_t profile_idc) {
  return profile_idc != 66 && profile_idc != 77 && profile_idc != 88;
}

// Entry values grow with the index, as the standard asks: entry 2 is written as 20, 21 and flag 0.
inline void WriteHrd(BitWriter& w, const HrdFields& h) {
  w.ue(h.cpb_cnt_minus1);
  w.u(4, h.bit_rate_scale);
  w.u(4, h.cpb_size_scale);
  // The count above goes out whole, but at most 64 entries follow it. The cap keeps a huge count
  // from making a huge unit, and ends the loop at 0xFFFFFFFF, where the first condition alone
  // would hold forever.
  for (uint32_t i = 0; i <= h.cpb_cnt_minus1 && i < 64; ++i) {
    w.ue(i * 10);      // bit_rate_value_minus1
    w.ue(i * 10 + 1);  // cpb_size_value_minus1
    w.flag(i & 1);     // cbr_flag
  }
  w.u(5, h.initial_cpb_removal_delay_length_minus1);
  w.u(5, h.cpb_removal_delay_length_minus1);
  w.u(5, h.dpb_output_delay_length_minus1);
  w.u(5, h.time_offset_length);
}

// Writes the fields in the order a parser reads them; a group whose flag is 0 leaves no bits
// behind. Without timing info the three timing positions in layout stay -1.
inline void WriteVui(BitWriter& w, const VuiFields& v, SpsLayout& layout) {
  w.flag(v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    w.u(8, v.aspect_ratio_idc);
    if (v.aspect_ratio_idc == 255) {
      w.u(16, v.sar_width);
      w.u(16, v.sar_height);
    }
  }
  w.flag(v.overscan_info_present_flag);
  if (v.overscan_info_present_flag) w.flag(v.overscan_appropriate_flag);
  w.flag(v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    w.u(3, v.video_format);
    w.flag(v.video_full_range_flag);
    w.flag(v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      w.u(8, v.colour_primaries);
      w.u(8, v.transfer_characteristics);
      w.u(8, v.matrix_coefficients);
    }
  }
  w.flag(v.chroma_loc_info_present_flag);
  if (v.chroma_loc_info_present_flag) {
    w.ue(v.chroma_sample_loc_type_top_field);
    w.ue(v.chroma_sample_loc_type_bottom_field);
  }
  w.flag(v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    // Positions are taken just before the write, so they point at the first bit of the element.
    layout.num_units_in_tick = w.pos();
    w.u(32, v.num_units_in_tick);
    layout.time_scale = w.pos();
    w.u(32, v.time_scale);
    layout.fixed_frame_rate_flag = w.pos();
    w.flag(v.fixed_frame_rate_flag);
  }
  w.flag(v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) WriteHrd(w, v.nal_hrd);
  w.flag(v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) WriteHrd(w, v.vcl_hrd);
  // Present when either HRD is, and written once even if both are.
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) w.flag(v.low_delay_hrd_flag);
  // Set for every VUI, with or without timing info, because this flag is not optional.
  layout.pic_struct_present_flag = w.pos();
  w.flag(v.pic_struct_present_flag);
  w.flag(v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    w.flag(v.motion_vectors_over_pic_boundaries_flag);
    w.ue(v.max_bytes_per_pic_denom);
    w.ue(v.max_bits_per_mb_denom);
    w.ue(v.log2_max_mv_length_horizontal);
    w.ue(v.log2_max_mv_length_vertical);
    w.ue(v.max_num_reorder_frames);
    w.ue(v.max_dec_frame_buffering);
  }
}

// The SPS RBSP (no header byte), trailing bits included.
inline Bytes SpsRbsp(const SpsFields& s, SpsLayout* layout_out = nullptr) {
  // Filled locally, so the writers need no check for a caller that passed no layout.
  SpsLayout layout;
  BitWriter w;
  w.u(8, s.profile_idc);
  w.u(8, s.constraint_flags);
  w.u(8, s.level_idc);
  w.ue(s.seq_parameter_set_id);
  if (CarriesChromaFormat(s.profile_idc)) {
    w.ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) w.flag(0);  // separate_colour_plane_flag
    w.ue(s.bit_depth_luma_minus8);
    w.ue(s.bit_depth_chroma_minus8);
    w.flag(0);  // qpprime_y_zero_transform_bypass_flag
    w.flag(0);  // seq_scaling_matrix_present_flag
  }
  w.ue(s.log2_max_frame_num_minus4);
  w.ue(s.pic_order_cnt_type);
  // Type 2 has no fields of its own, and neither this nor any other value writes more here.
  if (s.pic_order_cnt_type == 0) {
    w.ue(s.log2_max_pic_order_cnt_lsb_minus4);
  } else if (s.pic_order_cnt_type == 1) {
    w.flag(0);  // delta_pic_order_always_zero_flag
    w.se(s.offset_for_non_ref_pic);
    w.se(s.offset_for_top_to_bottom_field);
    w.ue(s.num_ref_frames_in_pic_order_cnt_cycle);
    // se(0) is a single 1 bit. The count is not capped, so it sets the size of the unit: 8,000,000
    // offsets take about 1 MB.
    for (uint32_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i) w.se(0);
  }
  w.ue(s.max_num_ref_frames);
  w.flag(0);  // gaps_in_frame_num_value_allowed_flag
  w.ue(s.pic_width_in_mbs_minus1);
  w.ue(s.pic_height_in_map_units_minus1);
  // With 1 here no mb_adaptive_frame_field_flag follows, and slices carry no field_pic_flag.
  w.flag(1);  // frame_mbs_only_flag
  w.flag(1);  // direct_8x8_inference_flag
  w.flag(0);  // frame_cropping_flag
  w.flag(s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag) WriteVui(w, s.vui, layout);
  // Must come before trailing(), which moves the position on to the next byte boundary.
  layout.end = w.pos();
  w.trailing();
  if (layout_out) *layout_out = layout;
  return w.bytes();
}

// The remaining PPS fields are constants in PpsRbsp. Map type and map units matter only when
// num_slice_groups_minus1 is not 0.
struct PpsFields {
  uint64_t pic_parameter_set_id = 0;
  uint64_t seq_parameter_set_id = 0;
  uint32_t entropy_coding_mode_flag = 1;
  uint32_t num_slice_groups_minus1 = 0;
  uint32_t slice_group_map_type = 0;
  uint32_t num_slice_group_map_units_minus1 = 0;  // map type 6
  uint32_t num_ref_idx_l0_active_minus1 = 2;
};

inline Bytes PpsRbsp(const PpsFields& p) {
  BitWriter w;
  w.ue(p.pic_parameter_set_id);
  w.ue(p.seq_parameter_set_id);
  w.flag(p.entropy_coding_mode_flag);
  w.flag(0);  // bottom_field_pic_order_in_frame_present_flag
  w.ue(p.num_slice_groups_minus1);
  if (p.num_slice_groups_minus1 != 0) {
    w.ue(p.slice_group_map_type);
    const uint32_t groups = p.num_slice_groups_minus1 + 1;
    switch (p.slice_group_map_type) {
      case 0:
        for (uint32_t i = 0; i < groups; ++i) w.ue(i);  // run_length_minus1
        break;
      case 2:
        // The last group is the background and has no rectangle, so three groups write two pairs.
        for (uint32_t i = 0; i + 1 < groups; ++i) {
          w.ue(i);       // top_left
          w.ue(40 + i);  // bottom_right
        }
        break;
      case 3:
      case 4:
      case 5:
        w.flag(0);  // slice_group_change_direction_flag
        w.ue(0);    // slice_group_change_rate_minus1
        break;
      case 6: {
        w.ue(p.num_slice_group_map_units_minus1);
        // The bits needed for an id: 2 groups take 1 bit, 3 or 4 take 2, and 5 to 8 take 3. Ids
        // then run 0, 1, 2, 0, 1 and so on for three groups.
        const int id_bits = groups > 4 ? 3 : groups > 2 ? 2 : 1;
        for (uint32_t i = 0; i <= p.num_slice_group_map_units_minus1; ++i) w.u(id_bits, i % groups);
        break;
      }
      // Type 1 has no parameters; an unknown type is written alone, and the fields after the map
      // follow at once.
      default:
        break;
    }
  }
  w.ue(p.num_ref_idx_l0_active_minus1);
  w.ue(0);     // num_ref_idx_l1_default_active_minus1
  w.flag(1);   // weighted_pred_flag
  w.u(2, 2);   // weighted_bipred_idc
  // se maps -3 to ue(6), which is written 00111.
  w.se(-3);    // pic_init_qp_minus26
  w.se(0);     // pic_init_qs_minus26
  w.se(-2);    // chroma_qp_index_offset
  w.flag(1);   // deblocking_filter_control_present_flag
  w.flag(0);   // constrained_intra_pred_flag
  w.flag(0);   // redundant_pic_cnt_present_flag
  w.trailing();
  return w.bytes();
}

// Nothing here is checked against the parameter sets. slice_type 5 to 9 says that all slices of
// the picture have one type; 7 is I.
struct SliceFields {
  bool idr = false;
  int nal_ref_idc = 1;
  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = 7;
  uint64_t pic_parameter_set_id = 0;
  uint32_t frame_num = 0;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
};

// The header up to the picture order count fields under the given SPS
// (frame pictures only), a few bytes standing in for the rest, and the
// trailing bits.
inline Bytes SliceRbsp(const SliceFields& sl, const SpsFields& s) {
  BitWriter w;
  w.ue(sl.first_mb_in_slice);
  w.ue(sl.slice_type);
  w.ue(sl.pic_parameter_set_id);
  // Only the low bits go out: with a 4-bit field, frame_num 17 is written as 1.
  w.u(int(s.log2_max_frame_num_minus4) + 4, sl.frame_num);
  if (sl.idr) w.ue(sl.idr_pic_id);
  // No delta_pic_order_cnt_bottom follows, because PpsRbsp writes
  // bottom_field_pic_order_in_frame_present_flag as 0.
  if (s.pic_order_cnt_type == 0) w.u(int(s.log2_max_pic_order_cnt_lsb_minus4) + 4, sl.pic_order_cnt_lsb);
  // One delta is enough for the same reason. It must be present, because SpsRbsp writes
  // delta_pic_order_always_zero_flag as 0.
  if (s.pic_order_cnt_type == 1) w.se(0);  // delta_pic_order_cnt[0]
  // bits skips the spaces, so 32 bits go out.
  w.bits("1011 0110 0000 0000 0000 0000 0101 1100");
  w.trailing();
  return w.bytes();
}

// A NAL unit as it is before escaping: the header byte, then the RBSP.
inline Bytes NalUnit(int nal_ref_idc, int nal_unit_type, const Bytes& rbsp) {
  Bytes unit;
  unit.reserve(rbsp.size() + 1);
  // Reference idc 3 and type 7 give 0x67. Nothing is masked: a nal_ref_idc above 3 would spill
  // into forbidden_zero_bit.
  unit.push_back(uint8_t((nal_ref_idc << 5) | nal_unit_type));
  unit.insert(unit.end(), rbsp.begin(), rbsp.end());
  return unit;
}

// For the layout as well, call SpsRbsp and wrap its result with NalUnit.
inline Bytes SpsUnit(const SpsFields& s) { return NalUnit(3, 7, SpsRbsp(s)); }
inline Bytes PpsUnit(const PpsFields& p) { return NalUnit(3, 8, PpsRbsp(p)); }
inline Bytes SliceUnit(const SliceFields& sl, const SpsFields& s) {
  return NalUnit(sl.nal_ref_idc, sl.idr ? 5 : 1, SliceRbsp(sl, s));
}
// The payload must bring its own trailing bits, since NalUnit adds none. The header byte is 0x06.
inline Bytes SeiUnit(const Bytes& rbsp) { return NalUnit(0, 6, rbsp); }

}  // namespace stream
