// Picture order count (H.264 8.2.1) of each picture's first slice.
#pragma once
#include <cstdint>

#include "bitstream/diagnostics.h"
#include "paramsets/sps.h"
#include "picture/slice_header.h"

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
};

// PicOrderCnt of the picture (the smaller of its two field counts for a
// frame), updating state.
int32_t DecodePicOrderCnt(PocState& state, const PocInput& in, const SeqParameterSet& sps, Diagnostics& diag);
