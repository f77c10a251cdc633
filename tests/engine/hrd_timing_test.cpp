// The delays recomputed for the planned cadence, on small tables, and the
// pass-1 records that decide whether they replace the input's.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/hrd_timing.h"
#include "engine/pulldown_plan.h"
#include "support/test_frontend.h"

namespace {

using Values = std::vector<uint32_t>;

std::vector<HrdPicture> Pictures(const std::vector<int64_t>& display, const std::vector<int>& buffering_period,
                                 int cpb_len = 10, int dpb_len = 7) {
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
  };
  for (const Case& c : cases) {
    Values cpb, dpb;
    ComputeHrdDelays(Pictures(c.display, c.buffering_period, c.cpb_len, c.dpb_len), c.C, cpb, dpb);
    EXPECT_EQ(cpb, c.cpb_removal_delay) << c.what;
    EXPECT_EQ(dpb, c.dpb_output_delay) << c.what;
  }
}

class HrdPlanTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }

  // Pass 1 of pictures with these halved order counts, each with one
  // picture-timing message whose delays are given (10 and 7 bits).
  void LogPass1(const std::vector<int32_t>& poc, const std::vector<int>& buffering_period, const Values& cpb,
                const Values& dpb, int cpb_len = 10) {
    for (size_t n = 0; n < poc.size(); ++n) {
      if (buffering_period[n]) RecordBufferingPeriod();
      PicTimingDelays d;
      d.has_delays = 1;
      d.cpb_removal_delay = cpb[n];
      d.dpb_output_delay = dpb[n];
      d.cpb_len = cpb_len;
      d.dpb_len = 7;
      RecordPicTiming(d);
      LogPicture(2 * poc[n], poc[n] == 0);
    }
    BuildPulldownPlan();
  }
};

// x264's own delays for its first pictures: removal every 2 ticks of half a
// frame, output 4 ticks after display.
const std::vector<int32_t> kPoc = {0, 3, 1, 2, 6, 4, 5};
const std::vector<int> kBufferingPeriod = {1, 0, 0, 0, 1, 0, 0};
const Values kInputCpb = {0, 2, 4, 6, 8, 2, 4};
const Values kInputDpb = {4, 8, 2, 2, 8, 2, 2};

TEST_F(HrdPlanTest, ConsistentInputIsRecomputed) {
  LogPass1(kPoc, kBufferingPeriod, kInputCpb, kInputDpb);
  PlanHrdTiming();
  EXPECT_EQ(Hrd.Recomputed, 1);
  EXPECT_EQ(Hrd.cpb_removal_delay, (Values{0, 3, 5, 7, 10, 3, 6}));
  EXPECT_EQ(Hrd.dpb_output_delay, (Values{4, 9, 2, 2, 9, 1, 1}));
  uint32_t cpb = 0, dpb = 0;
  ASSERT_TRUE(PlannedDelays(1, cpb, dpb));
  EXPECT_EQ(cpb, 3u);
  EXPECT_EQ(dpb, 9u);
  EXPECT_FALSE(PlannedDelays(7, cpb, dpb));
  EXPECT_TRUE(Frontend.warnings.empty());
}

TEST_F(HrdPlanTest, InputRemovalDelaysThatWrapAreFollowed) {
  // Twelve pictures in display order, one buffering period, 4-bit delays.
  std::vector<int32_t> poc;
  std::vector<int> bp;
  Values cpb, dpb;
  for (int n = 0; n < 12; ++n) {
    poc.push_back(n);
    bp.push_back(n == 0);
    cpb.push_back(uint32_t(2 * n) % 16);
    dpb.push_back(2);
  }
  LogPass1(poc, bp, cpb, dpb, 4);
  PlanHrdTiming();
  EXPECT_EQ(Hrd.Recomputed, 1);
  EXPECT_TRUE(Frontend.warnings.empty());
}

TEST_F(HrdPlanTest, DelaysAreKeptWithOneWarningWhenTheyCannotBeRecomputed) {
  const char* uneven =
      "The stream's picture-timing delays do not follow one constant output offset; "
      "cpb_removal_delay and dpb_output_delay are kept unchanged\n";
  const char* missing =
      "Pictures do not carry one picture-timing message each; "
      "cpb_removal_delay and dpb_output_delay are kept unchanged\n";
  Values shifted = kInputDpb;
  shifted[3] += 2;
  struct Case {
    const char* what;
    Values dpb;
    int drop_last_message;
    const char* warning;
  } cases[] = {
      {"one output delay off by a frame", shifted, 0, uneven},
      {"a picture without picture-timing message", kInputDpb, 1, missing},
  };
  for (const Case& c : cases) {
    ResetForTest();
    LogPass1(kPoc, kBufferingPeriod, kInputCpb, c.dpb);
    if (c.drop_last_message) Hrd.Input.pop_back();
    PlanHrdTiming();
    EXPECT_EQ(Hrd.Recomputed, 0) << c.what;
    uint32_t cpb = 0, dpb = 0;
    EXPECT_FALSE(PlannedDelays(0, cpb, dpb)) << c.what;
    ASSERT_EQ(WarningMessages().size(), 1u) << c.what;
    EXPECT_EQ(WarningMessages()[0], c.warning) << c.what;
  }
}

TEST_F(HrdPlanTest, MessagesWithoutDelaysNeedNoRecomputation) {
  for (int n = 0; n < 4; ++n) {
    RecordPicTiming(PicTimingDelays());
    LogPicture(2 * n, n == 0);
  }
  BuildPulldownPlan();
  PlanHrdTiming();
  EXPECT_EQ(Hrd.Recomputed, 0);
  EXPECT_TRUE(Frontend.warnings.empty());
}

}  // namespace
