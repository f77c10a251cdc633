// The film rate --undo gives back: what a flagged stream's timing and its
// cadence's pattern imply, for timings cadmere and x264 write.
#include "engine/timing_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace cadmere::detail;

namespace {

// Checks the film rate worked out from a pulldown cadence and a stream's tick, one table row per
// stream. A row fills a fresh parameter set, asks FlaggedRate for the rate, and then either
// expects none or has ApplyFilmTiming write the rate back into the same set. For example, 3:2
// shows four frames in ten fields, so 60000/1001 ticks a second, one per field, give 24000/1001
// frames a second.
struct Case {
  const char* what;
  const char* cadence;
  uint32_t num_units_in_tick, time_scale;
  bool fixed, pic_struct;
  uint32_t frame_num, frame_den;  // 0, 0: none
};

TEST(FlaggedRate, TheRateTheFlagsAndTheTimingImply) {
  // Expected rates are in lowest terms: 2002 units at 120000 must come out as 24000/1001, not
  // 48000/2002.
  const Case cases[] = {
      {"cadmere's 3:2", "32", 1001, 60000, true, true, 24000, 1001},
      {"the same ratio in other units", "32", 2002, 120000, true, true, 24000, 1001},
      {"cadmere's 6:4", "64", 1001, 120000, true, true, 24000, 1001},
      {"x264's 6:4, the film's own ticks", "64", 1001, 48000, true, true, 24000, 1001},
      {"x264's 6:4 of 25 frames", "64", 1, 50, true, true, 25, 1},
      {"cadmere's double of 29.97", "double", 1001, 120000, true, true, 30000, 1001},
      {"cadmere's double of 25", "double", 1, 100, true, true, 25, 1},
      {"x264's double of 23.976", "double", 1001, 96000, true, true, 24000, 1001},
      {"cadmere's triple of 19.98", "triple", 1001, 120000, true, true, 20000, 1001},
      {"cadmere's euro", "euro", 1, 50, true, true, 24, 1},
      {"x264's euro of 23.976", "euro", 1001, 50000, true, true, 24000, 1001},
      {"cadmere's 2:2 of 25", "22", 1, 50, true, true, 25, 1},
      // 3:2 flags on the ticks of unflagged 23.976 frames would show 19.18
      // frames a second: no film rate.
      {"3:2 on film ticks", "32", 1001, 48000, true, true, 0, 0},
      {"not fixed", "32", 1001, 60000, false, true, 0, 0},
      {"without pic_struct", "32", 1001, 60000, true, false, 0, 0},
      {"no ticks", "double", 0, 96000, true, true, 0, 0},
      {"no time scale", "double", 1001, 0, true, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeqParameterSet sps;
    sps.vui_parameters_present_flag = 1;
    sps.vui.timing_info_present_flag = 1;
    sps.vui.num_units_in_tick = c.num_units_in_tick;
    sps.vui.time_scale = c.time_scale;
    sps.vui.fixed_frame_rate_flag = c.fixed;
    sps.vui.pic_struct_present_flag = c.pic_struct;
    const std::optional<CadenceRate> rate = FlaggedRate(sps, *FindCadence(c.cadence));
    // A zero numerator marks the rows that expect no rate; they stop here because the checks below
    // read the rate's fields.
    if (!c.frame_num) {
      EXPECT_FALSE(rate.has_value());
      continue;
    }
    ASSERT_TRUE(rate.has_value());
    EXPECT_EQ(rate->frame_num, c.frame_num);
    EXPECT_EQ(rate->frame_den, c.frame_den);
    // Written back: a tick of half a frame.
    ApplyFilmTiming(sps, *rate);
    // 24000/1001 is written as a tick of 1001/48000 s whatever the row began with; x264's double
    // came in at 1001/96000.
    EXPECT_EQ(sps.vui.num_units_in_tick, c.frame_den);
    EXPECT_EQ(sps.vui.time_scale, 2 * c.frame_num);
    // Every row that gets this far had the flag set, so this shows that it was cleared.
    EXPECT_EQ(sps.vui.pic_struct_present_flag, 0u);
  }
}

}  // namespace
