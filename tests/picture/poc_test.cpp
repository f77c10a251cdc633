#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "paramsets/sps.h"
#include "picture/slice.h"
#include "support/test_frontend.h"

namespace {

// One picture's first-slice values.
struct Pic {
  bool idr;
  int nal_ref_idc;
  uint32_t frame_num;
  uint32_t lsb = 0;
  int32_t delta_bottom = 0;
  int32_t delta0 = 0;
  int32_t delta1 = 0;
  bool top_field = false;  // field_pic_flag 1, bottom_field_flag 0
};

class Poc : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest();
    SpsTable[0] = SeqParset{};
    SpsTable[0].valid = 1;
    ActiveSPS = &SpsTable[0];
    Picture.MaxFrameNum = 16;
  }
  SeqParset& Sps() { return SpsTable[0]; }

  std::vector<int32_t> Decode(const std::vector<Pic>& pics) {
    std::vector<int32_t> out;
    for (const Pic& p : pics) {
      Picture.IdrPicFlag = p.idr;
      Picture.nal_ref_idc = uint32_t(p.nal_ref_idc);
      Picture.frame_num = p.frame_num;
      Picture.pic_order_cnt_lsb = p.lsb;
      Picture.delta_pic_order_cnt_bottom = p.delta_bottom;
      Picture.delta_pic_order_cnt[0] = p.delta0;
      Picture.delta_pic_order_cnt[1] = p.delta1;
      Picture.field_pic_flag = p.top_field;
      Picture.bottom_field_flag = 0;
      DecodePOC(&Picture);
      out.push_back(Picture.PicOrderCnt);
    }
    return out;
  }
};

TEST_F(Poc, Type0) {
  struct Case {
    const char* what;
    std::vector<Pic> pics;
    std::vector<int32_t> expected;
  } cases[] = {
      {"wraps forward", {{true, 3, 0, 0}, {false, 2, 1, 6}, {false, 2, 2, 12}, {false, 2, 3, 2}}, {0, 6, 12, 18}},
      {"goes back", {{true, 3, 0, 0}, {false, 2, 1, 12}}, {0, -4}},
      // prev 8, lsb 0: the difference is exactly half, so Msb + 16.
      {"exactly half forward", {{true, 3, 0, 8}, {false, 2, 1, 0}}, {8, 16}},
      // prev 0, lsb 8: exactly half the other way leaves Msb.
      {"exactly half back", {{true, 3, 0, 0}, {false, 2, 1, 8}}, {0, 8}},
      {"non-reference pictures do not move prevPicOrderCntLsb",
       {{true, 3, 0, 0}, {false, 0, 1, 6}, {false, 0, 1, 12}, {false, 2, 1, 4}},
       {0, 6, -4, 4}},
      {"delta bottom -1", {{true, 3, 0, 4, -1}}, {3}},
      {"delta bottom +3", {{true, 3, 0, 4, 3}}, {4}},
      {"top field ignores delta bottom", {{true, 3, 0, 4, -3, 0, 0, true}}, {4}},
      {"IDR restarts", {{true, 3, 0, 0}, {false, 2, 1, 14}, {false, 2, 2, 6}, {true, 3, 0, 2}}, {0, -2, 6, 2}},
  };
  for (const Case& c : cases) {
    SetUp();
    Sps().pic_order_cnt_type = 0;
    Sps().log2_max_pic_order_cnt_lsb_minus4 = 0;
    EXPECT_EQ(Decode(c.pics), c.expected) << c.what;
  }
  // An IDR picture with frame_num 3 is not reported under type 0.
  SetUp();
  Decode({{true, 3, 3, 0}});
  EXPECT_TRUE(Frontend.warnings.empty());
}

TEST_F(Poc, Type0StartsFromZeroWithoutAnIdr) {
  Sps().log2_max_pic_order_cnt_lsb_minus4 = 0;
  Picture.prevPicOrderCntMsb = 32;
  Picture.prevPicOrderCntLsb = 5;
  ResetPictureState();  // the start of a pass
  EXPECT_EQ(Decode({{false, 2, 7, 10}}), std::vector<int32_t>{-6});
}

TEST_F(Poc, Type0ArithmeticWraps) {
  Sps().log2_max_pic_order_cnt_lsb_minus4 = 12;
  Picture.prevPicOrderCntMsb = INT32_MAX - 65535;
  Picture.prevPicOrderCntLsb = 60000;
  // 10 after 60000 wraps forward: Msb + 65536 passes INT32_MAX (wraps, no
  // undefined behaviour).
  Decode({{false, 2, 1, 10}});
  EXPECT_EQ(Picture.PicOrderCntMsb, int32_t(uint32_t(INT32_MAX - 65535) + 65536u));
}

