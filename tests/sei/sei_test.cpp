// The SEI walker and the picture-timing rewrite over units built byte by
// byte, with the active sequence parameter set's delay lengths set directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/hrd_timing.h"
#include "engine/pulldown_plan.h"
#include "engine/run_state.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "sei/sei.h"
#include "support/test_frontend.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SPS 0 with NAL HRD delays of the given lengths (0 and 0: no HRD) and
// pic_struct_present_flag as given, made active.
void ActivateSps(int cpb_len, int dpb_len, uint32_t pic_struct_present_flag) {
  SeqParset& sps = SpsTable[0];
  sps = SeqParset();
  sps.valid = 1;
  sps.vui_parameters_present_flag = 1;
  sps.vui.pic_struct_present_flag = pic_struct_present_flag;
  if (cpb_len > 0) {
    sps.vui.nal_hrd_parameters_present_flag = 1;
    sps.vui.nal_hrd_parameters.cpb_removal_delay_length_minus1 = uint32_t(cpb_len - 1);
    sps.vui.nal_hrd_parameters.dpb_output_delay_length_minus1 = uint32_t(dpb_len - 1);
  }
  ActiveSPS = &sps;
}

// The writing pass of a stream with picture-timing SEI and no pic_struct of
// its own, with the plan 5, 3, 4, 6.
void StartWritingPass() {
  ::Run.WritingPass = 1;
  ::Run.StreamHasPicTiming = 1;
  ::Run.StreamPicStructFlag = 0;
  Plan.PicStructPlan = {5, 3, 4, 6};
  Plan.PictureCount = 4;
  Plan.PlanCursor = 0;
}

int Walk(const Bytes& unit) { return ParseSEI(unit.data(), int(unit.size())); }

