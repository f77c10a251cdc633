#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "engine/pulldown_plan.h"
#include "engine/run_state.h"
#include "support/bit_writer.h"
#include "support/stream_run.h"
#include "support/test_frontend.h"

namespace {

class PulldownPlanTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

// Logs pictures whose halved order counts are given, then builds the plan.
std::vector<int32_t> PlanFor(const std::vector<int32_t>& halved) {
  Plan.PocLog.clear();
  Plan.PictureCount = 0;
  for (int32_t h : halved) LogPicture(2 * h, h == 0);
  BuildPulldownPlan();
  return Plan.PicStructPlan;
}

// The plan in display order: each run (from an IDR picture, here those with
// order count 0) sorted by its halved order counts.
std::vector<int32_t> DisplayOrder(const std::vector<int32_t>& halved, const std::vector<int32_t>& plan) {
  std::vector<int32_t> out;
  size_t s = 0;
  while (s < halved.size()) {
    size_t e = s + 1;
    while (e < halved.size() && halved[e] != 0) ++e;
    std::vector<std::pair<int32_t, int32_t>> run;
    for (size_t p = s; p < e; ++p) run.emplace_back(halved[p], plan[p]);
    std::sort(run.begin(), run.end());
    for (const auto& r : run) out.push_back(r.second);
    s = e;
  }
  return out;
}

TEST_F(PulldownPlanTest, WorkedExample) {
  const std::vector<int32_t> halved = {0, 3, 1, 2, 6, 4, 5, 0, 2, 1};
  const std::vector<int32_t> plan = PlanFor(halved);
  EXPECT_EQ(plan, (std::vector<int32_t>{5, 3, 4, 6, 6, 5, 4, 3, 4, 5}));
  EXPECT_EQ(DisplayOrder(halved, plan), (std::vector<int32_t>{5, 4, 6, 3, 5, 4, 6, 3, 5, 4}));
  EXPECT_EQ(Plan.PocLog, halved);
  EXPECT_EQ(Plan.PictureCount, 10);
}

TEST_F(PulldownPlanTest, CadenceRunsOnAcrossIdrPictures) {
  // IDR every 5 frames, order count stepping by 2 per frame, with a B-frame
  // reordering inside each run.
  std::vector<int32_t> halved;
  for (int gop = 0; gop < 7; ++gop)
    for (int32_t h : {0, 2, 1, 4, 3}) halved.push_back(h);
  const std::vector<int32_t> display = DisplayOrder(halved, PlanFor(halved));
  for (size_t n = 0; n < display.size(); ++n) EXPECT_EQ(display[n], Plan.CadencePattern[n % 4]) << n;
}

TEST_F(PulldownPlanTest, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<int32_t> order_counts;  // PicOrderCnt as logged
    std::vector<uint32_t> idr;          // IdrPicFlag as logged
    std::vector<int32_t> log;
    std::vector<int32_t> plan;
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
    Plan.PocLog.clear();
    Plan.IdrLog.clear();
    Plan.PictureCount = 0;
    for (size_t i = 0; i < c.order_counts.size(); ++i) LogPicture(c.order_counts[i], c.idr[i]);
    BuildPulldownPlan();
    EXPECT_EQ(Plan.PocLog, c.log) << c.what;
    EXPECT_EQ(Plan.PicStructPlan, c.plan) << c.what;
  }
}

TEST_F(PulldownPlanTest, MoreThanAMillionPictures) {
  const int32_t count = 1000000 + 37;
  for (int32_t p = 0; p < count; ++p) LogPicture(2 * p, p == 0);
  EXPECT_EQ(Plan.PictureCount, count);
  BuildPulldownPlan();
  ASSERT_EQ(Plan.PicStructPlan.size(), size_t(count));
  for (int32_t p : {0, 999999, 1000000, 1000001, count - 1})
    EXPECT_EQ(Plan.PicStructPlan[size_t(p)], Plan.CadencePattern[p % 4]) << p;
  Plan.PlanCursor = 0;
  for (int32_t p = 0; p < count; ++p) ASSERT_EQ(TakePlanEntry(), Plan.CadencePattern[p % 4]) << p;
}

TEST_F(PulldownPlanTest, EntriesBeyondPictureCount) {
  PlanFor({0, 2, 1});
  EXPECT_EQ(Plan.PicStructPlan, (std::vector<int32_t>{5, 6, 4}));
  std::vector<int32_t> taken;
  for (int i = 0; i < 9; ++i) taken.push_back(TakePlanEntry());
  EXPECT_EQ(taken, (std::vector<int32_t>{5, 6, 4, 3, 5, 4, 6, 3, 5}));
  EXPECT_EQ(Plan.PlanCursor, 9);
  // An empty plan hands out the cadence itself.
  ResetForTest();
  BuildPulldownPlan();
  EXPECT_EQ(TakePlanEntry(), 5);
  EXPECT_EQ(TakePlanEntry(), 4);
}

TEST_F(PulldownPlanTest, SynthesizedPayloadBytes) {
  EXPECT_EQ(SynthesizedPayloadByte(3), 0x32);
  EXPECT_EQ(SynthesizedPayloadByte(4), 0x42);
  EXPECT_EQ(SynthesizedPayloadByte(5), 0x51);
  EXPECT_EQ(SynthesizedPayloadByte(6), 0x61);
}

// Streams written bit by bit through the whole engine.
class PulldownRun : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

std::vector<uint8_t> Sei(uint8_t payload) { return {0x06, 0x01, 0x01, payload, 0x80}; }

