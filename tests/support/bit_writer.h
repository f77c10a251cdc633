// Writes H.264 syntax bit by bit for test fixtures: u(n), ue(v), se(v),
// rbsp_trailing_bits, and whole SPS, PPS and slice-header NAL units with
// chosen field values. Independent of the engine's own bit access.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Appends bits, most significant first, to a growing byte vector. Every write goes through Bit, so
// pos_ is the exact number of bits written and bytes_ has just enough bytes to hold them, with the
// unused low bits of the last one at zero. The reference from bytes() is valid only while the
// writer lives, so the builders below return a copy.
class BitWriter {
 public:
  // Writes the low n bits of the value and silently drops higher ones: u(4, 0x13) writes 0011. A
  // length of 0 writes nothing, and n must not exceed 64.
  void u(int n, uint64_t value) {
    for (int i = n - 1; i >= 0; --i) Bit(int((value >> i) & 1));
  }
  void flag(uint32_t v) { u(1, v ? 1 : 0); }
  // Exp-Golomb code: k + 1 in binary, preceded by one zero fewer than it has digits. For k = 4 the
  // code is 101, so two zeros come first and 00101 is written; k = 0 gives a single 1. The largest
  // uint64_t can't be passed, as k + 1 would wrap to 0.
  void ue(uint64_t k) {
    const uint64_t code = k + 1;
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    u(bits, 0);
    u(bits + 1, code);
  }
  // Maps signed values to unsigned codes in the order 0, 1, -1, 2, -2. So 1 becomes 1, -1 becomes
  // 2 and -3 becomes 6.
  void se(int64_t v) { ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
  // A string of '0'/'1' characters; anything else is skipped.
  void bits(const std::string& s) {
    for (char c : s)
      if (c == '0' || c == '1') Bit(c - '0');
  }
  // The stop bit is written even at a byte boundary, where it adds a whole byte of 0x80. Callers
  // that need an optional alignment must check the position first.
  void trailing() {
    Bit(1);
    while (pos_ % 8) Bit(0);
  }
  int64_t pos() const { return pos_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Bit(int b) {
    // The byte is added before the bit is set, so back() is the byte that pos_ points into. It
    // starts at zero, which is why only ones need storing. Bit 10, for instance, is mask 0x20 in
    // the second byte.
    if (pos_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> (pos_ % 8));
    ++pos_;
  }
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
};

// A bit string read back from bytes (for comparing rewritten units).
inline uint64_t BitsAt(const std::vector<uint8_t>& d, int64_t pos, int n) {
  uint64_t v = 0;
  // The byte is pos / 8 and the shift counts from its top bit: position 10 reads byte 1 shifted
  // right by 5. There is no bounds check, so pos + n must lie within the data, and n may be at
  // most 64.
  for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((d[size_t(pos >> 3)] >> (7 - (pos & 7))) & 1);
  return v;
}

// cpb_cnt_minus1 alone decides how many schedules are written. Vectors shorter than that are
// filled with defaults and longer ones are cut off. The three fields ending in length_minus1 hold
// one less than the width, so 23 means 24 bits, while time_offset_length is the width itself.
struct HrdFields {
  uint32_t cpb_cnt_minus1 = 0;
  uint32_t bit_rate_scale = 4;
  uint32_t cpb_size_scale = 6;
  std::vector<uint32_t> bit_rate_value_minus1;  // one per schedule (missing ones are i * 10)
  std::vector<uint32_t> cpb_size_value_minus1;
  std::vector<uint32_t> cbr_flag;
  uint32_t initial_cpb_removal_delay_length_minus1 = 23;
  uint32_t cpb_removal_delay_length_minus1 = 23;
  uint32_t dpb_output_delay_length_minus1 = 23;
  uint32_t time_offset_length = 24;
};

// A field that depends on a present flag is written only when that flag is set, so changing such a
// field alone may have no effect on the bits. With the defaults everything optional is present
// except the two HRD blocks.
struct VuiFields {
  uint32_t aspect_ratio_info_present_flag = 1;
  uint32_t aspect_ratio_idc = 255;
  uint32_t sar_width = 64;
  uint32_t sar_height = 45;
  uint32_t overscan_info_present_flag = 1;
  uint32_t overscan_appropriate_flag = 1;
  uint32_t video_signal_type_present_flag = 1;
  uint32_t video_format = 5;
  uint32_t video_full_range_flag = 0;
  uint32_t color_description_present_flag = 1;
  uint32_t colour_primaries = 1;
  uint32_t transfer_characteristics = 1;
  uint32_t matrix_coefficients = 1;
  uint32_t chroma_loc_info_present_flag = 1;
  uint32_t chroma_sample_loc_type_top_field = 2;
  uint32_t chroma_sample_loc_type_bottom_field = 3;
  uint32_t timing_info_present_flag = 1;
  // A frame lasts two ticks in H.264, so these defaults mean 48000 / (2 * 1001), about 23.976
  // frames per second.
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
  uint32_t num_reorder_frames = 2;
  uint32_t max_dec_frame_buffering = 4;
};

// One scaling list as written: its delta_scale values (the writer stops
// after the delta that makes nextScale 0, as the syntax does).
struct ScalingListFields {
  bool present = false;
  // Every delta given here is written, with no running total kept. The caller has to end the
  // vector at the delta that brings nextScale to 0, or give one delta for each coefficient of the
  // list; otherwise a parser loses its place in the fields that follow.
  std::vector<int32_t> deltas;
};

// Values go into the bits unchecked, so a test can build sets that a parser should refuse. Keeping
// counts, flags and vectors consistent is up to the caller.
struct SpsFields {
  uint32_t profile_idc = 100;
  uint32_t constrained_set0_flag = 0;
  uint32_t constrained_set1_flag = 0;
  uint32_t constrained_set2_flag = 0;
  uint32_t constrained_set3_flag = 0;
  uint32_t reserved_zero_4bits = 0;
  uint32_t level_idc = 40;
  uint32_t seq_parameter_set_id = 0;
  // Written when the profile carries them (all but 66, 77, 88).
  uint32_t chroma_format_idc = 1;
  uint32_t colour_plane_or_residue_flag = 0;  // written when chroma_format_idc is 3
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t lossless_qpprime_y_zero_flag = 0;
  uint32_t seq_scaling_matrix_present_flag = 0;
  int scaling_list_count = 8;  // 8, or 12 for the 4:4:4 syntax of 44/244
  std::vector<ScalingListFields> scaling_lists;  // missing entries are absent
  // frame_num in the slice header takes this plus 4 bits, so the default gives 4 bits and values
  // from 0 to 15. The same set must be passed when writing slices, or the widths won't match.
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 2;
  uint32_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  std::vector<int32_t> offset_for_ref_frame;  // missing ones are written as 0
  uint32_t num_ref_frames = 4;
  uint32_t gaps_in_frame_num_value_allowed_flag = 0;
  // The defaults give 20 by 15 macroblocks, a 320 by 240 picture. With frame_mbs_only_flag 0 a map
  // unit covers two macroblock rows in a frame, and the same number means 480 lines.
  uint32_t pic_width_in_mbs_minus1 = 19;
  uint32_t pic_height_in_map_units_minus1 = 14;
  uint32_t frame_mbs_only_flag = 1;
  uint32_t mb_adaptive_frame_field_flag = 0;
  uint32_t direct_8x8_inference_flag = 1;
  uint32_t frame_cropping_flag = 0;
  uint32_t frame_cropping_rect_left_offset = 0;
  uint32_t frame_cropping_rect_right_offset = 0;
  uint32_t frame_cropping_rect_top_offset = 0;
  uint32_t frame_cropping_rect_bottom_offset = 0;
  uint32_t vui_parameters_present_flag = 1;
  VuiFields vui;
};

// Bit positions (within the RBSP, after the header byte) of the fields that
// the writing pass overwrites.
struct SpsLayout {
  // -1 means the field wasn't written, which is the case for all four when the set has no VUI or
  // no timing info. In a unit from NalUnit the header byte adds 8 to each position, and escaping
  // may move it further.
  int64_t num_units_in_tick = -1;
  int64_t time_scale = -1;
  int64_t fixed_frame_rate_flag = -1;
  int64_t pic_struct_present_flag = -1;
};

// Tells whether the set has the chroma format, bit depth and scaling matrix block. Any number
// outside these three counts as carrying it, unknown profiles included.
inline bool CarriesChromaFormat(uint32_t profile_idc) {
  return profile_idc != 66 && profile_idc != 77 && profile_idc != 88;
}

inline void WriteHrd(BitWriter& w, const HrdFields& h) {
  w.ue(h.cpb_cnt_minus1);
  w.u(4, h.bit_rate_scale);
  w.u(4, h.cpb_size_scale);
  // The bound is inclusive because the count is stored minus one, so at least one schedule is
  // always written. Missing entries differ from schedule to schedule: number 2 gets rate 20, size
  // 21 and cbr_flag 0.
  for (uint32_t i = 0; i <= h.cpb_cnt_minus1; ++i) {
    w.ue(i < h.bit_rate_value_minus1.size() ? h.bit_rate_value_minus1[i] : i * 10);
    w.ue(i < h.cpb_size_value_minus1.size() ? h.cpb_size_value_minus1[i] : i * 10 + 1);
    w.flag(i < h.cbr_flag.size() ? h.cbr_flag[i] : i & 1);
  }
  // Each length has five bits, so a field above 31 would lose its upper bits.
  w.u(5, h.initial_cpb_removal_delay_length_minus1);
  w.u(5, h.cpb_removal_delay_length_minus1);
  w.u(5, h.dpb_output_delay_length_minus1);
  w.u(5, h.time_offset_length);
}

// Writes the VUI fields in syntax order and, if layout isn't null, notes where the ones to be
// patched begin. Each position is taken just before its field is written, as it depends on all the
// optional parts that came earlier.
inline void WriteVui(BitWriter& w, const VuiFields& v, SpsLayout* layout) {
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
    w.flag(v.color_description_present_flag);
    if (v.color_description_present_flag) {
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
  // Returning here also skips the HRD flags, pic_struct_present_flag and the bitstream
  // restrictions, so the caller's trailing bits come straight after this flag.
  if (!v.timing_info_present_flag) return;  // the engine refuses such a set here
  if (layout) layout->num_units_in_tick = w.pos();
  w.u(32, v.num_units_in_tick);
  if (layout) layout->time_scale = w.pos();
  w.u(32, v.time_scale);
  if (layout) layout->fixed_frame_rate_flag = w.pos();
  w.flag(v.fixed_frame_rate_flag);
  w.flag(v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) WriteHrd(w, v.nal_hrd);
  w.flag(v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) WriteHrd(w, v.vcl_hrd);
  // One flag serves both HRD blocks and is present if either of them is. Writing it without any
  // would shift every later field by a bit.
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) w.flag(v.low_delay_hrd_flag);
  // This position moves with the size of the HRD blocks before it, so it can't be worked out from
  // the timing fields alone.
  if (layout) layout->pic_struct_present_flag = w.pos();
  w.flag(v.pic_struct_present_flag);
  w.flag(v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    w.flag(v.motion_vectors_over_pic_boundaries_flag);
    w.ue(v.max_bytes_per_pic_denom);
    w.ue(v.max_bits_per_mb_denom);
    w.ue(v.log2_max_mv_length_horizontal);
    w.ue(v.log2_max_mv_length_vertical);
    w.ue(v.num_reorder_frames);
    w.ue(v.max_dec_frame_buffering);
  }
}

// The SPS RBSP (no NAL header), trailing bits included.
inline std::vector<uint8_t> SpsRbsp(const SpsFields& s, SpsLayout* layout = nullptr) {
  BitWriter w;
  w.u(8, s.profile_idc);
  w.flag(s.constrained_set0_flag);
  w.flag(s.constrained_set1_flag);
  w.flag(s.constrained_set2_flag);
  w.flag(s.constrained_set3_flag);
  w.u(4, s.reserved_zero_4bits);
  w.u(8, s.level_idc);
  w.ue(s.seq_parameter_set_id);
  if (CarriesChromaFormat(s.profile_idc)) {
    w.ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) w.flag(s.colour_plane_or_residue_flag);
    w.ue(s.bit_depth_luma_minus8);
    w.ue(s.bit_depth_chroma_minus8);
    w.flag(s.lossless_qpprime_y_zero_flag);
    w.flag(s.seq_scaling_matrix_present_flag);
    if (s.seq_scaling_matrix_present_flag) {
      for (int i = 0; i < s.scaling_list_count; ++i) {
        // The size is tested before the entry is read, so a short vector gives absent lists: each
        // still costs one 0 flag, because the number of flags comes from scaling_list_count.
        const bool present = size_t(i) < s.scaling_lists.size() && s.scaling_lists[size_t(i)].present;
        w.flag(present);
        if (present)
          for (int32_t d : s.scaling_lists[size_t(i)].deltas) w.se(d);
      }
    }
  }
  w.ue(s.log2_max_frame_num_minus4);
  w.ue(s.pic_order_cnt_type);
  // Types 0 and 1 have fields of their own. Any other type, such as 2, adds nothing after the type
  // itself.
  if (s.pic_order_cnt_type == 0) {
    w.ue(s.log2_max_pic_order_cnt_lsb_minus4);
  } else if (s.pic_order_cnt_type == 1) {
    w.flag(s.delta_pic_order_always_zero_flag);
    w.se(s.offset_for_non_ref_pic);
    w.se(s.offset_for_top_to_bottom_field);
    w.ue(s.num_ref_frames_in_pic_order_cnt_cycle);
    // The loop follows the written count, not the vector, so the number of offsets always matches
    // what a parser has been told to expect.
    for (uint32_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
      w.se(i < s.offset_for_ref_frame.size() ? s.offset_for_ref_frame[i] : 0);
  }
  w.ue(s.num_ref_frames);
  w.flag(s.gaps_in_frame_num_value_allowed_flag);
  w.ue(s.pic_width_in_mbs_minus1);
  w.ue(s.pic_height_in_map_units_minus1);
  w.flag(s.frame_mbs_only_flag);
  // This flag exists only in sets that allow field coding. Writing it for a frame-only set would
  // push direct_8x8_inference_flag and everything after it off by one bit.
  if (!s.frame_mbs_only_flag) w.flag(s.mb_adaptive_frame_field_flag);
  w.flag(s.direct_8x8_inference_flag);
  w.flag(s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    w.ue(s.frame_cropping_rect_left_offset);
    w.ue(s.frame_cropping_rect_right_offset);
    w.ue(s.frame_cropping_rect_top_offset);
    w.ue(s.frame_cropping_rect_bottom_offset);
  }
  w.flag(s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag) WriteVui(w, s.vui, layout);
  w.trailing();
  return w.bytes();
}

// Like the SPS fields, these are written unchecked. The defaults use one slice group, so the map
// fields below are ignored until num_slice_groups_minus1 is raised.
struct PpsFields {
  uint32_t pic_parameter_set_id = 0;
  uint32_t seq_parameter_set_id = 0;
  uint32_t entropy_coding_mode_flag = 1;
  uint32_t pic_order_present_flag = 0;
  uint32_t num_slice_groups_minus1 = 0;
  uint32_t slice_group_map_type = 0;
  std::vector<uint32_t> run_length_minus1;  // map type 0, one per group
  std::vector<uint32_t> top_left;           // map type 2, one per group but the last
  std::vector<uint32_t> bottom_right;
  uint32_t slice_group_change_direction_flag = 0;
  uint32_t slice_group_change_rate_minus1 = 0;
  uint32_t num_slice_group_map_units_minus1 = 0;
  std::vector<uint32_t> slice_group_id;  // map type 6, missing ones written as i mod groups
  uint32_t num_ref_idx_l0_active_minus1 = 2;
  uint32_t num_ref_idx_l1_active_minus1 = 0;
  uint32_t weighted_pred_flag = 1;
  uint32_t weighted_bipred_idc = 2;
  int32_t pic_init_qp_minus26 = -3;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = -2;
  uint32_t deblocking_filter_control_present_flag = 1;
  uint32_t constrained_intra_pred_flag = 0;
  uint32_t redundant_pic_cnt_present_flag = 0;
  // When false, the set ends after redundant_pic_cnt_present_flag and the fields below are
  // ignored. A parser can only tell the two forms apart by whether data remains before the stop
  // bit.
  bool tail = false;  // transform_8x8_mode_flag and what follows it
  uint32_t transform_8x8_mode_flag = 1;
  uint32_t pic_scaling_matrix_present_flag = 0;
  std::vector<ScalingListFields> scaling_lists;  // 6 + 2 * transform_8x8_mode_flag flags
  int32_t second_chroma_qp_index_offset = -2;
};

// The number of bits needed for the highest group id: 1 for two groups, 2 for three or four, 3 for
// five to eight. A single group also gives 1, but PpsRbsp writes no ids in that case.
inline int SliceGroupIdBits(uint32_t num_slice_groups_minus1) {
  const uint32_t groups = num_slice_groups_minus1 + 1;
  return groups > 4 ? 3 : groups > 2 ? 2 : 1;
}

inline std::vector<uint8_t> PpsRbsp(const PpsFields& p) {
  BitWriter w;
  w.ue(p.pic_parameter_set_id);
  w.ue(p.seq_parameter_set_id);
  w.flag(p.entropy_coding_mode_flag);
  w.flag(p.pic_order_present_flag);
  w.ue(p.num_slice_groups_minus1);
  if (p.num_slice_groups_minus1 != 0) {
    w.ue(p.slice_group_map_type);
    const auto at = [](const std::vector<uint32_t>& v, uint32_t i, uint32_t dflt) {
      return i < v.size() ? v[i] : dflt;
    };
    switch (p.slice_group_map_type) {
      case 0:
        // Also a stored-minus-one value: by default group i gets a run of i + 1 map units.
        for (uint32_t i = 0; i <= p.num_slice_groups_minus1; ++i) w.ue(at(p.run_length_minus1, i, i));
        break;
      case 2:
        // The bound is exclusive here because the last group is the background left over by the
        // rectangles and has no corners of its own.
        for (uint32_t i = 0; i < p.num_slice_groups_minus1; ++i) {
          w.ue(at(p.top_left, i, i));
          w.ue(at(p.bottom_right, i, 40 + i));
        }
        break;
      case 3:
      case 4:
      case 5:
        w.flag(p.slice_group_change_direction_flag);
        w.ue(p.slice_group_change_rate_minus1);
        break;
      case 6:
        w.ue(p.num_slice_group_map_units_minus1);
        // Both the count and the width must match what a parser derives. With three groups each id
        // takes 2 bits, and missing ids run 0, 1, 2, 0 and so on.
        for (uint32_t i = 0; i <= p.num_slice_group_map_units_minus1; ++i)
          w.u(SliceGroupIdBits(p.num_slice_groups_minus1),
              at(p.slice_group_id, i, i % (p.num_slice_groups_minus1 + 1)));
        break;
      // Type 1 has no parameters, so nothing may be written for it.
      default:
        break;
    }
  }
  w.ue(p.num_ref_idx_l0_active_minus1);
  w.ue(p.num_ref_idx_l1_active_minus1);
  w.flag(p.weighted_pred_flag);
  w.u(2, p.weighted_bipred_idc);
  w.se(p.pic_init_qp_minus26);
  w.se(p.pic_init_qs_minus26);
  w.se(p.chroma_qp_index_offset);
  w.flag(p.deblocking_filter_control_present_flag);
  w.flag(p.constrained_intra_pred_flag);
  w.flag(p.redundant_pic_cnt_present_flag);
  if (p.tail) {
    w.flag(p.transform_8x8_mode_flag);
    w.flag(p.pic_scaling_matrix_present_flag);
    if (p.pic_scaling_matrix_present_flag) {
      // Six 4x4 lists, and two 8x8 lists if the transform is on. The flag is used as a number
      // here, so it must be exactly 0 or 1 although flag() accepts any nonzero value.
      for (uint32_t i = 0; i < 6 + 2 * p.transform_8x8_mode_flag; ++i) {
        const bool present = i < p.scaling_lists.size() && p.scaling_lists[i].present;
        w.flag(present);
        if (present)
          for (int32_t d : p.scaling_lists[i].deltas) w.se(d);
      }
    }
    w.se(p.second_chroma_qp_index_offset);
  }
  w.trailing();
  return w.bytes();
}

// idr has two effects: it adds idr_pic_id to the header and makes SliceUnit choose NAL type 5.
// nal_ref_idc never enters the slice header, only the byte before it.
struct SliceFields {
  bool idr = false;
  int nal_ref_idc = 1;
  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = 7;
  uint32_t pic_parameter_set_id = 0;
  uint32_t colour_plane_id = 0;  // written when separate_colour_plane_flag is 1
  uint32_t frame_num = 0;
  uint32_t field_pic_flag = 0;
  uint32_t bottom_field_flag = 0;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {0, 0};
};

// The SPS bit is shared by two meanings. It only announces separate planes for profiles 44 and 244
// with chroma_format_idc 3; elsewhere the result is 0 and the slice header has no colour_plane_id.
inline uint32_t SeparateColourPlaneFlag(const SpsFields& s) {
  return (s.profile_idc == 44 || s.profile_idc == 244) && s.chroma_format_idc == 3 ? s.colour_plane_or_residue_flag
                                                                                   : 0;
}

// The slice header up to delta_pic_order_cnt[1] under the given sets.
inline void WriteSliceHeader(BitWriter& w, const SliceFields& sl, const SpsFields& s, const PpsFields& p) {
  w.ue(sl.first_mb_in_slice);
  w.ue(sl.slice_type);
  w.ue(sl.pic_parameter_set_id);
  if (SeparateColourPlaneFlag(s)) w.u(2, sl.colour_plane_id);
  // The width comes from the SPS, and a frame_num that doesn't fit is cut: with the default 4
  // bits, 16 is written as 0.
  w.u(int(s.log2_max_frame_num_minus4) + 4, sl.frame_num);
  if (!s.frame_mbs_only_flag) {
    w.flag(sl.field_pic_flag);
    if (sl.field_pic_flag) w.flag(sl.bottom_field_flag);
  }
  if (sl.idr) w.ue(sl.idr_pic_id);
  if (s.pic_order_cnt_type == 0) {
    w.u(int(s.log2_max_pic_order_cnt_lsb_minus4) + 4, sl.pic_order_cnt_lsb);
    // The bottom delta belongs to frames only. The test looks at field_pic_flag even when a
    // frame-only set kept it out of the header, so it must stay 0 with such a set or the delta
    // goes missing.
    if (p.pic_order_present_flag && !sl.field_pic_flag) w.se(sl.delta_pic_order_cnt_bottom);
  } else if (s.pic_order_cnt_type == 1 && !s.delta_pic_order_always_zero_flag) {
    // Reached only for type 1 with deltas allowed. For type 2, or when the set says the deltas are
    // zero, the header ends without any order count field.
    w.se(sl.delta_pic_order_cnt[0]);
    if (p.pic_order_present_flag && !sl.field_pic_flag) w.se(sl.delta_pic_order_cnt[1]);
  }
}

// That header, then a few bytes standing in for the rest of the slice, then
// the trailing bits.
inline std::vector<uint8_t> SliceRbsp(const SliceFields& sl, const SpsFields& s, const PpsFields& p,
                                      int64_t* header_bits = nullptr) {
  BitWriter w;
  WriteSliceHeader(w, sl, s, p);
  if (header_bits) *header_bits = w.pos();
  // The run of 18 zero bits holds at least one whole zero byte wherever the header ends, and two
  // when a byte boundary falls within its first three positions. The spaces are skipped.
  w.bits("1011 0110 0000 0000 0000 0000 0101 1100");  // stand-in slice data
  w.trailing();
  return w.bytes();
}

// A NAL unit without emulation prevention: header byte, then the RBSP.
inline std::vector<uint8_t> NalUnit(int nal_ref_idc, int nal_unit_type, const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> unit(rbsp.size() + 1);
  // The reference level goes in bits 5 and 6 and the type in the low five: 3 and 7 give 0x67.
  // Values above 3 or 31 would run into neighbouring bits.
  unit[0] = uint8_t((nal_ref_idc << 5) | nal_unit_type);
  for (size_t i = 0; i < rbsp.size(); ++i) unit[i + 1] = rbsp[i];
  return unit;
}

inline std::vector<uint8_t> SpsUnit(const SpsFields& s) { return NalUnit(3, 7, SpsRbsp(s)); }
inline std::vector<uint8_t> PpsUnit(const PpsFields& p) { return NalUnit(3, 8, PpsRbsp(p)); }
// The default nal_ref_idc of 1 gives a header byte of 0x25 for an IDR slice and 0x21 for any
// other. Pass the same sets that the stream carries, as the header can't be parsed without them.
inline std::vector<uint8_t> SliceUnit(const SliceFields& sl, const SpsFields& s, const PpsFields& p) {
  return NalUnit(sl.nal_ref_idc, sl.idr ? 5 : 1, SliceRbsp(sl, s, p));
}

// emulation_prevention_three_byte before any 00..03 that follows two zero
// bytes, and after a final zero byte. Written plainly, byte by byte: the
// tests hold the engine's escaper against it.
inline std::vector<uint8_t> Escape(const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : unit) {
    // The zeros before the inserted 03 no longer count, so the run starts again. 00 00 01 becomes
    // 00 00 03 01, and four zero bytes become 00 00 03 00 00, with the closing 03 added below.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  // A unit that ends in a zero byte would blend with the next start code, so 09 00 becomes 09 00
  // 03. The empty check comes first because back() needs an element.
  if (!out.empty() && out.back() == 0) out.push_back(3);
  return out;
}

// Drops every 03 that follows two zero bytes.
inline std::vector<uint8_t> Unescape(const std::vector<uint8_t>& escaped) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : escaped) {
    // The byte after the 03 isn't examined, so a 03 at the very end goes too if two zeros stand
    // before it. After a single zero it stays. The count restarts, as the dropped byte separated
    // the zeros.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Appends 00 00 00 01 and the escaped unit to an Annex B stream.
inline void AppendAnnexB(std::vector<uint8_t>& stream, const std::vector<uint8_t>& unit) {
  // The start code goes in raw. Only the unit is escaped, otherwise the start code would itself
  // receive a 03 and no longer mark anything.
  for (uint8_t b : {0, 0, 0, 1}) stream.push_back(b);
  const std::vector<uint8_t> escaped = Escape(unit);
  stream.insert(stream.end(), escaped.begin(), escaped.end());
}

// The units of an Annex B stream written with four-byte start codes, each
// without its start code and still escaped.
inline std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<size_t> starts;
  // Escaped units contain no three zero bytes in a row and don't end in zero, so this pattern
  // matches only at real start codes. Adding 3 to i, rather than subtracting from the size, keeps
  // streams shorter than four bytes from wrapping around.
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) starts.push_back(i);
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t from = starts[k] + 4;
    // A unit ends where the next start code begins, and the last one runs to the end of the
    // stream. Bytes before the first start code are left out, and a stream with none gives an
    // empty list.
    const size_t to = k + 1 < starts.size() ? starts[k + 1] : s.size();
    units.emplace_back(s.begin() + long(from), s.begin() + long(to));
  }
  return units;
}
