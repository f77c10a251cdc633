// Picture parameter sets and their table.
#pragma once
#include <cstdint>

#include "annexb/reader.h"
#include "bitstream/bit_reader.h"

constexpr int kPpsTableSize = 256;
constexpr int kMaxSliceGroups = 8;
constexpr uint32_t kMaxSliceGroupMapUnits = 60000;

struct PicParset {
  uint32_t valid;
  uint32_t pic_parameter_set_id;
  uint32_t seq_parameter_set_id;
  uint32_t entropy_coding_mode_flag;
  uint32_t transform_8x8_mode_flag;
  uint32_t pic_scaling_matrix_present_flag;
  uint32_t pic_scaling_list_present_flag[8];
  int32_t ScalingList4x4[6][16];
  int32_t ScalingList8x8[2][64];
  uint32_t UseDefaultScalingMatrixFlag[8];
  uint32_t pic_order_present_flag;
  uint32_t num_slice_groups_minus1;
  uint32_t slice_group_map_type;
  uint32_t run_length_minus1[kMaxSliceGroups];
  uint32_t top_left[kMaxSliceGroups];
  uint32_t bottom_right[kMaxSliceGroups];
  uint32_t slice_group_change_direction_flag;
  uint32_t slice_group_change_rate_minus1;
  uint32_t num_slice_group_map_units_minus1;
  uint32_t* slice_group_id;  // owned; kMaxSliceGroupMapUnits entries
  uint32_t num_ref_idx_l0_active_minus1;
  uint32_t num_ref_idx_l1_active_minus1;
  uint32_t weighted_pred_flag;
  uint32_t weighted_bipred_idc;
  int32_t pic_init_qp_minus26;
  int32_t pic_init_qs_minus26;
  int32_t chroma_qp_index_offset;
  int32_t second_chroma_qp_index_offset;
  uint32_t deblocking_filter_control_present_flag;
  uint32_t constrained_intra_pred_flag;
  uint32_t redundant_pic_cnt_present_flag;
};

extern PicParset PpsTable[kPpsTableSize];
extern PicParset* ActivePPS;

void ProcessPPS(NALU& nalu);
// Fills the record; 0 when it fits the tables, else -1 (a warning has named
// the value that does not fit, and the record must not be stored).
int ParsePPS(BitReader& br, PicParset* pps);
void StorePPS(uint32_t id, PicParset* pps);
int PpsEqual(const PicParset* a, const PicParset* b);
PicParset* AllocPPS();
void FreePPS(PicParset* pps);
