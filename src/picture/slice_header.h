// The part of slice_header() that tells pictures apart and orders them: up
// to delta_pic_order_cnt[1], and for reference pictures on to
// dec_ref_pic_marking() (whose memory_management_control_operation 5
// restarts the order count); nothing after it is read.
#pragma once
#include <algorithm>
#include <cstdint>

#include "bitstream/syntax.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"

namespace cadmere::detail {

struct SliceHeader {
  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = 0;
  uint32_t pic_parameter_set_id = 0;
  uint32_t colour_plane_id = 0;
  uint32_t frame_num = 0;
  uint32_t field_pic_flag = 0;
  uint32_t bottom_field_flag = 0;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {0, 0};
};

// The rest of the header up to dec_ref_pic_marking(), read where a picture
// may carry a memory_management_control_operation 5 (which restarts the
// picture order count, as an IDR picture does).
struct SliceMarking {
  uint32_t redundant_pic_cnt = 0;
  uint32_t direct_spatial_mv_pred_flag = 0;
  uint32_t num_ref_idx_active_override_flag = 0;
  uint32_t num_ref_idx_active_minus1[2] = {0, 0};
  // ref_pic_list_modification(): per list, the flag and its operations.
  static constexpr int kMaxOps = 66;
  struct ListModification {
    uint32_t flag = 0;
    int count = 0;  // operations before the closing modification_of_pic_nums_idc 3
    uint32_t idc[kMaxOps + 1] = {};
    uint32_t value[kMaxOps + 1] = {};
  } modification[2];
  // pred_weight_table().
  uint32_t luma_log2_weight_denom = 0, chroma_log2_weight_denom = 0;
  struct Weights {
    uint32_t luma_flag = 0, chroma_flag = 0;
    int32_t luma[2] = {0, 0};         // weight, offset
    int32_t chroma[2][2] = {{0, 0}, {0, 0}};
  } weights[2][32];
  // dec_ref_pic_marking().
  uint32_t no_output_of_prior_pics_flag = 0, long_term_reference_flag = 0;
  uint32_t adaptive_ref_pic_marking_mode_flag = 0;
  int operations = 0;  // before the closing memory_management_control_operation 0
  uint32_t operation[kMaxOps + 1] = {};
  uint32_t operation_value[kMaxOps + 1][2] = {};
  bool Mmco5() const {
    for (int i = 0; i < operations; ++i)
      if (operation[i] == 5) return true;
    return false;
  }
};

// Up to pic_parameter_set_id: what is read before the sets are known.
template <class RW>
void slice_header_start(RW& rw, SliceHeader& h) {
  rw.ue("first_mb_in_slice", h.first_mb_in_slice);
  rw.ue("slice_type", h.slice_type, 0, 9);
  rw.ue("pic_parameter_set_id", h.pic_parameter_set_id, 0, kMaxPpsId);
}

// The rest, under the active sets; IdrPicFlag from the NAL unit type.
template <class RW>
void slice_header_picture(RW& rw, SliceHeader& h, const SeqParameterSet& sps, const PicParameterSet& pps,
                          bool IdrPicFlag) {
  if (sps.separate_colour_plane_flag) rw.u("colour_plane_id", 2, h.colour_plane_id, 0, 2);
  rw.u("frame_num", FrameNumBits(sps), h.frame_num);
  // A read leaves the elements that a slice does not code at 0; a write
  // emits the header as it is.
  if (RW::kReading) {
    h.field_pic_flag = 0;
    h.bottom_field_flag = 0;
  }
  if (!sps.frame_mbs_only_flag) {
    rw.flag("field_pic_flag", h.field_pic_flag);
    if (h.field_pic_flag) rw.flag("bottom_field_flag", h.bottom_field_flag);
  }
  if (IdrPicFlag) rw.ue("idr_pic_id", h.idr_pic_id, 0, 65535);
  if (RW::kReading) {
    h.delta_pic_order_cnt_bottom = 0;
    h.delta_pic_order_cnt[0] = h.delta_pic_order_cnt[1] = 0;
  }
  if (sps.pic_order_cnt_type == 0) {
    rw.u("pic_order_cnt_lsb", PicOrderCntLsbBits(sps), h.pic_order_cnt_lsb);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag)
      rw.se("delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom);
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    rw.se("delta_pic_order_cnt", h.delta_pic_order_cnt[0]);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag)
      rw.se("delta_pic_order_cnt", h.delta_pic_order_cnt[1]);
  }
}

