// buffering_period() and recovery_point() (H.264 D.1.2, D.1.8), described
// once.
#pragma once
#include <cstdint>

#include "bitstream/syntax.h"
#include "paramsets/sps.h"

namespace cadmere::detail {

// The first index is the HRD kind, the second the CPB entry; rows of a kind that the SPS lacks are
// left untouched.
struct BufferingPeriod {
  uint32_t seq_parameter_set_id = 0;
  uint32_t initial_cpb_removal_delay[2][kMaxCpbCount] = {};  // [0] NAL, [1] VCL
  uint32_t initial_cpb_removal_delay_offset[2][kMaxCpbCount] = {};
};

// The SPS the message names; nullptr while the stream has not sent it: the
// walk then stops after seq_parameter_set_id.
template <class RW, class SpsLookup>
void buffering_period(RW& rw, BufferingPeriod& b, SpsLookup sps_of) {
  // The id has to come first, because the lengths and counts of everything after it are in the SPS
  // it names.
  rw.ue("seq_parameter_set_id", b.seq_parameter_set_id, 0, kMaxSpsId);
  const SeqParameterSet* sps = sps_of(b.seq_parameter_set_id);
  if (!sps || !sps->vui_parameters_present_flag) return;
  const HrdParameters* hrd[2] = {
      sps->vui.nal_hrd_parameters_present_flag ? &sps->vui.nal_hrd_parameters : nullptr,
      sps->vui.vcl_hrd_parameters_present_flag ? &sps->vui.vcl_hrd_parameters : nullptr};
  for (int k = 0; k < 2; ++k) {
    if (!hrd[k]) continue;
    // Coded less one: 23 gives 24 bits, for both the delay and its offset.
    const int len = int(hrd[k]->initial_cpb_removal_delay_length_minus1) + 1;
    // The bound is inclusive, so cpb_cnt_minus1 of 0 still walks one pair. It must be below
    // kMaxCpbCount, the size of the arrays.
    for (uint32_t i = 0; i <= hrd[k]->cpb_cnt_minus1 && rw.ok(); ++i) {
      rw.u("initial_cpb_removal_delay", len, b.initial_cpb_removal_delay[k][i]);
      rw.u("initial_cpb_removal_delay_offset", len, b.initial_cpb_removal_delay_offset[k][i]);
    }
  }
}

// Unlike a buffering period, this message has a fixed layout and needs no SPS.
struct RecoveryPoint {
  uint32_t recovery_frame_cnt = 0;
  uint32_t exact_match_flag = 0;
  uint32_t broken_link_flag = 0;
  uint32_t changing_slice_group_idc = 0;
};

template <class RW>
void recovery_point(RW& rw, RecoveryPoint& r) {
  rw.ue("recovery_frame_cnt", r.recovery_frame_cnt, 0, 65535);
  rw.flag("exact_match_flag", r.exact_match_flag);
  rw.flag("broken_link_flag", r.broken_link_flag);
  // Two bits could hold 3, but the range given ends at 2.
  rw.u("changing_slice_group_idc", 2, r.changing_slice_group_idc, 0, 2);
}

}  // namespace cadmere::detail
