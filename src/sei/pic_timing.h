// pic_timing() (H.264 D.1.3), described once.
#pragma once
#include <cstdint>

#include "bitstream/syntax.h"

namespace cadmere::detail {

// What the active SPS tells about the message's layout.
struct PicTimingLayout {
  // The defaults describe an SPS without HRD parameters: no delays are coded, so the two delay
  // lengths go unused, while time_offset_length still applies to each timestamp at 24 bits.
  bool CpbDpbDelaysPresentFlag = false;
  int cpb_removal_delay_length = 24;
  int dpb_output_delay_length = 24;
  bool pic_struct_present_flag = false;
  int time_offset_length = 24;
};

// One timestamp. The elements after clock_timestamp_flag are coded only when it is 1; a walk with
// the flag at 0 leaves them as they were.
struct ClockTimestamp {
  uint32_t clock_timestamp_flag = 0;
  uint32_t ct_type = 0;
  uint32_t nuit_field_based_flag = 0;
  uint32_t counting_type = 0;
  uint32_t full_timestamp_flag = 0;
  uint32_t discontinuity_flag = 0;
  uint32_t cnt_dropped_flag = 0;
  uint32_t n_frames = 0;
  uint32_t seconds_flag = 0;
  uint32_t seconds_value = 0;
  uint32_t minutes_flag = 0;
  uint32_t minutes_value = 0;
  uint32_t hours_flag = 0;
  uint32_t hours_value = 0;
  int32_t time_offset = 0;
};

// Three clocks are enough because NumClockTS() returns at most 3.
struct PicTiming {
  uint32_t cpb_removal_delay = 0;
  uint32_t dpb_output_delay = 0;
  uint32_t pic_struct = 0;
  ClockTimestamp clock[3];
};

// NumClockTS of H.264 Table D-1; 0 for a reserved pic_struct.
inline int NumClockTS(uint32_t pic_struct) {
  static const int kCount[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
  // The bound check keeps a reserved value from indexing past the table; pic_struct is four bits
  // wide, so 9 to 15 can be coded.
  return pic_struct <= 8 ? kCount[pic_struct] : 0;
}

template <class RW>
void clock_timestamp(RW& rw, ClockTimestamp& c, const PicTimingLayout& layout) {
  rw.u("ct_type", 2, c.ct_type);
  rw.flag("nuit_field_based_flag", c.nuit_field_based_flag);
  rw.u("counting_type", 5, c.counting_type);
  rw.flag("full_timestamp_flag", c.full_timestamp_flag);
  rw.flag("discontinuity_flag", c.discontinuity_flag);
  rw.flag("cnt_dropped_flag", c.cnt_dropped_flag);
  rw.u("n_frames", 8, c.n_frames);
  // A full timestamp codes all three values without flags. Otherwise each flag opens the next:
  // minutes need seconds, and hours need minutes, so a lone hours value cannot be expressed.
  if (c.full_timestamp_flag) {
    rw.u("seconds_value", 6, c.seconds_value, 0, 59);
    rw.u("minutes_value", 6, c.minutes_value, 0, 59);
    rw.u("hours_value", 5, c.hours_value, 0, 23);
  } else {
    rw.flag("seconds_flag", c.seconds_flag);
    if (c.seconds_flag) {
      rw.u("seconds_value", 6, c.seconds_value, 0, 59);
      rw.flag("minutes_flag", c.minutes_flag);
      if (c.minutes_flag) {
        rw.u("minutes_value", 6, c.minutes_value, 0, 59);
        rw.flag("hours_flag", c.hours_flag);
        if (c.hours_flag) rw.u("hours_value", 5, c.hours_value, 0, 23);
      }
    }
  }
  // A length of 0 means that the element is absent, and time_offset keeps its value.
  if (layout.time_offset_length > 0) {
    // A signed value of time_offset_length bits, kept as its bits.
    uint32_t bits = uint32_t(c.time_offset);
    rw.u("time_offset", layout.time_offset_length, bits);
    // There is no sign extension: with a length of 24, a field of all ones reads as 16777215, not
    // -1.
    c.time_offset = int32_t(bits);
  }
}

// The delays, then (where the SPS says pic_struct_present_flag) pic_struct
// and its clock timestamps. A reserved pic_struct ends the walk there.
template <class RW>
void pic_timing(RW& rw, PicTiming& t, const PicTimingLayout& layout) {
  // These lengths must match the SPS in force, since a wrong one shifts every element after it.
  if (layout.CpbDpbDelaysPresentFlag) {
    rw.u("cpb_removal_delay", layout.cpb_removal_delay_length, t.cpb_removal_delay);
    rw.u("dpb_output_delay", layout.dpb_output_delay_length, t.dpb_output_delay);
  }
  if (!layout.pic_struct_present_flag) return;
  rw.u("pic_struct", 4, t.pic_struct, 0, 8);
  const int count = NumClockTS(t.pic_struct);
  // The count comes from the pic_struct just walked: 5 gives three flags, each followed at once by
  // its own timestamp if set. A failed read or write ends the loop early.
  for (int i = 0; i < count && rw.ok(); ++i) {
    rw.flag("clock_timestamp_flag", t.clock[i].clock_timestamp_flag);
    if (t.clock[i].clock_timestamp_flag) clock_timestamp(rw, t.clock[i], layout);
  }
}

}  // namespace cadmere::detail
