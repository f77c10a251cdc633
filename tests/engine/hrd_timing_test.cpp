// The delays recomputed for the planned cadence, on small tables, and the
// pass-1 records that decide whether they replace the input's.
#include "engine/hrd_timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/pulldown_plan.h"
#include "support/engine_diagnostics.h"

using namespace cadmere::detail;

namespace {

using Values = std::vector<uint32_t>;

const Cadence& ThreeTwo() { return *FindCadence("32"); }

// Ticks a picture takes under 3:2: three fields for pic_struct 5 and 6,
// two for the others.
int64_t ThreeTwoTicks(int32_t pic_struct) { return pic_struct == 5 || pic_struct == 6 ? 3 : 2; }

// Pictures at these display positions under 3:2.
std::vector<HrdPicture> Pictures(const std::vector<int64_t>& display, const std::vector<int>& buffering_period,
                                 int cpb_len, int dpb_len) {
  std::vector<HrdPicture> pictures;
  for (size_t n = 0; n < display.size(); ++n) {
    HrdPicture p;
    p.shown = DisplayFieldTime(display[n]);
    p.ticks = ThreeTwoTicks(CadencePicStruct(ThreeTwo(), display[n]));
    p.buffering_period = buffering_period[n];
    p.cpb_len = cpb_len;
    p.dpb_len = dpb_len;
    pictures.push_back(p);
  }
  return pictures;
}

TEST(HrdTiming, DisplayFieldTimeCountsTheCadencesFields) {
  const int64_t expected[] = {-5, -2, 0, 3, 5, 8, 10, 13, 15, 18, 20, 23};
  for (int64_t k = -2; k < 10; ++k) EXPECT_EQ(DisplayFieldTime(k), expected[k + 2]) << k;
  // Far out, each four pictures take ten fields.
  EXPECT_EQ(DisplayFieldTime(4000001), 10000003);
  EXPECT_EQ(DisplayFieldTime(-4000000), -10000000);
}

TEST(HrdTiming, RecomputedDelaysOnSmallTables) {
  struct Case {
    const char* what;
    std::vector<int64_t> display;
    std::vector<int> buffering_period;
    int64_t C;
    int cpb_len, dpb_len;
    Values cpb_removal_delay, dpb_output_delay;
    bool fits = true;  // every dpb_output_delay fits its length
  } cases[] = {
      // Fields 3 2 2 3 3 3 2; output times 4 12 7 9 19 14 17; removal at the
      // fields decoded before each picture; the second buffering period
      // (picture 4) counts from the first, the pictures after it from it.
      {"two B pictures per P, buffering periods at 0 and 4",
       {0, 3, 1, 2, 6, 4, 5}, {1, 0, 0, 0, 1, 0, 0}, 4, 10, 7,
       {0, 3, 5, 7, 10, 3, 6}, {4, 9, 2, 2, 9, 1, 1}},
      // Without an output offset a picture would be output before the
      // fields decoded before it; its removal moves up to its output time.
      {"no output offset: removal never after output",
       {0, 3, 1, 2, 6, 4, 5}, {1, 0, 0, 0, 0, 0, 0}, 0, 10, 7,
       {0, 3, 3, 5, 10, 10, 13}, {0, 5, 0, 0, 5, 0, 0}},
      // cpb_removal_delay wraps; a dpb_output_delay of 2 does not fit one
      // bit, which the result says.
      {"both delays modulo their bit lengths",
       {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 0, 0, 0, 0, 0, 0}, 2, 4, 1,
       {0, 3, 5, 8, 10, 13, 15, 2}, {0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"dpb_output_delay 15 fits 4 bits", {0, 1}, {1, 0}, 15, 10, 4, {0, 3}, {15, 15}, true},
      {"dpb_output_delay 16 does not fit 4 bits", {0, 1}, {1, 0}, 16, 10, 4, {0, 3}, {0, 0}, false},
      {"a picture without buffering period first counts from picture 0",
       {1, 0, 2}, {0, 0, 1}, 3, 10, 7,
       {0, 2, 5}, {6, 1, 3}},
      {"32-bit delays do not wrap", {0, 1}, {1, 0}, 1, 32, 32, {0, 3}, {1, 1}},
      {"no pictures", {}, {}, 4, 10, 7, {}, {}},
  };
  for (const Case& c : cases) {
    Values cpb, dpb;
    EXPECT_EQ(ComputeHrdDelays(Pictures(c.display, c.buffering_period, c.cpb_len, c.dpb_len), c.C, cpb, dpb), c.fits)
        << c.what;
    EXPECT_EQ(cpb, c.cpb_removal_delay) << c.what;
    EXPECT_EQ(dpb, c.dpb_output_delay) << c.what;
  }
}

// Triple: every picture pic_struct 8, six ticks, so display position k is
// shown at 6k. Decode order I P B B P B B (display 0 3 1 2 6 4 5),
// buffering periods at decode 0 and 4.
TEST(HrdTiming, RecomputedDelaysForSixTicksAPicture) {
  const std::vector<int64_t> display = {0, 3, 1, 2, 6, 4, 5};
  const std::vector<int> bp = {1, 0, 0, 0, 1, 0, 0};
  auto triple = [&](int dpb_len) {
    std::vector<HrdPicture> pictures;
    for (size_t n = 0; n < display.size(); ++n) pictures.push_back(HrdPicture{6 * display[n], 6, bp[n], 10, dpb_len});
    return pictures;
  };
  struct Case {
    const char* what;
    int64_t C;
    int dpb_len;
    Values cpb_removal_delay, dpb_output_delay;
    bool fits;
  } cases[] = {
      // Output 12 30 18 24 48 36 42; removal every 6 ticks, 0 6 12 18 24 30
      // 36, none held back: three times x264's delays in half-frame ticks.
      {"offset of two pictures", 12, 7, {0, 6, 12, 18, 24, 6, 12}, {12, 24, 6, 6, 24, 6, 6}, true},
      // Output 4 22 10 16 40 28 34. The B picture decoded third is output at
      // 10, before its turn at 12: it and the P picture decoded fourth are
      // removed at their output times, 10 and 16; so is the last, at 34.
      {"offset of two thirds of a picture", 4, 7, {0, 6, 10, 16, 24, 4, 10}, {4, 16, 0, 0, 16, 0, 0}, true},
      {"the same in 4-bit output delays", 4, 4, {0, 6, 10, 16, 24, 4, 10}, {4, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Values cpb, dpb;
    EXPECT_EQ(ComputeHrdDelays(triple(c.dpb_len), c.C, cpb, dpb), c.fits) << c.what;
    EXPECT_EQ(cpb, c.cpb_removal_delay) << c.what;
    EXPECT_EQ(dpb, c.dpb_output_delay) << c.what;
  }
}

// x264's first pictures with B pictures as references (I P B b b, display
// 0 4 2 1 3), every picture four ticks (double) or two (film).
std::vector<HrdPicture> PyramidPictures(int64_t ticks) {
  std::vector<HrdPicture> pictures;
  for (int64_t k : {0, 4, 2, 1, 3}) pictures.push_back(HrdPicture{ticks * k, ticks, k == 0, 10, 7});
  return pictures;
}

constexpr int64_t kAny = std::numeric_limits<int64_t>::min();

TEST(HrdTiming, OffsetBoundsOfABPyramid) {
  // Double: outputs less the offset 0 16 8 4 12, turns 0 4 8 12 16. The B
  // picture decoded third and the b after it both wait for display
  // position 1 (at 4 + C): both leave then unless C is 5 or more; none
  // waits from 8 on.
  HrdOffsetBounds b = OffsetBounds(PyramidPictures(4));
  EXPECT_EQ(b.in_order, 5);
  EXPECT_EQ(b.unheld, 8);
  // The film: in order from 3, none held back from 4 (x264's offset).
  b = OffsetBounds(PyramidPictures(2));
  EXPECT_EQ(b.in_order, 3);
  EXPECT_EQ(b.unheld, 4);
  b = OffsetBounds({});
  EXPECT_EQ(b.in_order, 0);
  EXPECT_EQ(b.unheld, 0);
}

TEST(HrdTiming, OffsetsBelowTheBoundLeaveTwoPicturesAtOnce) {
  struct Case {
    const char* what;
    int64_t C;
    Values cpb_removal_delay, dpb_output_delay;
  } cases[] = {
      // The film's 4 ticks counted in the shorter ticks: the pictures
      // decoded third and fourth are both removed at 8.
      {"one picture's time", 4, {0, 4, 8, 8, 16}, {4, 16, 4, 0, 0}},
      {"the least in order", 5, {0, 4, 8, 9, 16}, {5, 17, 5, 0, 1}},
      {"the film's two pictures", 8, {0, 4, 8, 12, 16}, {8, 20, 8, 0, 4}},
  };
  for (const Case& c : cases) {
    Values cpb, dpb;
    EXPECT_TRUE(ComputeHrdDelays(PyramidPictures(4), c.C, cpb, dpb)) << c.what;
    EXPECT_EQ(cpb, c.cpb_removal_delay) << c.what;
    EXPECT_EQ(dpb, c.dpb_output_delay) << c.what;
  }
}

TEST(HrdTiming, OutputOffsetKeepsTheCountOfTicksWhereItCan) {
  struct Case {
    const char* what;
    int64_t C, as_time, back;
    HrdOffsetBounds input, output;
    int64_t want;
  } cases[] = {
      {"in order: the count of ticks, as x264 writes", 2, 4, 2, {kAny, kAny}, {1, 4}, 2},
      {"out of order: the input's delay as a time", 4, 8, 4, {kAny, kAny}, {5, 8}, 8},
      {"that too short: the least in order", 1, 2, 1, {kAny, kAny}, {5, 8}, 5},
      {"the count in order though held back", 4, 5, 4, {kAny, kAny}, {4, 6}, 4},
      // Undoing double: 8 quarter-frame ticks are what 4 half-frame ones
      // were moved to, 4 being out of order there; the film holds none back.
      {"undoing a moved offset", 8, 4, 8, {5, 8}, {3, 4}, 4},
      {"undoing an offset that was kept", 2, 1, 2, {1, 4}, {1, 2}, 2},
      // Undoing 3:2 (ten fields for four frames): 3 would have moved to 4
      // as well, but holds a picture of the film back.
      {"undoing, the film's offset would hold a picture back", 4, 3, 4, {4, 6}, {3, 4}, 4},
      // x264's own double: 2 would have moved to 5, not 4.
      {"undoing an offset that no move gives", 4, 2, 4, {5, 8}, {3, 4}, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputOffset(c.C, c.as_time, c.back, c.input, c.output), c.want) << c.what;
}

// Pass 1 of pictures with these halved order counts (0: an IDR picture),
// each with one picture-timing message whose delays are given.
struct Pass1 {
  PictureLog pictures;
  HrdLog hrd;
  PulldownPlan plan;
  HrdTimes times;
};

// The times for converting film frames (two ticks of half a frame each) to
// cadence, whose pictures take ticks_of(pic_struct) ticks each.
HrdTimes ConversionTimes(const PulldownPlan& plan, int64_t (*ticks_of)(int32_t)) {
  const size_t n = plan.pic_struct.size();
  std::vector<int64_t> ticks_at(n, 0);  // by display position
  for (size_t p = 0; p < n; ++p) ticks_at[size_t(plan.display_position[p])] = ticks_of(plan.pic_struct[p]);
  std::vector<int64_t> before(n + 1, 0);
  for (size_t k = 0; k < n; ++k) before[k + 1] = before[k] + ticks_at[k];
  HrdTimes t;
  for (size_t p = 0; p < n; ++p) {
    const size_t k = size_t(plan.display_position[p]);
    t.input_shown.push_back(2 * int64_t(k));
    t.output_shown.push_back(before[k]);
    t.output_ticks.push_back(ticks_of(plan.pic_struct[p]));
  }
  return t;
}

Pass1 LogPass1(const std::vector<int32_t>& halved, const std::vector<int>& buffering_period, const Values& cpb,
               const Values& dpb, int cpb_len = 10, int dpb_len = 7) {
  Pass1 p;
  for (size_t n = 0; n < halved.size(); ++n) {
    if (buffering_period[n]) p.hrd.AddBufferingPeriod(p.pictures.size());
    PicTimingDelays d;
    d.picture = p.pictures.size();
    d.has_delays = true;
    d.cpb_removal_delay = cpb[n];
    d.dpb_output_delay = dpb[n];
    d.cpb_len = cpb_len;
    d.dpb_len = dpb_len;
    p.hrd.messages.push_back(d);
    p.pictures.Add(2 * halved[n], halved[n] == 0);
  }
  p.plan = BuildPulldownPlan(p.pictures, ThreeTwo());
  p.times = ConversionTimes(p.plan, ThreeTwoTicks);
  // Under 3:2 a picture is output at its display position's field time.
  for (size_t n = 0; n < p.times.output_shown.size(); ++n)
    EXPECT_EQ(p.times.output_shown[n], DisplayFieldTime(p.plan.display_position[n]));
  return p;
}

HrdPlan Plan(Pass1& p, RecordingDiagnostics& diag) { return PlanHrdTiming(p.hrd, p.times, diag); }

// x264's own delays for its first pictures: removal every 2 ticks of half a
// frame, output 4 ticks after display.
const std::vector<int32_t> kHalved = {0, 3, 1, 2, 6, 4, 5};
const std::vector<int> kBufferingPeriod = {1, 0, 0, 0, 1, 0, 0};
const Values kInputCpb = {0, 2, 4, 6, 8, 2, 4};
const Values kInputDpb = {4, 8, 2, 2, 8, 2, 2};
const Values kPlannedCpb = {0, 3, 5, 7, 10, 3, 6};
const Values kPlannedDpb = {4, 9, 2, 2, 9, 1, 1};

const char* const kUneven =
    "The stream's picture-timing delays do not follow one constant output offset; "
    "cpb_removal_delay and dpb_output_delay are kept unchanged\n";
const char* const kNotOnePerPicture =
    "Pictures do not carry one picture-timing message each; "
    "cpb_removal_delay and dpb_output_delay are kept unchanged\n";

TEST(HrdPlan, ConsistentInputIsRecomputed) {
  Pass1 p = LogPass1(kHalved, kBufferingPeriod, kInputCpb, kInputDpb);
  RecordingDiagnostics diag;
  const HrdPlan plan = Plan(p, diag);
  EXPECT_TRUE(plan.recomputed);
  EXPECT_EQ(plan.cpb_removal_delay, kPlannedCpb);
  EXPECT_EQ(plan.dpb_output_delay, kPlannedDpb);
  uint32_t cpb = 0, dpb = 0;
  ASSERT_TRUE(plan.Delays(1, cpb, dpb));
  EXPECT_EQ(cpb, 3u);
  EXPECT_EQ(dpb, 9u);
  EXPECT_FALSE(plan.Delays(7, cpb, dpb));
  EXPECT_FALSE(plan.Delays(-1, cpb, dpb));
  EXPECT_FALSE(plan.dpb_overflow);
  EXPECT_TRUE(diag.warnings.empty());
}

// The same x264 pictures flagged with --pulldown triple: six ticks each.
// The input's offset of 4 ticks carries over as 4 ticks, two thirds of a
// picture here, so the pictures output soonest after their decode are
// removed at their output times (see RecomputedDelaysForSixTicksAPicture).
TEST(HrdPlan, TripleCadenceCountsSixTicksAPicture) {
  const Cadence& triple = *FindCadence("triple");
  for (int dpb_len : {7, 4}) {
    SCOPED_TRACE(dpb_len);
    Pass1 p = LogPass1(kHalved, kBufferingPeriod, kInputCpb, kInputDpb, 10, dpb_len);
    p.plan = BuildPulldownPlan(p.pictures, triple);
    EXPECT_EQ(p.plan.pic_struct, (std::vector<int32_t>(7, 8)));
    p.times = ConversionTimes(p.plan, [](int32_t pic_struct) -> int64_t { return pic_struct == 8 ? 6 : 0; });
    EXPECT_EQ(p.times.output_shown, (std::vector<int64_t>{0, 18, 6, 12, 36, 24, 30}));
    RecordingDiagnostics diag;
    const HrdPlan plan = Plan(p, diag);
    EXPECT_TRUE(plan.recomputed);
    EXPECT_TRUE(diag.warnings.empty());
    EXPECT_EQ(plan.cpb_removal_delay, (Values{0, 6, 10, 16, 24, 4, 10}));
    // 16 does not fit 4 bits: the plan says so (Convert refuses such a stream).
    EXPECT_EQ(plan.dpb_output_delay, dpb_len == 7 ? (Values{4, 16, 0, 0, 16, 0, 0}) : (Values{4, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(plan.dpb_overflow, dpb_len == 4);
  }
}

// Undoing 3:2: the input shows display position k at its field time, the
// film frames at two ticks each. The delays planned for 3:2 above come back
// as x264's own.
TEST(HrdPlan, UndoingThreeTwoGivesBackTheFilmDelays) {
  Pass1 p = LogPass1(kHalved, kBufferingPeriod, kPlannedCpb, kPlannedDpb);
  HrdTimes undo;
  for (int32_t k : p.plan.display_position) {
    undo.input_shown.push_back(DisplayFieldTime(k));
    undo.output_shown.push_back(2 * int64_t(k));
    undo.output_ticks.push_back(2);
  }
  RecordingDiagnostics diag;
  const HrdPlan plan = PlanHrdTiming(p.hrd, undo, diag);
  EXPECT_TRUE(plan.recomputed);
  EXPECT_TRUE(diag.warnings.empty());
  EXPECT_EQ(plan.cpb_removal_delay, kInputCpb);
  EXPECT_EQ(plan.dpb_output_delay, kInputDpb);
}

// The pyramid of x264 flagged with --pulldown double and undone again:
// output 8 ticks after display (two pictures, as in the film), removal
// every 4; undoing gives x264's film delays back.
TEST(HrdPlan, DoubleOnABPyramidOutputsAsLongAfterDecodeAsTheFilm) {
  const Cadence& twice = *FindCadence("double");
  const std::vector<int32_t> halved = {0, 4, 2, 1, 3};
  const std::vector<int> bp = {1, 0, 0, 0, 0};
  const Values film_cpb = {0, 2, 4, 6, 8}, film_dpb = {4, 10, 4, 0, 2};
  const Values flagged_cpb = {0, 4, 8, 12, 16}, flagged_dpb = {8, 20, 8, 0, 4};
  auto four = [](int32_t pic_struct) -> int64_t { return pic_struct == 7 ? 4 : 0; };
  Pass1 p = LogPass1(halved, bp, film_cpb, film_dpb);
  p.plan = BuildPulldownPlan(p.pictures, twice);
  p.times = ConversionTimes(p.plan, four);
  p.times.input_ticks.assign(halved.size(), 2);
  p.times.input_frame_ticks = 2;
  p.times.output_frame_ticks = 4;
  RecordingDiagnostics diag;
  HrdPlan plan = Plan(p, diag);
  EXPECT_TRUE(plan.recomputed);
  EXPECT_EQ(plan.cpb_removal_delay, flagged_cpb);
  EXPECT_EQ(plan.dpb_output_delay, flagged_dpb);

  Pass1 flagged = LogPass1(halved, bp, flagged_cpb, flagged_dpb);
  HrdTimes undo;
  for (int32_t k : flagged.plan.display_position) {
    undo.input_shown.push_back(4 * int64_t(k));
    undo.input_ticks.push_back(4);
    undo.output_shown.push_back(2 * int64_t(k));
    undo.output_ticks.push_back(2);
  }
  undo.input_frame_ticks = 4;
  undo.output_frame_ticks = 2;
  plan = PlanHrdTiming(flagged.hrd, undo, diag);
  EXPECT_TRUE(plan.recomputed);
  EXPECT_EQ(plan.cpb_removal_delay, film_cpb);
  EXPECT_EQ(plan.dpb_output_delay, film_dpb);
  EXPECT_TRUE(diag.warnings.empty());
}

// A stream that sends its first SEI before its first SPS: pass 1 could not
// read the first message's delays; they are planned with the field lengths
// of the others.
TEST(HrdPlan, FirstMessageReadBeforeAnySpsIsPlannedLikeTheOthers) {
  Pass1 p = LogPass1(kHalved, kBufferingPeriod, kInputCpb, kInputDpb);
  p.hrd.messages[0] = PicTimingDelays{0, false, 0, 0, 0, 0};
  RecordingDiagnostics diag;
  const HrdPlan plan = Plan(p, diag);
  EXPECT_TRUE(plan.recomputed);
  EXPECT_EQ(plan.cpb_removal_delay, kPlannedCpb);
  EXPECT_EQ(plan.dpb_output_delay, kPlannedDpb);
  EXPECT_TRUE(diag.warnings.empty());
}

TEST(HrdPlan, InputRemovalDelaysThatWrapAreFollowed) {
  // Twelve pictures in display order, one buffering period, 4-bit delays.
  std::vector<int32_t> halved;
  std::vector<int> bp;
  Values cpb, dpb;
  for (int n = 0; n < 12; ++n) {
    halved.push_back(n);
    bp.push_back(n == 0);
    cpb.push_back(uint32_t(2 * n) % 16);
    dpb.push_back(2);
  }
  Pass1 p = LogPass1(halved, bp, cpb, dpb, 4);
  RecordingDiagnostics diag;
  const HrdPlan plan = Plan(p, diag);
  EXPECT_TRUE(plan.recomputed);
  EXPECT_TRUE(diag.warnings.empty());
  // Removal every field pair or triple of the cadence, modulo 16.
  EXPECT_EQ(plan.cpb_removal_delay, (Values{0, 3, 5, 8, 10, 13, 15, 2, 4, 7, 9, 12}));
}

// Two encodes joined: the second's delays start afresh at its buffering
// period, or it has no picture-timing messages at all. Each stretch is
// planned on its own, and the first comes out as it does alone.
TEST(HrdPlan, JoinedStreamsArePlannedStretchByStretch) {
  std::vector<int32_t> halved = kHalved;
  std::vector<int> bp = kBufferingPeriod;
  Values cpb = kInputCpb, dpb = kInputDpb;
  for (size_t n = 0; n < kHalved.size(); ++n) {
    halved.push_back(kHalved[n]);
    bp.push_back(kBufferingPeriod[n]);
    cpb.push_back(kInputCpb[n]);
    dpb.push_back(kInputDpb[n]);
  }
  for (bool second_has_messages : {true, false}) {
    SCOPED_TRACE(second_has_messages ? "delays start afresh" : "no messages in the second");
    Pass1 p = LogPass1(halved, bp, cpb, dpb);
    if (!second_has_messages) p.hrd.messages.resize(kHalved.size());
    RecordingDiagnostics diag;
    const HrdPlan plan = Plan(p, diag);
    EXPECT_TRUE(plan.recomputed);
    EXPECT_TRUE(diag.warnings.empty());
    EXPECT_EQ(Values(plan.cpb_removal_delay.begin(), plan.cpb_removal_delay.begin() + long(kHalved.size())),
              kPlannedCpb);
    EXPECT_EQ(Values(plan.dpb_output_delay.begin(), plan.dpb_output_delay.begin() + long(kHalved.size())),
              kPlannedDpb);
    ASSERT_EQ(plan.cpb_removal_delay.size(), p.hrd.messages.size());
    if (second_has_messages) {
      EXPECT_EQ(plan.cpb_removal_delay[kHalved.size()], 0u);
    }
  }
}

TEST(HrdPlan, DelaysAreKeptWithOneWarningWhenTheyCannotBeRecomputed) {
  Values shifted = kInputDpb;
  shifted[3] += 2;
  struct Case {
    const char* what;
    Values dpb;
    void (*change)(Pass1&);
    const char* warning;
  } cases[] = {
      {"one output delay off by a frame", shifted, [](Pass1&) {}, kUneven},
      {"one message too many", kInputDpb, [](Pass1& p) { p.hrd.messages.push_back(p.hrd.messages.back()); },
       kNotOnePerPicture},
      {"two messages for one picture, none for the next", kInputDpb,
       [](Pass1& p) { p.hrd.messages[3].picture = 2; }, kNotOnePerPicture},
      {"a later message without its delays", kInputDpb, [](Pass1& p) { p.hrd.messages[4].has_delays = false; },
       kNotOnePerPicture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pass1 p = LogPass1(kHalved, kBufferingPeriod, kInputCpb, c.dpb);
    c.change(p);
    RecordingDiagnostics diag;
    const HrdPlan plan = Plan(p, diag);
    EXPECT_FALSE(plan.recomputed);
    uint32_t cpb = 0, dpb = 0;
    EXPECT_FALSE(plan.Delays(0, cpb, dpb));
    EXPECT_EQ(diag.warnings, std::vector<std::string>{c.warning});
  }
}

TEST(HrdPlan, MessagesWithoutDelaysNeedNoRecomputation) {
  Pass1 p;
  for (int n = 0; n < 4; ++n) {
    p.hrd.messages.push_back(PicTimingDelays{n, false, 0, 0, 0, 0});
    p.pictures.Add(2 * n, n == 0);
  }
  p.plan = BuildPulldownPlan(p.pictures, ThreeTwo());
  p.times = ConversionTimes(p.plan, ThreeTwoTicks);
  RecordingDiagnostics diag;
  EXPECT_FALSE(Plan(p, diag).recomputed);
  EXPECT_TRUE(diag.warnings.empty());
  // Nor does a stream without any message.
  Pass1 none;
  none.pictures.Add(0, true);
  none.plan = BuildPulldownPlan(none.pictures, ThreeTwo());
  none.times = ConversionTimes(none.plan, ThreeTwoTicks);
  EXPECT_FALSE(Plan(none, diag).recomputed);
  EXPECT_TRUE(diag.warnings.empty());
}

TEST(HrdPlan, BufferingPeriodsAreLoggedOncePerPicture) {
  HrdLog log;
  for (int32_t picture : {0, 0, 4, 4, 4, 9}) log.AddBufferingPeriod(picture);
  EXPECT_EQ(log.buffering_period_pictures, (std::vector<int32_t>{0, 4, 9}));
}

}  // namespace