Bytes Replacement() {
  if (!ReplacementSei.built) return {};
  return Bytes(ReplacementSei.data.begin(), ReplacementSei.data.begin() + ReplacementSei.len);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class SeiTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

// Delays of 4 + 4 bits: the payload byte is the delays, the rewrite adds one
// byte with pic_struct (0x51 for 5, 0x32 for 3, 0x42 for 4, 0x61 for 6).
TEST_F(SeiTest, WalkerResultAndRewrittenUnit) {
  const Bytes big(512, 0x5A);
  struct Case {
    const char* what;
    Bytes unit;
    int result;
    int plan_entries_taken;
    Bytes replacement;  // empty: none to write
  } cases[] = {
      {"one picture-timing message of one byte", {0x06, 0x01, 0x01, 0x32, 0x80}, 1, 1,
       {0x06, 0x01, 0x02, 0x32, 0x51, 0x80}},
      {"buffering period stepped over, then picture timing",
       {0x06, 0x00, 0x02, 0xAA, 0xBB, 0x01, 0x01, 0x32, 0x80}, 1, 1,
       {0x06, 0x00, 0x02, 0xAA, 0xBB, 0x01, 0x02, 0x32, 0x51, 0x80}},
      {"type FF 05 (260) and size FF FF 02 (512) before picture timing",
       Concat({{0x06, 0xFF, 0x05, 0xFF, 0xFF, 0x02}, big, {0x01, 0x01, 0x32, 0x80}}), 1, 1,
       Concat({{0x06, 0xFF, 0x05, 0xFF, 0xFF, 0x02}, big, {0x01, 0x02, 0x32, 0x51, 0x80}})},
      {"type FF 01 is 256, not picture timing", {0x06, 0xFF, 0x01, 0x01, 0x32, 0x80}, 0, 0, {}},
      {"picture-timing payload reaching the last byte", {0x06, 0x01, 0x02, 0x32, 0x80}, 0, 0, {}},
      {"message after picture timing running past the end",
       {0x06, 0x01, 0x01, 0x32, 0x05, 0x09, 0xAA, 0x80}, 0, 1, {}},
      {"payloadType 128 after picture timing ends the walk",
       {0x06, 0x01, 0x01, 0x32, 0x80, 0x05, 0x01, 0xAA, 0x80}, 1, 1,
       {0x06, 0x01, 0x02, 0x32, 0x51, 0x80, 0x05, 0x01, 0xAA, 0x80}},
      {"two picture-timing messages, each rewritten with its own entry",
       {0x06, 0x01, 0x01, 0x32, 0x01, 0x01, 0x47, 0x80}, 1, 2,
       {0x06, 0x01, 0x02, 0x32, 0x51, 0x01, 0x02, 0x47, 0x32, 0x80}},
      {"user data after picture timing, trailing zero bytes kept",
       {0x06, 0x01, 0x01, 0x32, 0x05, 0x03, 0x00, 0x00, 0x03, 0x80, 0x00, 0x00}, 1, 1,
       {0x06, 0x01, 0x02, 0x32, 0x51, 0x05, 0x03, 0x00, 0x00, 0x03, 0x80, 0x00, 0x00}},
      {"no picture timing, proper end", {0x06, 0x00, 0x02, 0xAA, 0xBB, 0x80}, 0, 0, {}},
      {"no picture timing, runs out", {0x06, 0x05, 0x01, 0xAA, 0x05}, 0, 0, {}},
      {"recovery point only", {0x06, 0x06, 0x01, 0x88, 0x80}, 0, 0, {}},
      {"recovery point reaching the last byte", {0x06, 0x06, 0x02, 0x88, 0x80}, 0, 0, {}},
      {"header byte only", {0x06}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    ResetForTest();
    ActivateSps(4, 4, 1);
    StartWritingPass();
    // A replacement left from an earlier unit is never taken for this one.
    ASSERT_EQ(Walk({0x06, 0x01, 0x01, 0x11, 0x80}), 1);
    ASSERT_EQ(ReplacementSei.built, 1);
    Plan.PlanCursor = 0;
    EXPECT_EQ(Walk(c.unit), c.result) << c.what;
    EXPECT_EQ(Plan.PlanCursor, c.plan_entries_taken) << c.what;
    EXPECT_EQ(Replacement(), c.replacement) << c.what;
    if (!c.replacement.empty()) {
      EXPECT_EQ(ReplacementSei.len, int(c.replacement.size())) << c.what;
    }
  }
}

// A rewritten payload whose size reaches 255 is coded with an FF byte.
TEST_F(SeiTest, ReplacementCodesLargePayloadSizes) {
  ActivateSps(32, 32, 1);
  StartWritingPass();
  // 64 bits of delays are 8 bytes; with a payloadSize of 300 the size
  // shrinks to 9 and stays one byte, the surrounding FF-coded message kept.
  Bytes unit = {0x06, 0x05, 0xFF, 0x2D};
  unit.insert(unit.end(), 300, 0x41);
  unit.insert(unit.end(), {0x01, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x80});
  ASSERT_EQ(Walk(unit), 1);
  Bytes expected(unit.begin(), unit.begin() + 4 + 300);
  expected.insert(expected.end(), {0x01, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 0x51, 0x80});
  EXPECT_EQ(Replacement(), expected);
}

TEST_F(SeiTest, NoPicTimingWithoutPicStructPresentOrInPassOne) {
  ActivateSps(4, 4, 0);  // pass 1 of a stream without pic_struct
  EXPECT_EQ(Walk({0x06, 0x01, 0x01, 0x32, 0x80}), 1);
  EXPECT_EQ(::Run.StreamHasPicTiming, 1);
  EXPECT_EQ(ReplacementSei.built, 0);
  EXPECT_EQ(Plan.PlanCursor, 0);
  EXPECT_TRUE(Frontend.warnings.empty());
}

TEST_F(SeiTest, NoActiveSpsAndNoValidSlotZero) {
  ActiveSPS = nullptr;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Walk({0x06, 0x01, 0x01, 0x32, 0x80}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: no active SPS, timing SEI cannot be parsed\n");
  EXPECT_EQ(::Run.StreamHasPicTiming, 0);
  EXPECT_EQ(ActiveSPS, nullptr);
}

TEST_F(SeiTest, InactiveValidSlotZeroActivatesPpsZeroAndItsSps) {
  ActivateSps(4, 4, 0);
  SpsTable[3] = SpsTable[0];
  PpsTable[0].valid = 1;
  PpsTable[0].seq_parameter_set_id = 3;
  ActiveSPS = nullptr;
  ::testing::internal::CaptureStderr();
  Walk({0x06, 0x01, 0x01, 0x32, 0x80});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ActiveSPS, &SpsTable[3]);
  EXPECT_EQ(ActivePPS, &PpsTable[0]);
  EXPECT_EQ(::Run.StreamHasPicTiming, 1);
}

TEST_F(SeiTest, StreamThatDefinesPicStructIsRefusedInPassTwo) {
  ActivateSps(4, 4, 1);
  StartWritingPass();
  ::Run.StreamPicStructFlag = 1;
  EXPECT_THROW(Walk({0x06, 0x01, 0x01, 0x32, 0x80}), RunStopped);
  ASSERT_EQ(Frontend.errors.size(), 1u);
  EXPECT_EQ(Frontend.errors[0].first, "Stream already defines picture structure!");
  EXPECT_EQ(Frontend.errors[0].second, "Error");
  EXPECT_EQ(ReplacementSei.built, 0);
}

// Pass 1 parses a stream's own pic_struct on; a reserved value warns.
TEST_F(SeiTest, ReservedPicStructOfTheStreamWarnsInPassOne) {
  ActivateSps(4, 4, 1);
  EXPECT_EQ(Walk({0x06, 0x01, 0x02, 0x32, 0x90, 0x80}), 1);
  ASSERT_EQ(WarningMessages().size(), 1u);
  EXPECT_EQ(WarningMessages()[0], "reserved picture_structure used (can't determine NumClockTs)");
  Frontend.warnings.clear();
  EXPECT_EQ(Walk({0x06, 0x01, 0x02, 0x32, 0x50, 0x80}), 1);  // pic_struct 5
  EXPECT_TRUE(Frontend.warnings.empty());
}

// Delays of 24 and 24 + r bits, with the stream's alignment after them.
Bytes StreamPayload(int r) {
  const int P = 48 + r;
  Bytes p(size_t((P + 7) / 8), 0);
  auto put = [&p](int pos, uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i, ++pos)
      if ((value >> i) & 1) p[size_t(pos / 8)] |= uint8_t(0x80 >> (pos % 8));
  };
  put(0, 0xA5C30F, 24);
  put(24, 0x6B5AD3F ^ 0x1234567, 24 + r);
  if (P % 8) put(P, 1, 1);
  return p;
}

// The rewrite at every bit position r where the delays may end, for
// NumClockTS 2 and 3, against the rows of the rewrite table.
TEST_F(SeiTest, RewriteTableForEveryBitPosition) {
  struct Row {
    int r, N;
    const char* after_ps;  // bits written at P + 4 (rows r <= 4)
    int at_S, at_S1;       // -1: not set by the row
    int grow;              // S' - S
  } rows[] = {
      {0, 2, "0010", -1, 0x80, 1}, {0, 3, "0001", -1, 0x80, 1}, {1, 2, "001", 0x80, -1, 0},
      {1, 3, "000", 0x80, -1, 0},  {2, 2, "00", 0x80, -1, 0},   {2, 3, "00", 0x40, 0x80, 1},
      {3, 2, "0", 0x40, 0x80, 1},  {3, 3, "0", 0x20, 0x80, 1},  {4, 2, "", 0x20, 0x80, 1},
      {4, 3, "", 0x10, 0x80, 1},   {5, 2, "", 0x10, 0x80, 1},   {5, 3, "", 0x08, 0x80, 1},
      {6, 2, "", 0x08, 0x80, 1},   {6, 3, "", 0x04, 0x80, 1},   {7, 2, "", 0x04, 0x80, 1},
      {7, 3, "", 0x02, 0x80, 1},
  };
  for (const Row& row : rows) {
    for (int ps : row.N == 2 ? std::vector<int>{3, 4} : std::vector<int>{5, 6}) {
      ResetForTest();
      ActivateSps(24, 24 + row.r, 1);
      StartWritingPass();
      Plan.PicStructPlan = {ps};
      Plan.PictureCount = 1;
      const Bytes payload = StreamPayload(row.r);
      const int S = int(payload.size());
      Bytes unit = {0x06, 0x01, uint8_t(S)};
      unit.insert(unit.end(), payload.begin(), payload.end());
      unit.push_back(0x80);

      // The table's picture: payload bytes copied, the row's bit writes, the
      // row's bytes at S and S + 1.
      Bytes want(payload);
      want.resize(size_t(S + 2), 0);
      const int P = 48 + row.r;
      auto put = [&want](int pos, uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i, ++pos) {
          const uint8_t mask = uint8_t(0x80 >> (pos % 8));
          want[size_t(pos / 8)] = ((value >> i) & 1) ? uint8_t(want[size_t(pos / 8)] | mask)
                                                     : uint8_t(want[size_t(pos / 8)] & ~mask);
        }
      };
      if (row.r <= 4) {
        put(P, uint32_t(ps), 4);
        const std::string bits = row.after_ps;
        for (size_t b = 0; b < bits.size(); ++b) put(P + 4 + int(b), uint32_t(bits[b] - '0'), 1);
      } else {
        const int upper = 8 - row.r;
        put(P, uint32_t(ps) >> (4 - upper), upper);
      }
      int at_S = row.at_S;
      if (row.r >= 5) at_S = (ps & ((1 << (row.r - 4)) - 1)) * (0x100 >> (row.r - 4)) + row.at_S;
      if (at_S >= 0) want[size_t(S)] = uint8_t(at_S);
      if (row.at_S1 >= 0) want[size_t(S + 1)] = uint8_t(row.at_S1);
      const int S2 = S + row.grow;
      Bytes expected = {0x06, 0x01, uint8_t(S2)};
      expected.insert(expected.end(), want.begin(), want.begin() + S2);
      expected.push_back(0x80);  // the unit's trailing byte, payload[S'] above
      EXPECT_EQ(want[size_t(S2)], 0x80) << "r " << row.r << " ps " << ps;

      EXPECT_EQ(Walk(unit), 1);
      EXPECT_EQ(Replacement(), expected) << "r " << row.r << " ps " << ps;
      // The stream's payload has no pic_struct: nothing is read after the
      // delays, so the trailing byte is never taken as a reserved one.
      EXPECT_TRUE(Frontend.warnings.empty()) << "r " << row.r << " ps " << ps;
    }
  }
}

