// pic_parameter_set_rbsp() up to its trailing bits, described once.
#pragma once
#include "bitstream/syntax.h"
#include "paramsets/pps.h"
#include "paramsets/scaling_list_syntax.h"

namespace cadmere::detail {

// The slice-group map's size is bounded by the largest picture H.264 has
// (level 6.2: 139264 macroblocks).
constexpr uint32_t kMaxMapUnits = 139264;

// chroma_format_idc is that of the SPS the set names (1 when the stream
// has not sent it).
template <class RW>
void pic_parameter_set_rbsp(RW& rw, PicParameterSet& p, uint32_t chroma_format_idc) {
  rw.ue("pic_parameter_set_id", p.pic_parameter_set_id, 0, kMaxPpsId);
  rw.ue("seq_parameter_set_id", p.seq_parameter_set_id, 0, 31);
  rw.flag("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
  rw.flag("bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag);
  // The upper bound of 7 keeps the loops below inside arrays of kMaxSliceGroups entries.
  rw.ue("num_slice_groups_minus1", p.num_slice_groups_minus1, 0, kMaxSliceGroups - 1);
  if (p.num_slice_groups_minus1 > 0 && rw.ok()) {
    rw.ue("slice_group_map_type", p.slice_group_map_type, 0, 6);
    if (p.slice_group_map_type == 0) {
      for (uint32_t i = 0; i <= p.num_slice_groups_minus1; ++i) rw.ue("run_length_minus1", p.run_length_minus1[i]);
    } else if (p.slice_group_map_type == 2) {
      // One rectangle fewer than there are groups: the last group takes whatever the rectangles
      // leave, so it has no corners coded. Map type 1 codes nothing further and so has no branch.
      for (uint32_t i = 0; i < p.num_slice_groups_minus1; ++i) {
        rw.ue("top_left", p.top_left[i]);
        rw.ue("bottom_right", p.bottom_right[i]);
      }
    } else if (p.slice_group_map_type >= 3 && p.slice_group_map_type <= 5) {
      rw.flag("slice_group_change_direction_flag", p.slice_group_change_direction_flag);
      rw.ue("slice_group_change_rate_minus1", p.slice_group_change_rate_minus1, 0, kMaxMapUnits - 1);
    } else if (p.slice_group_map_type == 6) {
      rw.ue("pic_size_in_map_units_minus1", p.pic_size_in_map_units_minus1, 0, kMaxMapUnits - 1);
      const uint32_t groups = p.num_slice_groups_minus1 + 1;
      // The bits needed to number the groups: 2 groups take 1 bit, 3 or 4 take 2, 5 to 8 take 3.
      // Three groups leave the value 3 codable but meaningless, hence the upper bound on each id
      // below.
      const int bits = groups > 4 ? 3 : groups > 2 ? 2 : 1;
      // Only reading sizes the vector. When writing, the loop follows the vector's own size, so it
      // must already hold pic_size_in_map_units_minus1 + 1 entries or the map will not match its
      // coded size.
      if (RW::kReading && rw.ok()) p.slice_group_id.assign(size_t(p.pic_size_in_map_units_minus1) + 1, 0);
      for (size_t i = 0; i < p.slice_group_id.size() && rw.ok(); ++i)
        rw.u("slice_group_id", bits, p.slice_group_id[i], 0, p.num_slice_groups_minus1);
    }
  }
  rw.ue("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1, 0, 31);
  rw.ue("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1, 0, 31);
  rw.flag("weighted_pred_flag", p.weighted_pred_flag);
  rw.u("weighted_bipred_idc", 2, p.weighted_bipred_idc, 0, 2);
  // The lower bound is -62, not -26, because 14-bit luma extends the QP range downwards by 6 for
  // each of its 6 extra bits.
  rw.se("pic_init_qp_minus26", p.pic_init_qp_minus26, -(26 + 6 * 6), 25);
  rw.se("pic_init_qs_minus26", p.pic_init_qs_minus26, -26, 25);
  rw.se("chroma_qp_index_offset", p.chroma_qp_index_offset, -12, 12);
  rw.flag("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
  rw.flag("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
  rw.flag("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
  if (rw.more_rbsp_data(p.more_rbsp_data)) {
    rw.flag("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
    rw.flag("pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag);
    if (p.pic_scaling_matrix_present_flag) {
      // Six 4x4 lists, plus 8x8 lists only with the 8x8 transform: 2 more normally (8), 6 more in
      // 4:4:4 (12). A wrong chroma_format_idc would therefore misplace every element after the
      // lists.
      const int lists = 6 + (chroma_format_idc == 3 ? 6 : 2) * int(p.transform_8x8_mode_flag);
      for (int i = 0; i < lists && rw.ok(); ++i) {
        rw.flag("pic_scaling_list_present_flag", p.pic_scaling_list_present_flag[i]);
        if (p.pic_scaling_list_present_flag[i]) scaling_list(rw, p.delta_scale[i], i < 6 ? 16 : 64);
      }
    }
    rw.se("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset, -12, 12);
  } else if (RW::kReading) {
    // Without the optional tail, H.264 gives the second chroma offset the value of the first.
    // Writing leaves the set untouched.
    p.second_chroma_qp_index_offset = p.chroma_qp_index_offset;
  }
}

}  // namespace cadmere::detail
