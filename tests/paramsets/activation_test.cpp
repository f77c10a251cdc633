/*
 * Checks what ActivateParameterSets leaves behind: the ActivePPS and ActiveSPS pointers,
 * Picture.MaxFrameNum and the recorded warnings. Sets get into the global tables the long way,
 * written as units and passed to ProcessSPS or ProcessPPS, and a call naming a PPS id then makes
 * that PPS and the SPS it refers to active. Because the state is global, it is reset before each
 * test, and again between independent cases inside one test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paramsets/activation.h"
#include "picture/slice.h"
#include "support/bit_writer.h"
#include "support/stream_run.h"
#include "support/test_frontend.h"

namespace {

class Activation : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

void Store(const SpsFields& f) {
  UnitBuffer u(SpsUnit(f));
  ProcessSPS(u.nalu);
}
void Store(const PpsFields& f) {
  UnitBuffer u(PpsUnit(f));
  ProcessPPS(u.nalu);
}

using Texts = std::vector<std::string>;

TEST_F(Activation, UndefinedSetsAreReportedAndUsedAnyway) {
  // Nothing is stored after the reset, so entry 5 is still a default PPS. Its seq_parameter_set_id
  // is 0, which is why the second warning names SPS 0.
  ActivateParameterSets(5);
  EXPECT_EQ(WarningMessages(),
            (Texts{"Trying to use an invalid (uninitialized) Picture Parameter Set with ID 5, expect the unexpected...\n",
                   "PicParset 5 references an invalid (uninitialized) Sequence Parameter Set with ID 0, expect the unexpected...\n"}));
  EXPECT_EQ(ActivePPS, &PpsTable[5]);
  EXPECT_EQ(ActiveSPS, &SpsTable[0]);
  EXPECT_EQ(Picture.MaxFrameNum, 16u);  // the all-zero set: a 4-bit frame_num

  ResetForTest();
  PpsFields p;
  p.pic_parameter_set_id = 4;
  p.seq_parameter_set_id = 7;
  Store(p);
  // Here the PPS is stored and only SPS 7 is not, so a single warning remains and the active SPS
  // is still the empty entry 7.
  ActivateParameterSets(4);
  EXPECT_EQ(WarningMessages(),
            (Texts{"PicParset 4 references an invalid (uninitialized) Sequence Parameter Set with ID 7, expect the unexpected...\n"}));
  EXPECT_EQ(ActiveSPS, &SpsTable[7]);
}

TEST_F(Activation, PictureOrderCountSettingsAreCheckedOnEveryCall) {
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t cycle;
    Texts warnings;
  } cases[] = {
      {"type 0", 0, 0, {}},
      {"type 2", 2, 0, {}},
      {"type 1, cycle 255", 1, 255, {}},
      {"type 1, cycle 256", 1, 256, {"num_ref_frames_in_pic_order_cnt_cycle too large"}},
      {"type 1, cycle 300", 1, 300, {"num_ref_frames_in_pic_order_cnt_cycle too large"}},
      {"type 3", 3, 0, {"invalid sps->pic_order_cnt_type = 3\n", "pic_order_cnt_type != 1"}},
      {"type 2^31", 0x80000000u, 0, {"invalid sps->pic_order_cnt_type = -2147483648\n", "pic_order_cnt_type != 1"}},
  };
  // The cycle length matters only for type 1, where 255 passes and 256 is the first value to warn.
  // A type above 2 gives two warnings, and its value is printed as signed, so 0x80000000 appears
  // as -2147483648.
  for (const Case& c : cases) {
    ResetForTest();
    SpsFields s;
    s.pic_order_cnt_type = c.type;
    s.num_ref_frames_in_pic_order_cnt_cycle = c.cycle;
    Store(s);
    Store(PpsFields{});
    // Storing must stay silent, so that the warnings compared below can only come from the
    // activation.
    ASSERT_TRUE(WarningMessages().empty()) << c.what;
    ActivateParameterSets(0);
    EXPECT_EQ(WarningMessages(), c.warnings) << c.what;
    // Nothing changes on the second call, but the checks run again.
    Frontend.warnings.clear();
    ActivateParameterSets(0);
    EXPECT_EQ(WarningMessages(), c.warnings) << c.what;
    EXPECT_EQ(ActiveSPS, &SpsTable[0]);
  }
}

TEST_F(Activation, MaxFrameNumFollowsTheActiveSet) {
  SpsFields a;
  a.seq_parameter_set_id = 0;
  a.log2_max_frame_num_minus4 = 0;
  SpsFields b;
  b.seq_parameter_set_id = 1;
  b.log2_max_frame_num_minus4 = 12;
  Store(a);
  Store(b);
  PpsFields pa;
  pa.pic_parameter_set_id = 0;
  PpsFields pb;
  pb.pic_parameter_set_id = 1;
  pb.seq_parameter_set_id = 1;
  Store(pa);
  Store(pb);
  ActivateParameterSets(0);
  EXPECT_EQ(Picture.MaxFrameNum, 16u);
  ActivateParameterSets(1);
  EXPECT_EQ(ActiveSPS, &SpsTable[1]);
  EXPECT_EQ(ActivePPS, &PpsTable[1]);
  // The width is log2_max_frame_num_minus4 + 4 bits: 0 gives 2^4 = 16, and 12 gives 2^16 = 65536.
  EXPECT_EQ(Picture.MaxFrameNum, 4096u * 16u);
  // Activating the active set again derives nothing.
  Picture.MaxFrameNum = 3;
  ActivateParameterSets(1);
  // No derivation yields 3, since the smallest result is 16, so finding it untouched shows that
  // the second call skipped the derivation.
  EXPECT_EQ(Picture.MaxFrameNum, 3u);

  // The set re-sent with another frame_num width is activated anew.
  ActivateParameterSets(0);
  a.log2_max_frame_num_minus4 = 4;
  Store(a);
  // Storing changed content under the active id clears the active pointer. Without that, the next
  // call would take SPS 0 as already active and keep 16 instead of deriving 2^8 = 256.
  EXPECT_EQ(ActiveSPS, nullptr);
  ActivateParameterSets(0);
  EXPECT_EQ(Picture.MaxFrameNum, 256u);

  // Widths outside H.264's range never shift by 32 or more.
  SpsFields wide;
  wide.seq_parameter_set_id = 2;
  // 28 + 4 = 32 would shift a 32-bit value by its full width, which C++ leaves undefined. The
  // expected result is 65536, the same as for the largest legal value, 12.
  wide.log2_max_frame_num_minus4 = 28;
  Store(wide);
  PpsFields pw;
  pw.pic_parameter_set_id = 2;
  pw.seq_parameter_set_id = 2;
  Store(pw);
  ActivateParameterSets(2);
  EXPECT_EQ(Picture.MaxFrameNum, 65536u);
  EXPECT_TRUE(WarningMessages().empty());
}

TEST_F(Activation, SliceNamingAnIdOutsideTheTableIsNotAnalysed) {
  Store(SpsFields{});
  Store(PpsFields{});
  ActivateParameterSets(0);
  EXPECT_FALSE(ActivateParameterSets(256));
  EXPECT_FALSE(ActivateParameterSets(0xFFFFFFFFu));
  EXPECT_EQ(WarningMessages(),
            (Texts{"Slice names Picture Parameter Set ID 256, outside 0 to 255; slice not analysed\n",
                   "Slice names Picture Parameter Set ID 4294967295, outside 0 to 255; slice not analysed\n"}));
  // A refused id returns false before anything is switched, so the sets activated earlier stay in
  // force.
  EXPECT_EQ(ActivePPS, &PpsTable[0]);
  EXPECT_EQ(ActiveSPS, &SpsTable[0]);
}

}  // namespace
