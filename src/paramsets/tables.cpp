/*
 * Keeps parameter sets by id and remembers which SPS and PPS are in force. The active ones are
 * held as table indexes, with -1 for none, so the accessors show whatever is now stored under that
 * id. Sets are stored first; a slice then calls Activate() with its PPS id, which leads to the
 * SPS. SpsEqual() decides whether storing over the active SPS ends its activation.
 */
#include "paramsets/tables.h"

#include <utility>

namespace cadmere::detail {

void ParamSetTables::StoreSps(const SeqParameterSet& sps) {
  const uint32_t id = sps.seq_parameter_set_id;
  if (id > uint32_t(kMaxSpsId)) return;
  // The comparison has to come before the copy below, which would make the two sets equal. Only
  // the SPS is deactivated; active_pps_ stays.
  if (active_sps_ == int(id) && !SpsEqual(sps, sps_[id])) active_sps_ = -1;
  sps_[id] = sps;
  sps_valid_[id] = true;
  last_stored_sps_ = int(id);
}

void ParamSetTables::StorePps(PicParameterSet&& pps) {
  // The id is read before the set is moved from. Unlike an SPS, a replaced PPS stays active and
  // ActivePps() shows its new content.
  const uint32_t id = pps.pic_parameter_set_id;
  if (id > uint32_t(kMaxPpsId)) return;
  pps_[id] = std::move(pps);
  pps_valid_[id] = true;
}

bool ParamSetTables::Activate(uint32_t id, Diagnostics& diag) {
  if (id > uint32_t(kMaxPpsId)) {
    diag.Warning("Slice names Picture Parameter Set ID %u, outside 0 to 255; slice not analysed\n", id);
    return false;
  }
  // Only a warning: the constructor filled the table with default sets, so the entry can still be
  // read.
  if (!pps_valid_[id])
    diag.Warning("Trying to use an invalid (uninitialized) Picture Parameter Set with ID %d, expect the unexpected...\n",
                 int(id));
  const uint32_t sid = pps_[id].seq_parameter_set_id;  // stored sets name ids up to 31
  if (!sps_valid_[sid])
    diag.Warning("PicParset %d references an invalid (uninitialized) Sequence Parameter Set with ID %d, expect the unexpected...\n",
                 int(id), int(sid));
  active_sps_ = int(sid);
  active_pps_ = int(id);
  return true;
}

bool ParamSetTables::ActivateForSeiMessage(Diagnostics& diag) {
  const PicParameterSet& pps0 = pps_[0];
  if (sps_valid_[0] || (pps_valid_[0] && sps_valid_[pps0.seq_parameter_set_id])) {
    Activate(0, diag);
    // Checked again because PPS 0 may name another SPS. If SPS 0 is stored but PPS 0 names SPS 3,
    // which is not, the test above passes and this one fails, and the latest stored SPS is taken.
    if (active_sps_ >= 0 && sps_valid_[size_t(active_sps_)]) return true;
  }
  if (last_stored_sps_ >= 0) {
    active_sps_ = last_stored_sps_;
    return true;
  }
  return false;
}

// Compares a field that is coded only under some condition only where that condition holds, so
// values left in unused fields do not make two sets differ. Testing the condition on one set is
// enough, since its equality is checked first.
bool SpsEqual(const SeqParameterSet& a, const SeqParameterSet& b) {
  if (a.profile_idc != b.profile_idc || a.constraint_set0_flag != b.constraint_set0_flag ||
      a.constraint_set1_flag != b.constraint_set1_flag || a.constraint_set2_flag != b.constraint_set2_flag ||
      a.level_idc != b.level_idc || a.seq_parameter_set_id != b.seq_parameter_set_id ||
      a.log2_max_frame_num_minus4 != b.log2_max_frame_num_minus4 || a.pic_order_cnt_type != b.pic_order_cnt_type)
    return false;
  if (a.pic_order_cnt_type == 0 && a.log2_max_pic_order_cnt_lsb_minus4 != b.log2_max_pic_order_cnt_lsb_minus4)
    return false;
  if (a.pic_order_cnt_type == 1) {
    if (a.delta_pic_order_always_zero_flag != b.delta_pic_order_always_zero_flag ||
        a.offset_for_non_ref_pic != b.offset_for_non_ref_pic ||
        a.offset_for_top_to_bottom_field != b.offset_for_top_to_bottom_field ||
        a.num_ref_frames_in_pic_order_cnt_cycle != b.num_ref_frames_in_pic_order_cnt_cycle)
      return false;
    for (uint32_t i = 0; i < a.num_ref_frames_in_pic_order_cnt_cycle; ++i)
      if (a.offset_for_ref_frame[i] != b.offset_for_ref_frame[i]) return false;
  }
  if (a.max_num_ref_frames != b.max_num_ref_frames ||
      a.gaps_in_frame_num_value_allowed_flag != b.gaps_in_frame_num_value_allowed_flag ||
      a.pic_width_in_mbs_minus1 != b.pic_width_in_mbs_minus1 ||
      a.pic_height_in_map_units_minus1 != b.pic_height_in_map_units_minus1 ||
      a.frame_mbs_only_flag != b.frame_mbs_only_flag)
    return false;
  if (!a.frame_mbs_only_flag && a.mb_adaptive_frame_field_flag != b.mb_adaptive_frame_field_flag) return false;
  if (a.direct_8x8_inference_flag != b.direct_8x8_inference_flag || a.frame_cropping_flag != b.frame_cropping_flag)
    return false;
  if (a.frame_cropping_flag &&
      (a.frame_crop_left_offset != b.frame_crop_left_offset || a.frame_crop_right_offset != b.frame_crop_right_offset ||
       a.frame_crop_top_offset != b.frame_crop_top_offset || a.frame_crop_bottom_offset != b.frame_crop_bottom_offset))
    return false;
  // Only the presence of the VUI counts; a set that differs just in VUI content remains active.
  return a.vui_parameters_present_flag == b.vui_parameters_present_flag;
}

}  // namespace cadmere::detail
