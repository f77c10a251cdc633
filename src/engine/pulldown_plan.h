// The pulldown plan: one picture-order value logged per picture in pass 1,
// the display-order cadence mapped onto decode order between the passes.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/cadence.h"

namespace cadmere::detail {

// Pass 1's record of the pictures, in decode order.
struct PictureLog {
  std::vector<int32_t> order;   // halved PicOrderCnt
  std::vector<uint8_t> idr;     // 1 for an IDR picture
  void Add(int32_t PicOrderCnt, bool idr_picture) {
    order.push_back(PicOrderCnt / 2);
    idr.push_back(idr_picture ? 1 : 0);
  }
  int32_t size() const { return int32_t(order.size()); }
};

struct PulldownPlan {
  std::vector<int32_t> display_position;  // per picture, decode order
  std::vector<int32_t> pic_struct;        // per picture, decode order
};

// Cuts the log into runs, each starting at the first picture or at an IDR
// picture (which outputs every earlier picture first); a picture's display
// position is its run's first decode index plus its rank by order count
// within the run (ties in decode order); its pic_struct is the cadence's
// there, which runs on across IDR pictures.
PulldownPlan BuildPulldownPlan(const PictureLog& log, const Cadence& cadence);

// The payload byte of a synthesized picture-timing message for pic_struct v.
uint8_t SynthesizedPayloadByte(int32_t v);

}  // namespace cadmere::detail