TEST_F(SeiTest, NoDelaysWithoutHrd) {
  const struct {
    int ps;
    uint8_t byte;
  } cases[] = {{3, 0x32}, {4, 0x42}, {5, 0x51}, {6, 0x61}};
  for (const auto& c : cases) {
    ResetForTest();
    ActivateSps(0, 0, 1);
    StartWritingPass();
    Plan.PicStructPlan = {c.ps};
    Plan.PictureCount = 1;
    // An empty payload still needs the byte after it.
    EXPECT_EQ(Walk({0x06, 0x01, 0x00, 0x80}), 1);
    EXPECT_EQ(Replacement(), (Bytes{0x06, 0x01, 0x01, c.byte, 0x80})) << c.ps;
  }
}

// The delays planned between the passes replace the stream's own, keeping
// their bit lengths (10 and 7 bits as x264 writes them).
TEST_F(SeiTest, PlannedDelaysReplaceTheStreamsOwn) {
  // cpb_removal_delay 2, dpb_output_delay 8, then the payload's alignment.
  const Bytes unit = {0x06, 0x01, 0x03, 0x00, 0x84, 0x40, 0x80};
  struct Case {
    const char* what;
    int recomputed;
    Bytes replacement;
  } cases[] = {
      // 0000000011 0001001 0101 000: cpb 3, dpb 9, pic_struct 5, three flags.
      {"recomputed", 1, {0x06, 0x01, 0x03, 0x00, 0xC4, 0xA8, 0x80}},
      {"kept", 0, {0x06, 0x01, 0x03, 0x00, 0x84, 0x28, 0x80}},
  };
  for (const Case& c : cases) {
    ResetForTest();
    ActivateSps(10, 7, 1);
    StartWritingPass();
    Hrd.Recomputed = c.recomputed;
    Hrd.cpb_removal_delay = {3};
    Hrd.dpb_output_delay = {9};
    EXPECT_EQ(Walk(unit), 1) << c.what;
    EXPECT_EQ(Replacement(), c.replacement) << c.what;
  }
}

