#include "engine/timing_policy.h"

#include <cmath>

bool FrameRateAccepted(uint32_t time_scale, uint32_t num_units_in_tick, uint32_t fixed_frame_rate_flag) {
  const double rate = double(time_scale) / (2.0 * double(num_units_in_tick));
  if (!fixed_frame_rate_flag || !std::isfinite(rate)) return false;
  return rate >= 23.975 && rate <= 23.977;
}

void ApplyPulldownTiming(VuiParameters& vui) {
  vui.num_units_in_tick = 1001;
  vui.time_scale = 60000;
  vui.fixed_frame_rate_flag = 1;
  vui.pic_struct_present_flag = 1;
}
