// What the conversion makes of each SPS's timing: the rates it accepts and
// the values it writes.
#pragma once
#include <cstdint>

#include "paramsets/sps.h"

// Fixed and between 23.975 and 23.977 frames per second.
bool FrameRateAccepted(uint32_t time_scale, uint32_t num_units_in_tick, uint32_t fixed_frame_rate_flag);

// One field a tick at 29.97 frames per second, fixed, with pic_struct.
void ApplyPulldownTiming(VuiParameters& vui);
