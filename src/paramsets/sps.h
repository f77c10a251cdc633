// Sequence parameter sets with their VUI and HRD parameters, and the table of
// stored sets.
#pragma once
#include <cstdint>

#include "annexb/reader.h"
#include "bitstream/bit_reader.h"

constexpr int kMaxSchedules = 32;
constexpr int kMaxPocCycle = 256;
constexpr int kSpsTableSize = 32;

struct HrdParams {
  uint32_t cpb_cnt_minus1;
  uint32_t bit_rate_scale;
  uint32_t cpb_size_scale;
  uint32_t bit_rate_value_minus1[kMaxSchedules];
  uint32_t cpb_size_value_minus1[kMaxSchedules];
  uint32_t cbr_flag[kMaxSchedules];
  uint32_t initial_cpb_removal_delay_length_minus1;
  uint32_t cpb_removal_delay_length_minus1;
  uint32_t dpb_output_delay_length_minus1;
  uint32_t time_offset_length;
};

struct VuiParams {
  uint32_t aspect_ratio_info_present_flag;
  uint32_t aspect_ratio_idc;
  uint32_t sar_width;
  uint32_t sar_height;
  uint32_t overscan_info_present_flag;
  uint32_t overscan_appropriate_flag;
  uint32_t video_signal_type_present_flag;
  uint32_t video_format;
  uint32_t video_full_range_flag;
  uint32_t color_description_present_flag;
  uint32_t colour_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  uint32_t chroma_loc_info_present_flag;
  uint32_t chroma_sample_loc_type_top_field;
  uint32_t chroma_sample_loc_type_bottom_field;
  uint32_t timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  uint32_t fixed_frame_rate_flag;
  uint32_t nal_hrd_parameters_present_flag;
  HrdParams nal_hrd_parameters;
  uint32_t vcl_hrd_parameters_present_flag;
  HrdParams vcl_hrd_parameters;
  uint32_t low_delay_hrd_flag;
  uint32_t pic_struct_present_flag;
  uint32_t bitstream_restriction_flag;
  uint32_t motion_vectors_over_pic_boundaries_flag;
  uint32_t max_bytes_per_pic_denom;
  uint32_t max_bits_per_mb_denom;
  uint32_t log2_max_mv_length_vertical;
  uint32_t log2_max_mv_length_horizontal;
  uint32_t num_reorder_frames;
  uint32_t max_dec_frame_buffering;
};

struct SeqParset {
  uint32_t valid;
  uint32_t profile_idc;
  uint32_t constrained_set0_flag;
  uint32_t constrained_set1_flag;
  uint32_t constrained_set2_flag;
  uint32_t constrained_set3_flag;
  uint32_t level_idc;
  uint32_t seq_parameter_set_id;
  uint32_t chroma_format_idc;
  uint32_t separate_colour_plane_flag;
  uint32_t seq_scaling_matrix_present_flag;
  uint32_t seq_scaling_list_present_flag[12];
  int32_t ScalingList4x4[6][16];
  int32_t ScalingList8x8[6][64];
  uint32_t UseDefaultScalingMatrixFlag[12];
  uint32_t bit_depth_luma_minus8;
  uint32_t bit_depth_chroma_minus8;
  uint32_t log2_max_frame_num_minus4;
  uint32_t pic_order_cnt_type;
  uint32_t log2_max_pic_order_cnt_lsb_minus4;
  uint32_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[kMaxPocCycle];
  uint32_t num_ref_frames;
  uint32_t gaps_in_frame_num_value_allowed_flag;
  uint32_t pic_width_in_mbs_minus1;
  uint32_t pic_height_in_map_units_minus1;
  uint32_t frame_mbs_only_flag;
  uint32_t mb_adaptive_frame_field_flag;
  uint32_t direct_8x8_inference_flag;
  uint32_t frame_cropping_flag;
  uint32_t frame_cropping_rect_left_offset;
  uint32_t frame_cropping_rect_right_offset;
  uint32_t frame_cropping_rect_top_offset;
  uint32_t frame_cropping_rect_bottom_offset;
  uint32_t vui_parameters_present_flag;
  VuiParams vui;
};

extern SeqParset SpsTable[kSpsTableSize];
extern SeqParset* ActiveSPS;
// The table entry that the latest accepted SPS unit was stored in, or none.
extern SeqParset* LastStoredSPS;

void ProcessSPS(NALU& nalu);
int ParseSPS(BitReader& br, SeqParset& sps);
int ParseScalingList(BitReader& br, int32_t* list, int size, uint32_t& useDefaultScalingMatrixFlag);
void StoreSPS(uint32_t id, const SeqParset& sps);
bool SpsEqual(const SeqParset& a, const SeqParset& b);
SeqParset* AllocSPS();
void FreeSPS(SeqParset* sps);

// Widths of frame_num and pic_order_cnt_lsb. H.264 keeps both log2 fields
// within 0..12; larger values are held at 12 so that no shift reaches 32.
inline int FrameNumBits(const SeqParset& sps) {
  return int(sps.log2_max_frame_num_minus4 > 12 ? 12 : sps.log2_max_frame_num_minus4) + 4;
}
inline int PicOrderCntLsbBits(const SeqParset& sps) {
  return int(sps.log2_max_pic_order_cnt_lsb_minus4 > 12 ? 12 : sps.log2_max_pic_order_cnt_lsb_minus4) + 4;
}

int ParseVUI(BitReader& br, SeqParset& sps);
int ParseHRD(BitReader& br, HrdParams& hrd);
// The pass-1 frame-rate test: fixed and between 23.975 and 23.977 fps.
bool FrameRateAccepted(uint32_t time_scale, uint32_t num_units_in_tick, uint32_t fixed_frame_rate_flag);
