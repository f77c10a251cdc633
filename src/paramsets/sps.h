// The sequence parameter set with its VUI and HRD parameters, every syntax
// element under the name H.264 gives it.
#pragma once
#include <cstdint>
#include <string>

namespace cadmere::detail {

constexpr int kMaxCpbCount = 32;
constexpr int kMaxRefFramesInPocCycle = 255;
constexpr int kMaxSpsId = 31;

struct HrdParameters {
  uint32_t cpb_cnt_minus1 = 0;
  uint32_t bit_rate_scale = 0;
  uint32_t cpb_size_scale = 0;
  uint32_t bit_rate_value_minus1[kMaxCpbCount] = {};
  uint32_t cpb_size_value_minus1[kMaxCpbCount] = {};
  uint32_t cbr_flag[kMaxCpbCount] = {};
  uint32_t initial_cpb_removal_delay_length_minus1 = 23;
  uint32_t cpb_removal_delay_length_minus1 = 23;
  uint32_t dpb_output_delay_length_minus1 = 23;
  uint32_t time_offset_length = 24;
};

struct VuiParameters {
  uint32_t aspect_ratio_info_present_flag = 0;
  uint32_t aspect_ratio_idc = 0;
  uint32_t sar_width = 0;
  uint32_t sar_height = 0;
  uint32_t overscan_info_present_flag = 0;
  uint32_t overscan_appropriate_flag = 0;
  uint32_t video_signal_type_present_flag = 0;
  uint32_t video_format = 5;
  uint32_t video_full_range_flag = 0;
  uint32_t colour_description_present_flag = 0;
  uint32_t colour_primaries = 2;
  uint32_t transfer_characteristics = 2;
  uint32_t matrix_coefficients = 2;
  uint32_t chroma_loc_info_present_flag = 0;
  uint32_t chroma_sample_loc_type_top_field = 0;
  uint32_t chroma_sample_loc_type_bottom_field = 0;
  uint32_t timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  uint32_t fixed_frame_rate_flag = 0;
  uint32_t nal_hrd_parameters_present_flag = 0;
  HrdParameters nal_hrd_parameters;
  uint32_t vcl_hrd_parameters_present_flag = 0;
  HrdParameters vcl_hrd_parameters;
  uint32_t low_delay_hrd_flag = 0;
  uint32_t pic_struct_present_flag = 0;
  uint32_t bitstream_restriction_flag = 0;
  uint32_t motion_vectors_over_pic_boundaries_flag = 1;
  uint32_t max_bytes_per_pic_denom = 2;
  uint32_t max_bits_per_mb_denom = 1;
  uint32_t log2_max_mv_length_horizontal = 15;
  uint32_t log2_max_mv_length_vertical = 15;
  uint32_t max_num_reorder_frames = 16;
  uint32_t max_dec_frame_buffering = 16;
};

struct SeqParameterSet {
  uint32_t profile_idc = 0;
  uint32_t constraint_set0_flag = 0;
  uint32_t constraint_set1_flag = 0;
  uint32_t constraint_set2_flag = 0;
  uint32_t constraint_set3_flag = 0;
  uint32_t constraint_set4_flag = 0;
  uint32_t constraint_set5_flag = 0;
  uint32_t reserved_zero_2bits = 0;
  uint32_t level_idc = 0;
  uint32_t seq_parameter_set_id = 0;
  uint32_t chroma_format_idc = 1;
  uint32_t separate_colour_plane_flag = 0;
  // The early High 4:4:4 profile (144) codes this where later ones code
  // separate_colour_plane_flag.
  uint32_t residual_colour_transform_flag = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t lossless_qpprime_y_zero_flag = 0;
  uint32_t seq_scaling_matrix_present_flag = 0;
  uint32_t seq_scaling_list_present_flag[12] = {};
  // The scaling lists as coded: delta_scale of each coefficient up to the
  // one whose nextScale is 0.
  int32_t delta_scale[12][64] = {};
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint32_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  int32_t offset_for_ref_frame[kMaxRefFramesInPocCycle] = {};
  uint32_t max_num_ref_frames = 0;
  uint32_t gaps_in_frame_num_value_allowed_flag = 0;
  uint32_t pic_width_in_mbs_minus1 = 0;
  uint32_t pic_height_in_map_units_minus1 = 0;
  uint32_t frame_mbs_only_flag = 0;
  uint32_t mb_adaptive_frame_field_flag = 0;
  uint32_t direct_8x8_inference_flag = 0;
  uint32_t frame_cropping_flag = 0;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;
  uint32_t vui_parameters_present_flag = 0;
  VuiParameters vui;
};

// The profiles whose SPS syntax is known here: Baseline, Main, Extended, the
// High profiles, CAVLC 4:4:4 Intra, and the scalable ones.
bool SpsSyntaxKnown(uint32_t profile_idc);
// Profiles that code chroma_format_idc and the elements after it.
bool SpsCarriesChromaFormat(uint32_t profile_idc);

// The profile's name by profile_idc and the constraint flags that narrow
// it (Annex A): "Constrained Baseline", "High 10 Intra", ...
std::string ProfileName(const SeqParameterSet& sps);
// The level as Annex A names it: "3.1", "4", and "1b" (level_idc 11 with
// constraint_set3_flag in Baseline, Main and Extended, or level_idc 9).
std::string LevelName(const SeqParameterSet& sps);

// The picture's size after cropping (7.4.2.1.1); false, with the size
// before cropping, when the cropping takes the whole picture or more.
bool CroppedSize(const SeqParameterSet& sps, uint32_t& width, uint32_t& height);

// Derived values.
inline int FrameNumBits(const SeqParameterSet& sps) { return int(sps.log2_max_frame_num_minus4) + 4; }
inline int PicOrderCntLsbBits(const SeqParameterSet& sps) {
  return int(sps.log2_max_pic_order_cnt_lsb_minus4) + 4;
}
// Either HRD, NAL first: the one whose lengths the SEI messages use.
inline const HrdParameters* SpsHrd(const SeqParameterSet& sps) {
  if (!sps.vui_parameters_present_flag) return nullptr;
  if (sps.vui.nal_hrd_parameters_present_flag) return &sps.vui.nal_hrd_parameters;
  if (sps.vui.vcl_hrd_parameters_present_flag) return &sps.vui.vcl_hrd_parameters;
  return nullptr;
}

}  // namespace cadmere::detail
