#include "engine/pulldown_plan.h"

#include <algorithm>

#include "sei/pic_timing_writer.h"

namespace cadmere::detail {

// Ranking by order count (rather than taking the halved count itself as the
// offset in the run) keeps the cadence unbroken for streams whose order
// counts do not step by exactly 2 per frame from 0: an open start, gaps,
// IDR pictures with a nonzero count, non-reference frames under type 2.
PulldownPlan BuildPulldownPlan(const PictureLog& log, const Cadence& cadence) {
  const int32_t count = log.size();
  PulldownPlan plan;
  plan.display_position.assign(size_t(count), 0);
  plan.pic_struct.assign(size_t(count), 0);
  std::vector<int32_t> order;
  for (int32_t s = 0; s < count;) {
    int32_t e = s + 1;
    while (e < count && !log.idr[size_t(e)]) ++e;
    order.resize(size_t(e - s));
    for (int32_t p = s; p < e; ++p) order[size_t(p - s)] = p;
    std::stable_sort(order.begin(), order.end(),
                     [&log](int32_t a, int32_t b) { return log.order[size_t(a)] < log.order[size_t(b)]; });
    for (int32_t rank = 0; rank < e - s; ++rank) {
      const int32_t p = order[size_t(rank)];
      plan.display_position[size_t(p)] = s + rank;
      plan.pic_struct[size_t(p)] = CadencePicStruct(cadence, s + rank);
    }
    s = e;
  }
  return plan;
}

uint8_t SynthesizedPayloadByte(int32_t v) {
  PicTiming t;
  t.pic_struct = uint32_t(v);
  PicTimingLayout layout;
  layout.pic_struct_present_flag = true;
  std::vector<uint8_t> payload;
  WritePicTimingPayload(t, layout, payload);
  return payload.empty() ? 0 : payload[0];
}

}  // namespace cadmere::detail
