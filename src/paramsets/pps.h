// The picture parameter set, every syntax element under its H.264 name.
#pragma once
#include <cstdint>
#include <vector>

namespace cadmere::detail {

// Keeps one picture parameter set as the raw coded numbers, so that a single syntax description
// can both fill it from a stream and write it back. Elements that the stream codes only under a
// condition stay at their zero defaults in a fresh set unless they are read. kMaxSliceGroups sizes
// the slice-group arrays, so a group count has to be held to it before it is used as an index.
constexpr int kMaxPpsId = 255;
constexpr int kMaxSliceGroups = 8;

struct PicParameterSet {
  uint32_t pic_parameter_set_id = 0;
  uint32_t seq_parameter_set_id = 0;
  uint32_t entropy_coding_mode_flag = 0;
  uint32_t bottom_field_pic_order_in_frame_present_flag = 0;
  uint32_t num_slice_groups_minus1 = 0;
  uint32_t slice_group_map_type = 0;
  uint32_t run_length_minus1[kMaxSliceGroups] = {};
  uint32_t top_left[kMaxSliceGroups] = {};
  uint32_t bottom_right[kMaxSliceGroups] = {};
  uint32_t slice_group_change_direction_flag = 0;
  uint32_t slice_group_change_rate_minus1 = 0;
  uint32_t pic_size_in_map_units_minus1 = 0;
  std::vector<uint8_t> slice_group_id;  // as many as the stream says
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  uint32_t weighted_pred_flag = 0;
  uint32_t weighted_bipred_idc = 0;
  int32_t pic_init_qp_minus26 = 0;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  uint32_t deblocking_filter_control_present_flag = 0;
  uint32_t constrained_intra_pred_flag = 0;
  uint32_t redundant_pic_cnt_present_flag = 0;
  bool more_rbsp_data = false;  // the elements below are coded
  uint32_t transform_8x8_mode_flag = 0;
  uint32_t pic_scaling_matrix_present_flag = 0;
  uint32_t pic_scaling_list_present_flag[12] = {};
  // Lists 0 to 5 are 4x4 and use only their first 16 entries; lists 6 to 11 are 8x8 and use all
  // 64.
  int32_t delta_scale[12][64] = {};
  int32_t second_chroma_qp_index_offset = 0;
};

}  // namespace cadmere::detail
