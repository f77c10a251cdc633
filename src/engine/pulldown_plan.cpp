#include "engine/pulldown_plan.h"

#include <algorithm>

#include "annexb/writer.h"
#include "engine/frontend.h"
#include "engine/run_state.h"

PulldownPlan Plan;

int32_t DisplayCadence(int64_t n) { return Plan.CadencePattern[n & 3]; }

void ClearPictureLog() {
  Plan.PocLog.clear();
  Plan.IdrLog.clear();
  Plan.PictureCount = 0;
}

void LogPicture(int32_t PicOrderCnt, uint32_t idr_picture) {
  Plan.PocLog.push_back(PicOrderCnt / 2);
  Plan.IdrLog.push_back(idr_picture ? 1 : 0);
  Plan.PictureCount = static_cast<int32_t>(Plan.PocLog.size());
}

// Ranking by order count (rather than taking the halved count itself as the
// offset in the run) keeps the cadence unbroken for streams whose order
// counts do not step by exactly 2 per frame from 0: an open start, gaps,
// IDR pictures with a nonzero count, non-reference frames under type 2.
void BuildPulldownPlan() {
  const int32_t count = Plan.PictureCount;
  Plan.DisplayPosition.assign(size_t(count), 0);
  Plan.PicStructPlan.assign(size_t(count), 0);
  std::vector<int32_t> order;
  for (int32_t s = 0; s < count;) {
    int32_t e = s + 1;
    while (e < count && !Plan.IdrLog[size_t(e)]) ++e;
    order.resize(size_t(e - s));
    for (int32_t p = s; p < e; ++p) order[size_t(p - s)] = p;
    std::stable_sort(order.begin(), order.end(),
                     [](int32_t a, int32_t b) { return Plan.PocLog[size_t(a)] < Plan.PocLog[size_t(b)]; });
    for (int32_t rank = 0; rank < e - s; ++rank) {
      const int32_t p = order[size_t(rank)];
      Plan.DisplayPosition[size_t(p)] = s + rank;
      Plan.PicStructPlan[size_t(p)] = DisplayCadence(s + rank);
    }
    s = e;
  }
}

int TakePlanEntry() {
  const int32_t cursor = Plan.PlanCursor++;
  if (cursor >= 0 && cursor < Plan.PictureCount && size_t(cursor) < Plan.PicStructPlan.size())
    return Plan.PicStructPlan[cursor];
  return DisplayCadence(cursor);
}

uint8_t SynthesizedPayloadByte(int32_t v) {
  // pic_struct (4 bits), NumClockTS clock_timestamp_flag bits of 0, then the
  // payload's byte alignment: a 1 and zeros.
  const int clock_ts = (v == 5 || v == 6) ? 3 : 2;
  return uint8_t((v << 4) | (1 << (3 - clock_ts)));
}

void WriteSynthesizedPicTiming() {
  if (Run.HrdPresent) StopWithError("This combination not yet supported -- contact vorpel7!", "Error");
  const int32_t v = TakePlanEntry();
  const uint8_t unit[9] = {0, 0, 0, 1, 0x06, 0x01, 0x01, SynthesizedPayloadByte(v), 0x80};
  WriteOutputBytes(unit, sizeof unit);
}