// Pass 1 records every picture-timing message with its delays, and the
// pictures that carry a buffering period.
TEST_F(SeiTest, PassOneRecordsDelaysAndBufferingPeriods) {
  ActivateSps(10, 7, 0);
  Walk({0x06, 0x00, 0x01, 0xAA, 0x01, 0x03, 0x00, 0x84, 0x40, 0x80});
  Plan.PictureCount = 1;
  Walk({0x06, 0x01, 0x03, 0x00, 0x84, 0x40, 0x80});
  ASSERT_EQ(Hrd.Input.size(), 2u);
  EXPECT_EQ(Hrd.Input[1].picture, 1);
  EXPECT_EQ(Hrd.Input[1].has_delays, 1);
  EXPECT_EQ(Hrd.Input[1].cpb_removal_delay, 2u);
  EXPECT_EQ(Hrd.Input[1].dpb_output_delay, 8u);
  EXPECT_EQ(Hrd.Input[1].cpb_len, 10);
  EXPECT_EQ(Hrd.Input[1].dpb_len, 7);
  EXPECT_EQ(Hrd.BufferingPeriodPictures, (std::vector<int32_t>{0}));
}

// More picture-timing messages than logged pictures: the cadence goes on.
TEST_F(SeiTest, PlanEntriesBeyondThePlanFollowTheCadence) {
  ActivateSps(0, 0, 1);
  StartWritingPass();
  Plan.PicStructPlan = {5};
  Plan.PictureCount = 1;
  const uint8_t expected[] = {0x51, 0x42, 0x61, 0x32, 0x51};
  for (uint8_t b : expected) {
    EXPECT_EQ(Walk({0x06, 0x01, 0x00, 0x80}), 1);
    EXPECT_EQ(Replacement(), (Bytes{0x06, 0x01, 0x01, b, 0x80}));
  }
}

}  // namespace
