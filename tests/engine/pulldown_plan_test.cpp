// The pulldown plan: a display-order cadence (5, 4, 6, 3 unless named)
// mapped onto decode order from the pictures' order counts.
#include "engine/pulldown_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

using namespace cadmere::detail;

namespace {

using Ints = std::vector<int32_t>;

const Cadence& ThreeTwo() { return *FindCadence("32"); }

// The plan for pictures with these halved order counts, those with 0 IDR
// pictures.
PulldownPlan PlanFor(const Ints& halved, const Cadence& cadence = ThreeTwo()) {
  PictureLog log;
  for (int32_t h : halved) log.Add(2 * h, h == 0);
  return BuildPulldownPlan(log, cadence);
}

// The plan in display order.
Ints DisplayOrder(const PulldownPlan& plan) {
  std::vector<std::pair<int32_t, int32_t>> by_position;
  for (size_t p = 0; p < plan.pic_struct.size(); ++p) by_position.emplace_back(plan.display_position[p], plan.pic_struct[p]);
  std::sort(by_position.begin(), by_position.end());
  Ints out;
  for (const auto& e : by_position) out.push_back(e.second);
  return out;
}

TEST(PulldownPlan, WorkedExample) {
  const PulldownPlan plan = PlanFor({0, 3, 1, 2, 6, 4, 5, 0, 2, 1});
  EXPECT_EQ(plan.pic_struct, (Ints{5, 3, 4, 6, 6, 5, 4, 3, 4, 5}));
  // The second run starts at the IDR picture's decode index.
  EXPECT_EQ(plan.display_position, (Ints{0, 3, 1, 2, 6, 4, 5, 7, 9, 8}));
  EXPECT_EQ(DisplayOrder(plan), (Ints{5, 4, 6, 3, 5, 4, 6, 3, 5, 4}));
}

TEST(PulldownPlan, CadenceRunsOnAcrossIdrPictures) {
  // An IDR picture every 5 frames, order count stepping by 2 per frame, with
  // B-frame reordering inside each run.
  Ints halved;
  for (int gop = 0; gop < 7; ++gop)
    for (int32_t h : {0, 2, 1, 4, 3}) halved.push_back(h);
  const Ints display = DisplayOrder(PlanFor(halved));
  ASSERT_EQ(display.size(), halved.size());
  for (size_t n = 0; n < display.size(); ++n) EXPECT_EQ(display[n], CadencePicStruct(ThreeTwo(), int64_t(n))) << n;
}

TEST(PulldownPlan, EdgeCases) {
  struct Case {
    const char* what;
    Ints order_counts;  // PicOrderCnt as logged
    std::vector<int> idr;
    Ints logged;  // the halved counts the log keeps
    Ints pic_struct;
  } cases[] = {
      {"empty log", {}, {}, {}, {}},
      {"single picture", {0}, {1}, {0}, {5}},
      {"single picture, open start", {14}, {0}, {7}, {5}},
      // The run before the first IDR picture takes display positions from 0,
      // so the cadence goes on unbroken into the IDR picture's run.
      {"open start", {6, 2, 4, 0, 2}, {0, 0, 0, 1, 0}, {3, 1, 2, 0, 1}, {6, 5, 4, 3, 5}},
      {"IDR picture with a nonzero order count", {0, 4, 2, 8, 12, 10}, {1, 0, 0, 1, 0, 0}, {0, 2, 1, 4, 6, 5},
       {5, 6, 4, 3, 4, 5}},
      {"order counts stepping by 4", {0, 8, 4, 16, 12}, {1, 0, 0, 0, 0}, {0, 4, 2, 8, 6}, {5, 6, 4, 5, 3}},
      // Under type 2 a non-reference frame's count is odd: 2 and 3 halve alike.
      {"non-reference frames under type 2", {0, 2, 3, 4, 5}, {1, 0, 0, 0, 0}, {0, 1, 1, 2, 2}, {5, 4, 6, 3, 5}},
      {"a gap in the order counts", {0, 2, 6, 8}, {1, 0, 0, 0}, {0, 1, 3, 4}, {5, 4, 6, 3}},
      // -1 halves to 0 but only an IDR picture starts a run.
      {"order count -1", {0, 2, -1, 4}, {1, 0, 0, 0}, {0, 1, 0, 2}, {5, 6, 4, 3}},
      {"first entry -3", {-3, 0}, {0, 1}, {-1, 0}, {5, 4}},
      {"far order counts", {2000000000, 0, 2147483646}, {0, 1, 0}, {1000000000, 0, 1073741823}, {5, 4, 6}},
      {"lowest order count", {INT32_MIN}, {0}, {-1073741824}, {5}},
  };
  for (const Case& c : cases) {
    PictureLog log;
    for (size_t i = 0; i < c.order_counts.size(); ++i) log.Add(c.order_counts[i], c.idr[i] != 0);
    EXPECT_EQ(log.order, c.logged) << c.what;
    EXPECT_EQ(log.size(), int32_t(c.order_counts.size())) << c.what;
    EXPECT_EQ(BuildPulldownPlan(log, ThreeTwo()).pic_struct, c.pic_struct) << c.what;
  }
}

TEST(PulldownPlan, MoreThanAMillionPictures) {
  const int32_t count = 1000000 + 37;
  PictureLog log;
  for (int32_t p = 0; p < count; ++p) log.Add(2 * p, p == 0);
  const PulldownPlan plan = BuildPulldownPlan(log, ThreeTwo());
  ASSERT_EQ(plan.pic_struct.size(), size_t(count));
  for (int32_t p : {0, 999999, 1000000, 1000001, count - 1}) {
    EXPECT_EQ(plan.pic_struct[size_t(p)], CadencePicStruct(ThreeTwo(), p)) << p;
    EXPECT_EQ(plan.display_position[size_t(p)], p) << p;
  }
}

// Beyond the plan (pictures pass 2 finds that pass 1 did not log) the
// cadence itself goes on.
TEST(PulldownPlan, CadenceForAnyPosition) {
  Ints cadence;
  for (int64_t n = 0; n < 9; ++n) cadence.push_back(CadencePicStruct(ThreeTwo(), n));
  EXPECT_EQ(cadence, (Ints{5, 4, 6, 3, 5, 4, 6, 3, 5}));
  EXPECT_EQ(CadencePicStruct(ThreeTwo(), int64_t(1) << 40), 5);
  EXPECT_EQ(CadencePicStruct(ThreeTwo(), (int64_t(1) << 40) + 3), 3);
  // Before position 0 the pattern runs backwards unbroken.
  EXPECT_EQ(CadencePicStruct(ThreeTwo(), -1), 3);
  EXPECT_EQ(CadencePicStruct(ThreeTwo(), -6), 6);
}

// Another cadence of the table follows its own pattern through the same
// decode-order mapping, across an IDR picture.
TEST(PulldownPlan, OtherCadences) {
  const Ints halved = {0, 3, 1, 2, 6, 4, 5, 0, 2, 1};
  struct Case {
    const char* name;
    Ints pic_struct;  // decode order
  } cases[] = {
      {"64", {7, 8, 8, 7, 7, 7, 8, 8, 8, 7}},
      {"triple", {8, 8, 8, 8, 8, 8, 8, 8, 8, 8}},
      {"22", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
      // One frame in twelve shown for three fields, at display positions 0
      // and 12.
      {"euro", {5, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    const Cadence* cadence = FindCadence(c.name);
    ASSERT_NE(cadence, nullptr) << c.name;
    const PulldownPlan plan = PlanFor(halved, *cadence);
    EXPECT_EQ(plan.pic_struct, c.pic_struct) << c.name;
    EXPECT_EQ(plan.display_position, (Ints{0, 3, 1, 2, 6, 4, 5, 7, 9, 8})) << c.name;
  }
  const Cadence& euro = *FindCadence("euro");
  Ints pattern;
  for (int64_t n = 0; n < 24; ++n) pattern.push_back(CadencePicStruct(euro, n));
  EXPECT_EQ(std::count(pattern.begin(), pattern.end(), 5), 1);
  EXPECT_EQ(pattern[12], 6);
  EXPECT_EQ(CadencePicStruct(euro, 24), 5);
}

TEST(PulldownPlan, SynthesizedPayloadBytes) {
  // pic_struct in 4 bits, no clock timestamp, then the payload's own stop bit
  // and alignment.
  EXPECT_EQ(SynthesizedPayloadByte(3), 0x32);
  EXPECT_EQ(SynthesizedPayloadByte(4), 0x42);
  EXPECT_EQ(SynthesizedPayloadByte(5), 0x51);
  EXPECT_EQ(SynthesizedPayloadByte(6), 0x61);
}

}  // namespace
