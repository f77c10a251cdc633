// Picture order count (H.264 8.2.1) of each picture's first slice.
#pragma once
#include <cstdint>

#include "bitstream/diagnostics.h"
#include "paramsets/sps.h"
#include "picture/slice_header.h"

namespace cadmere::detail {

// The variables H.264 carries from one picture to the next.
struct PocState {
  int32_t prevPicOrderCntMsb = 0;
  uint32_t prevPicOrderCntLsb = 0;
  uint32_t prevFrameNum = 0;
  uint32_t prevFrameNumOffset = 0;
};

struct PocInput {
  const SliceHeader& slice;
  bool IdrPicFlag;
  uint32_t nal_ref_idc;
  bool mmco5 = false;  // its dec_ref_pic_marking() has memory_management_control_operation 5
};

// PicOrderCnt of the picture (the smaller of its two field counts for a
// frame), updating state. A picture with memory_management_control_operation
// 5 has 0 once decoded (H.264 8.2.1: its counts less tempPicOrderCnt), and
// the pictures after it count from there.
int32_t DecodePicOrderCnt(PocState& state, const PocInput& in, const SeqParameterSet& sps, Diagnostics& diag);

}  // namespace cadmere::detail