TEST_F(Poc, Type1) {
  struct Case {
    const char* what;
    uint32_t n;
    std::vector<int32_t> offsets;
    int32_t non_ref, top_to_bottom;
    std::vector<Pic> pics;
    std::vector<int32_t> expected;
  } cases[] = {
      {"cycle of 1", 1, {2}, -1, 0, {{true, 3, 0}, {false, 2, 1}, {false, 0, 2}}, {0, 2, 1}},
      {"IDR delta[0] is ignored", 1, {2}, -1, 0, {{true, 3, 0, 0, 0, 4}}, {0}},
      {"empty cycle", 0, {}, -3, 0, {{true, 3, 0}, {false, 2, 1}, {false, 0, 2}, {false, 2, 3}}, {0, 0, -3, 0}},
      {"cycle of 3", 3, {1, 3, 2}, -2, 0,
       {{true, 3, 0}, {false, 1, 1}, {false, 1, 2}, {false, 1, 3}, {false, 1, 4}, {false, 0, 5}},
       {0, 1, 4, 6, 7, 5}},
      // Frame 1: expected 2, top 2 + 3 = 5, bottom 5 - 1 - 5 = -1, the smaller.
      {"bottom field offset and deltas", 1, {2}, 0, -1, {{true, 3, 0}, {false, 1, 1, 0, 0, 3, -5}}, {-1, -1}},
      {"frame_num wrap adds MaxFrameNum", 1, {2}, 0, 0, {{true, 3, 0}, {false, 1, 15}, {false, 1, 0}}, {0, 30, 32}},
  };
  for (const Case& c : cases) {
    SetUp();
    Sps().pic_order_cnt_type = 1;
    Sps().num_ref_frames_in_pic_order_cnt_cycle = c.n;
    for (size_t i = 0; i < c.offsets.size(); ++i) Sps().offset_for_ref_frame[i] = c.offsets[i];
    Sps().offset_for_non_ref_pic = c.non_ref;
    Sps().offset_for_top_to_bottom_field = c.top_to_bottom;
    EXPECT_EQ(Decode(c.pics), c.expected) << c.what;
  }
  SetUp();
  Sps().pic_order_cnt_type = 1;
  Decode({{true, 3, 2}});
  EXPECT_EQ(WarningMessages(), std::vector<std::string>{"frame_num not equal to zero in IDR picture"});
}

TEST_F(Poc, Type1CycleLongerThanTheList) {
  Sps().pic_order_cnt_type = 1;
  Sps().num_ref_frames_in_pic_order_cnt_cycle = 300;
  for (int i = 0; i < kMaxPocCycle; ++i) Sps().offset_for_ref_frame[i] = 1;
  // The fields stored behind the list must take no part.
  Sps().num_ref_frames = 1000000;
  Sps().gaps_in_frame_num_value_allowed_flag = 1000000;
  Sps().pic_width_in_mbs_minus1 = 1000000;
  Picture.MaxFrameNum = 65536;
  const std::vector<int32_t> got = Decode({{true, 3, 0}, {false, 1, 280}});
  // absFrameNum 280: frameNumInPicOrderCntCycle 279, of which 256 offsets exist.
  EXPECT_EQ(got[1], 256);
}

TEST_F(Poc, Type2) {
  struct Case {
    const char* what;
    std::vector<Pic> pics;
    std::vector<int32_t> expected;
  } cases[] = {
      {"reference and non-reference", {{true, 3, 0}, {false, 2, 1}, {false, 0, 2}, {false, 2, 2}}, {0, 2, 3, 4}},
      {"frame_num wrap", {{true, 3, 0}, {false, 2, 15}, {false, 2, 0}, {false, 0, 1}}, {0, 30, 32, 33}},
      {"top fields", {{true, 3, 0, 0, 0, 0, 0, true}, {false, 2, 1, 0, 0, 0, 0, true}}, {0, 2}},
  };
  for (const Case& c : cases) {
    SetUp();
    Sps().pic_order_cnt_type = 2;
    EXPECT_EQ(Decode(c.pics), c.expected) << c.what;
    EXPECT_TRUE(Frontend.warnings.empty()) << c.what;
  }
  SetUp();
  Sps().pic_order_cnt_type = 2;
  Decode({{true, 3, 0}, {false, 2, 15}});
  EXPECT_EQ(Picture.prevFrameNum, 15u);
  EXPECT_EQ(Picture.prevFrameNumOffset, 0u);
  Decode({{false, 2, 0}});
  EXPECT_EQ(Picture.FrameNumOffset, 16u);
  Decode({{true, 3, 4}});
  EXPECT_EQ(Picture.PicOrderCnt, 0);
  EXPECT_EQ(WarningMessages(), std::vector<std::string>{"frame_num not equal to zero in IDR picture"});
}

TEST_F(Poc, Types1And2CarryOverPassesUntilAnIdr) {
  Sps().pic_order_cnt_type = 2;
  Decode({{true, 3, 0}, {false, 2, 9}});
  ResetPictureState();  // a new pass keeps prevFrameNum and prevFrameNumOffset
  EXPECT_EQ(Decode({{false, 2, 3}}), std::vector<int32_t>{2 * (16 + 3)});
}

TEST_F(Poc, UnknownTypeChangesNothing) {
  Sps().pic_order_cnt_type = 0;
  Sps().log2_max_pic_order_cnt_lsb_minus4 = 0;
  Decode({{true, 3, 0, 6}});
  Sps().pic_order_cnt_type = 3;
  EXPECT_EQ(Decode({{false, 2, 1, 10}}), std::vector<int32_t>{6});
  EXPECT_EQ(WarningMessages(), std::vector<std::string>{"Unknown POC order count type!\n"});
}

}  // namespace
