#include "engine/pulldown_plan.h"

#include "annexb/writer.h"
#include "engine/frontend.h"
#include "engine/run_state.h"

PulldownPlan Plan;

int32_t DisplayCadence(int64_t n) { return Plan.CadencePattern[n & 3]; }

void LogPicture(int32_t PicOrderCnt) {
  Plan.PocLog.push_back(PicOrderCnt / 2);
  Plan.PictureCount = static_cast<int32_t>(Plan.PocLog.size());
}

void BuildPulldownPlan() {
  const int32_t count = Plan.PictureCount;
  Plan.PicStructPlan.assign(size_t(count), 0);
  int64_t s = 0;  // first entry of the current run
  for (int32_t p = 0; p < count; ++p) {
    if (p > 0 && Plan.PocLog[p] == 0) s = p;
    Plan.PicStructPlan[p] = DisplayCadence(s + Plan.PocLog[p]);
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