template <class RW>
void ref_pic_list_modification_list(RW& rw, SliceMarking::ListModification& m) {
  rw.flag("ref_pic_list_modification_flag", m.flag);
  if (!m.flag) return;
  for (int i = 0; i <= SliceMarking::kMaxOps; ++i) {
    uint32_t& idc = m.idc[i];
    if (!RW::kReading && i == m.count) idc = 3;
    // No list takes more operations than that: the last must end it.
    const bool last = i == SliceMarking::kMaxOps;
    rw.ue("modification_of_pic_nums_idc", idc, last ? 3 : 0, last ? 3 : 5);
    if (idc == 3 || !rw.ok()) {
      if (RW::kReading) m.count = i;
      return;
    }
    rw.ue(idc == 2 ? "long_term_pic_num" : "abs_diff_pic_num_minus1", m.value[i]);
  }
}

// slice_header() from after delta_pic_order_cnt through dec_ref_pic_marking()
// (slices of NAL unit types 1 and 5).
template <class RW>
void slice_header_marking(RW& rw, const SliceHeader& h, SliceMarking& m, const SeqParameterSet& sps,
                          const PicParameterSet& pps, bool IdrPicFlag, uint32_t nal_ref_idc) {
  const uint32_t type = h.slice_type % 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  const bool p = type == 0 || type == 3, b = type == 1;
  if (pps.redundant_pic_cnt_present_flag) rw.ue("redundant_pic_cnt", m.redundant_pic_cnt, 0, 127);
  if (b) rw.flag("direct_spatial_mv_pred_flag", m.direct_spatial_mv_pred_flag);
  if (RW::kReading) {
    m.num_ref_idx_active_minus1[0] = pps.num_ref_idx_l0_default_active_minus1;
    m.num_ref_idx_active_minus1[1] = pps.num_ref_idx_l1_default_active_minus1;
  }
  if (p || b) {
    rw.flag("num_ref_idx_active_override_flag", m.num_ref_idx_active_override_flag);
    if (m.num_ref_idx_active_override_flag) {
      rw.ue("num_ref_idx_l0_active_minus1", m.num_ref_idx_active_minus1[0], 0, 31);
      if (b) rw.ue("num_ref_idx_l1_active_minus1", m.num_ref_idx_active_minus1[1], 0, 31);
    }
  }
  if (type != 2 && type != 4) ref_pic_list_modification_list(rw, m.modification[0]);
  if (b) ref_pic_list_modification_list(rw, m.modification[1]);
  if ((pps.weighted_pred_flag && p) || (pps.weighted_bipred_idc == 1 && b)) {
    const bool chroma = !sps.separate_colour_plane_flag && sps.chroma_format_idc != 0;
    rw.ue("luma_log2_weight_denom", m.luma_log2_weight_denom, 0, 7);
    if (chroma) rw.ue("chroma_log2_weight_denom", m.chroma_log2_weight_denom, 0, 7);
    for (int list = 0; list < (b ? 2 : 1); ++list) {
      const uint32_t refs = std::min<uint32_t>(m.num_ref_idx_active_minus1[list], 31);
      for (uint32_t i = 0; i <= refs && rw.ok(); ++i) {
        SliceMarking::Weights& w = m.weights[list][i];
        rw.flag("luma_weight_flag", w.luma_flag);
        if (w.luma_flag) {
          rw.se("luma_weight", w.luma[0], -128, 127);
          rw.se("luma_offset", w.luma[1], -128, 127);
        }
        if (!chroma) continue;
        rw.flag("chroma_weight_flag", w.chroma_flag);
        if (!w.chroma_flag) continue;
        for (int j = 0; j < 2; ++j) {
          rw.se("chroma_weight", w.chroma[j][0], -128, 127);
          rw.se("chroma_offset", w.chroma[j][1], -128, 127);
        }
      }
    }
  }
  if (nal_ref_idc == 0) return;
  if (IdrPicFlag) {
    rw.flag("no_output_of_prior_pics_flag", m.no_output_of_prior_pics_flag);
    rw.flag("long_term_reference_flag", m.long_term_reference_flag);
    return;
  }
  rw.flag("adaptive_ref_pic_marking_mode_flag", m.adaptive_ref_pic_marking_mode_flag);
  if (!m.adaptive_ref_pic_marking_mode_flag) return;
  for (int i = 0; i <= SliceMarking::kMaxOps; ++i) {
    uint32_t& op = m.operation[i];
    if (!RW::kReading && i == m.operations) op = 0;
    rw.ue("memory_management_control_operation", op, 0, i == SliceMarking::kMaxOps ? 0 : 6);
    if (op == 0 || !rw.ok()) {
      if (RW::kReading) m.operations = i;
      return;
    }
    if (op == 1 || op == 3) rw.ue("difference_of_pic_nums_minus1", m.operation_value[i][0]);
    if (op == 2) rw.ue("long_term_pic_num", m.operation_value[i][0]);
    if (op == 3 || op == 6) rw.ue("long_term_frame_idx", m.operation_value[i][1], 0, 15);
    if (op == 4) rw.ue("max_long_term_frame_idx_plus1", m.operation_value[i][1], 0, 16);
  }
}

}  // namespace cadmere::detail