TEST_F(PulldownRun, OneSynthesizedUnitDirectlyBeforeEachPicture) {
  SpsFields sps;
  PpsFields pps;
  std::vector<uint8_t> stream;
  // An access unit delimiter and a recovery-point SEI ahead of the first
  // slice; two slices per picture; the sets again before the second IDR.
  AppendAnnexB(stream, {0x09, 0x10});
  AppendAnnexB(stream, SpsUnit(sps));
  AppendAnnexB(stream, PpsUnit(pps));
  AppendAnnexB(stream, {0x06, 0x06, 0x01, 0x84, 0x80});
  const std::vector<std::pair<bool, uint32_t>> pictures = {
      {true, 0}, {false, 6}, {false, 2}, {false, 4}, {true, 0}, {false, 4}, {false, 2}};
  uint32_t frame_num = 0, idr_pic_id = 0;
  for (size_t n = 0; n < pictures.size(); ++n) {
    const auto [idr, lsb] = pictures[n];
    if (idr) frame_num = 0;
    if (idr && n > 0) {
      AppendAnnexB(stream, SpsUnit(sps));
      AppendAnnexB(stream, PpsUnit(pps));
    }
    for (uint32_t mb : {0u, 150u}) {
      SliceFields s;
      s.idr = idr;
      s.nal_ref_idc = idr ? 3 : 2;
      s.idr_pic_id = idr_pic_id;
      s.frame_num = frame_num;
      s.pic_order_cnt_lsb = lsb;
      s.first_mb_in_slice = mb;
      AppendAnnexB(stream, SliceUnit(s, sps, pps));
    }
    if (idr) ++idr_pic_id;
    frame_num = (frame_num + 1) % 16;
  }
  const RunResult r = RunConversion(stream);
  EXPECT_TRUE(Frontend.errors.empty());
  EXPECT_EQ(Frontend.statuses.back(), "Done!");
  const auto units = SplitAnnexB(r.output);
  // Halved order counts 0, 3, 1, 2 | 0, 2, 1: plan 5, 3, 4, 6 | 5, 6, 4.
  const std::vector<uint8_t> expected_payloads = {0x51, 0x32, 0x42, 0x61, 0x51, 0x61, 0x42};
  std::vector<uint8_t> payloads;
  int slices = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const int type = units[i][0] & 0x1f;
    if (type == 1 || type == 5) {
      const bool first = slices % 2 == 0;
      ++slices;
      const bool after_sei = i > 0 && units[i - 1].size() == 5 && units[i - 1][0] == 0x06 &&
                             units[i - 1][1] == 0x01 && units[i - 1][2] == 0x01;
      EXPECT_EQ(after_sei, first) << "unit " << i;
      if (after_sei) {
        EXPECT_EQ(units[i - 1], Sei(units[i - 1][3])) << i;
        payloads.push_back(units[i - 1][3]);
      }
    }
  }
  EXPECT_EQ(slices, 14);
  EXPECT_EQ(payloads, expected_payloads);
  // The recovery-point SEI goes out untouched, the synthesized unit after it.
  ASSERT_GE(units.size(), 6u);
  EXPECT_EQ(units[0], (std::vector<uint8_t>{0x09, 0x10}));
  EXPECT_EQ(units[3], (std::vector<uint8_t>{0x06, 0x06, 0x01, 0x84, 0x80}));
  EXPECT_EQ(units[4], Sei(0x51));
  EXPECT_EQ(units.size(), 4u + 7u + 14u + 2u);
  // The 9 bytes stand in the output exactly as written.
  const std::vector<uint8_t> nine = {0, 0, 0, 1, 0x06, 0x01, 0x01, 0x51, 0x80};
  EXPECT_NE(std::search(r.output.begin(), r.output.end(), nine.begin(), nine.end()), r.output.end());
}

TEST_F(PulldownRun, HrdWithoutPictureTimingIsRefusedInPassTwo) {
  for (int which = 0; which < 2; ++which) {
    ResetForTest();
    SpsFields sps;
    sps.vui.nal_hrd_parameters_present_flag = which == 0;
    sps.vui.vcl_hrd_parameters_present_flag = which == 1;
    sps.vui.nal_hrd.cpb_cnt_minus1 = 2;
    PpsFields pps;
    std::vector<uint8_t> stream;
    AppendAnnexB(stream, SpsUnit(sps));
    AppendAnnexB(stream, PpsUnit(pps));
    SliceFields idr;
    idr.idr = true;
    idr.nal_ref_idc = 3;
    AppendAnnexB(stream, SliceUnit(idr, sps, pps));
    SliceFields p;
    p.frame_num = 1;
    p.pic_order_cnt_lsb = 2;
    AppendAnnexB(stream, SliceUnit(p, sps, pps));
    const RunResult r = RunConversion(stream);
    EXPECT_EQ(Frontend.errors,
              (std::vector<std::pair<std::string, std::string>>{
                  {"This combination not yet supported -- contact vorpel7!", "Error"}}))
        << which;
    // Pass 1 completed: both pictures were logged and the plan built.
    EXPECT_EQ(Plan.PictureCount, 2);
    EXPECT_EQ(Frontend.statuses.back(), "Pass 2: working...");
    // The output keeps what was written before the first picture.
    ASSERT_TRUE(r.output_exists);
    const auto units = SplitAnnexB(r.output);
    ASSERT_EQ(units.size(), 2u) << which;
    EXPECT_EQ(units[0][0] & 0x1f, 7);
    EXPECT_EQ(units[1], PpsUnit(pps));
  }
}

}  // namespace
