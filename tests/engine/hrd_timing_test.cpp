// The delays recomputed for the planned cadence, on small tables, and the
// pass-1 records that decide whether they replace the input's.
#include "engine/hrd_timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pulldown_plan.h"
#include "support/engine_diagnostics.h"

namespace {

using Values = std::vector<uint32_t>;

std::vector<HrdPicture> Pictures(const std::vector<int64_t>& display, const std::vector<int>& buffering_period,
                                 int cpb_len, int dpb_len) {
  std::vector<HrdPicture> pictures;
  for (size_t n = 0; n < display.size(); ++n) {
    HrdPicture p;
    p.display = display[n];
    p.pic_struct = DisplayCadence(display[n]);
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
      {"both delays modulo their bit lengths",
       {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 0, 0, 0, 0, 0, 0}, 2, 4, 1,
       {0, 3, 5, 8, 10, 13, 15, 2}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a picture without buffering period first counts from picture 0",
       {1, 0, 2}, {0, 0, 1}, 3, 10, 7,
       {0, 2, 5}, {6, 1, 3}},
      {"32-bit delays do not wrap", {0, 1}, {1, 0}, 1, 32, 32, {0, 3}, {1, 1}},
      {"no pictures", {}, {}, 4, 10, 7, {}, {}},
  };
  for (const Case& c : cases) {
    Values cpb, dpb;
    ComputeHrdDelays(Pictures(c.display, c.buffering_period, c.cpb_len, c.dpb_len), c.C, cpb, dpb);
    EXPECT_EQ(cpb, c.cpb_removal_delay) << c.what;
    EXPECT_EQ(dpb, c.dpb_output_delay) << c.what;
  }
}

// Pass 1 of pictures with these halved order counts (0: an IDR picture),
// each with one picture-timing message whose delays are given.
struct Pass1 {
  PictureLog pictures;
  HrdLog hrd;
  PulldownPlan plan;
};

Pass1 LogPass1(const std::vector<int32_t>& halved, const std::vector<int>& buffering_period, const Values& cpb,
               const Values& dpb, int cpb_len = 10) {
  Pass1 p;
  for (size_t n = 0; n < halved.size(); ++n) {
    if (buffering_period[n]) p.hrd.AddBufferingPeriod(p.pictures.size());
    PicTimingDelays d;
    d.picture = p.pictures.size();
    d.has_delays = true;
    d.cpb_removal_delay = cpb[n];
    d.dpb_output_delay = dpb[n];
    d.cpb_len = cpb_len;
    d.dpb_len = 7;
    p.hrd.messages.push_back(d);
    p.pictures.Add(2 * halved[n], halved[n] == 0);
  }
  p.plan = BuildPulldownPlan(p.pictures);
  return p;
}

HrdPlan Plan(Pass1& p, RecordingDiagnostics& diag) { return PlanHrdTiming(p.hrd, p.pictures, p.plan, diag); }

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
      {"a picture without picture-timing message", kInputDpb, [](Pass1& p) { p.hrd.messages.pop_back(); },
       kNotOnePerPicture},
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
  p.plan = BuildPulldownPlan(p.pictures);
  RecordingDiagnostics diag;
  EXPECT_FALSE(Plan(p, diag).recomputed);
  EXPECT_TRUE(diag.warnings.empty());
  // Nor does a stream without any message.
  Pass1 none;
  none.pictures.Add(0, true);
  none.plan = BuildPulldownPlan(none.pictures);
  EXPECT_FALSE(Plan(none, diag).recomputed);
  EXPECT_TRUE(diag.warnings.empty());
}

TEST(HrdPlan, BufferingPeriodsAreLoggedOncePerPicture) {
  HrdLog log;
  for (int32_t picture : {0, 0, 4, 4, 4, 9}) log.AddBufferingPeriod(picture);
  EXPECT_EQ(log.buffering_period_pictures, (std::vector<int32_t>{0, 4, 9}));
}

}  // namespace
