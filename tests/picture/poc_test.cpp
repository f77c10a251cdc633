/*
 * Runs short lists of pictures through DecodePicOrderCnt and compares the order counts with lists
 * worked out by hand, for pic_order_cnt_type 0, 1 and 2. Decode turns each Pic into a slice header
 * and passes one PocState along the list, so a count depends on the pictures before it and the
 * list must be in decoding order. The small modulus of 16 lets two or three pictures reach a wrap.
 */
#include "picture/poc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace {

using layers::RecordingDiagnostics;

// One picture's first slice.
struct Pic {
  // The tables fill these fields by position, so a new field belongs at the end; put elsewhere it
  // would shift the values of the existing cases.
  bool idr;
  uint32_t nal_ref_idc;
  uint32_t frame_num;
  uint32_t lsb = 0;
  int32_t delta_bottom = 0;
  int32_t delta0 = 0;
  int32_t delta1 = 0;
  // Sets field_pic_flag alone; bottom_field_flag keeps its default, so there is no way to describe
  // a bottom field here.
  bool top_field = false;
  bool mmco5 = false;  // memory_management_control_operation 5
};

// MaxFrameNum and MaxPicOrderCntLsb 16.
SeqParameterSet SpsOfType(uint32_t pic_order_cnt_type) {
  SeqParameterSet sps;
  sps.pic_order_cnt_type = pic_order_cnt_type;
  return sps;
}

// Returns one count per picture, in the order given. The state is local, so each call starts as at
// the beginning of a stream.
std::vector<int32_t> Decode(const SeqParameterSet& sps, const std::vector<Pic>& pics, Diagnostics& diag) {
  PocState state;
  std::vector<int32_t> out;
  for (const Pic& p : pics) {
    SliceHeader h;
    h.frame_num = p.frame_num;
    h.pic_order_cnt_lsb = p.lsb;
    h.delta_pic_order_cnt_bottom = p.delta_bottom;
    h.delta_pic_order_cnt[0] = p.delta0;
    h.delta_pic_order_cnt[1] = p.delta1;
    h.field_pic_flag = p.top_field;
    out.push_back(DecodePicOrderCnt(state, PocInput{h, p.idr, p.nal_ref_idc, p.mmco5}, sps, diag));
  }
  return out;
}

// The lsb is extended by the nearer way round from the previous reference picture. From 12 to 2 is
// a drop of 10, at least 8, so 16 is added: 18. From 0 to 12 is a rise of more than 8, so 16 is
// taken off: -4. At exactly 8 a drop wraps and a rise does not. A frame counts as the smaller of
// its fields, so lsb 4 with a bottom delta of -1 gives 3.
TEST(Poc, Type0) {
  struct Case {
    const char* what;
    std::vector<Pic> pics;
    std::vector<int32_t> expected;
  } cases[] = {
      {"lsb wraps forward", {{true, 3, 0, 0}, {false, 2, 1, 6}, {false, 2, 2, 12}, {false, 2, 3, 2}}, {0, 6, 12, 18}},
      {"lsb goes back", {{true, 3, 0, 0}, {false, 2, 1, 12}}, {0, -4}},
      {"exactly half forward wraps", {{true, 3, 0, 8}, {false, 2, 1, 0}}, {8, 16}},
      {"exactly half back does not", {{true, 3, 0, 0}, {false, 2, 1, 8}}, {0, 8}},
      {"non-reference pictures leave the previous lsb",
       {{true, 3, 0, 0}, {false, 0, 1, 6}, {false, 0, 1, 12}, {false, 2, 1, 4}},
       {0, 6, -4, 4}},
      {"frame: the smaller of top and bottom", {{true, 3, 0, 4, -1}}, {3}},
      {"frame with a later bottom field", {{true, 3, 0, 4, 3}}, {4}},
      {"field: no bottom delta", {{true, 3, 0, 4, -3, 0, 0, true}}, {4}},
      {"IDR resets", {{true, 3, 0, 0}, {false, 2, 1, 14}, {false, 2, 2, 6}, {true, 3, 0, 2}}, {0, -2, 6, 2}},
      {"IDR resets a high count",
       {{true, 3, 0, 0}, {false, 2, 1, 6}, {false, 2, 2, 12}, {false, 2, 3, 2}, {false, 2, 4, 8}, {true, 3, 0, 4}},
       {0, 6, 12, 18, 24, 4}},
      // The picture counts 0 once decoded; the next count from its top
      // field less the smaller of its two (12 - 10 = 2 for the second).
      {"a memory_management_control_operation 5 restarts the counts",
       {{true, 3, 0, 0}, {false, 2, 1, 6}, {false, 2, 2, 12, 0, 0, 0, false, true}, {false, 2, 1, 6}, {false, 2, 2, 2}},
       {0, 6, 0, 6, 2}},
      {"after one on a frame whose bottom field comes first",
       {{true, 3, 0, 0}, {false, 2, 1, 12, -2, 0, 0, false, true}, {false, 2, 1, 8}},
       {0, 0, 8}},
  };
  for (const Case& c : cases) {
    RecordingDiagnostics diag;
    EXPECT_EQ(Decode(SpsOfType(0), c.pics, diag), c.expected) << c.what;
    EXPECT_TRUE(diag.warnings.empty()) << c.what;
  }
}

// The count adds up the offsets of the cycle over the frames so far. With offsets 1, 3, 2, which
// sum to 6, frame 4 is one full cycle and one step: 6 + 1 = 7. Frame 5 is not a reference, so it
// stops at the same step and adds the non-reference offset: 7 - 2 = 5. With an empty cycle just
// the non-reference offset is left.
TEST(Poc, Type1) {
  struct Case {
    const char* what;
    std::vector<int32_t> offsets;
    int32_t non_ref, top_to_bottom;
    std::vector<Pic> pics;
    std::vector<int32_t> expected;
  } cases[] = {
      {"cycle of 1", {2}, -1, 0, {{true, 3, 0}, {false, 2, 1}, {false, 0, 2}}, {0, 2, 1}},
      {"an IDR picture's delta[0] is not used", {2}, -1, 0, {{true, 3, 0, 0, 0, 4}}, {0}},
      {"empty cycle", {}, -3, 0, {{true, 3, 0}, {false, 2, 1}, {false, 0, 2}, {false, 2, 3}}, {0, 0, -3, 0}},
      {"cycle of 3", {1, 3, 2}, -2, 0,
       {{true, 3, 0}, {false, 1, 1}, {false, 1, 2}, {false, 1, 3}, {false, 1, 4}, {false, 0, 5}},
       {0, 1, 4, 6, 7, 5}},
      // Frame 1: top 2 + 3 = 5, bottom 5 - 1 - 5 = -1, the smaller.
      {"bottom field offset and deltas", {2}, 0, -1, {{true, 3, 0}, {false, 1, 1, 0, 0, 3, -5}}, {-1, -1}},
      {"frame_num wrap adds MaxFrameNum", {2}, 0, 0, {{true, 3, 0}, {false, 1, 15}, {false, 1, 0}}, {0, 30, 32}},
      {"IDR resets", {2}, 0, 0, {{true, 3, 0}, {false, 1, 7}, {true, 3, 0}, {false, 1, 1}}, {0, 14, 0, 2}},
      {"a memory_management_control_operation 5 restarts the counts", {2}, 0, 0,
       {{true, 3, 0}, {false, 1, 1}, {false, 1, 2, 0, 0, 0, 0, false, true}, {false, 1, 1}},
       {0, 2, 0, 2}},
  };
  for (const Case& c : cases) {
    SeqParameterSet sps = SpsOfType(1);
    // The cycle length has to match the offsets filled in below; 0 is the empty cycle.
    sps.num_ref_frames_in_pic_order_cnt_cycle = uint32_t(c.offsets.size());
    for (size_t i = 0; i < c.offsets.size(); ++i) sps.offset_for_ref_frame[i] = c.offsets[i];
    sps.offset_for_non_ref_pic = c.non_ref;
    sps.offset_for_top_to_bottom_field = c.top_to_bottom;
    RecordingDiagnostics diag;
    EXPECT_EQ(Decode(sps, c.pics, diag), c.expected) << c.what;
    EXPECT_TRUE(diag.warnings.empty()) << c.what;
  }
}

// The count is twice the frame number with wraps added, less 1 for a non-reference picture: frame
// 2 gives 3 as a non-reference and 4 as a reference. After 15, frame_num 0 stands for 16 and gives
// 32. In the last case frame_num falls from 15 to 1 without counting as a wrap, because the
// operation 5 restarted the numbering: 2, not 34.
TEST(Poc, Type2) {
  struct Case {
    const char* what;
    std::vector<Pic> pics;
    std::vector<int32_t> expected;
  } cases[] = {
      {"a non-reference picture comes before the next reference one",
       {{true, 3, 0}, {false, 2, 1}, {false, 0, 2}, {false, 2, 2}},
       {0, 2, 3, 4}},
      {"frame_num wrap", {{true, 3, 0}, {false, 2, 15}, {false, 2, 0}, {false, 0, 1}}, {0, 30, 32, 33}},
      {"top fields", {{true, 3, 0, 0, 0, 0, 0, true}, {false, 2, 1, 0, 0, 0, 0, true}}, {0, 2}},
      {"IDR resets", {{true, 3, 0}, {false, 2, 15}, {false, 2, 0}, {true, 3, 0}, {false, 2, 1}}, {0, 30, 32, 0, 2}},
      {"a memory_management_control_operation 5 restarts the counts",
       {{true, 3, 0}, {false, 2, 14}, {false, 2, 15, 0, 0, 0, 0, false, true}, {false, 2, 1}},
       {0, 28, 0, 2}},
  };
  for (const Case& c : cases) {
    RecordingDiagnostics diag;
    EXPECT_EQ(Decode(SpsOfType(2), c.pics, diag), c.expected) << c.what;
    EXPECT_TRUE(diag.warnings.empty()) << c.what;
  }
}

// The count is 0 in all three types, so the frame_num of 3 is reported but not used; under type 2
// it would otherwise give 6. Type 0 counts from the lsb and does not warn.
TEST(Poc, IdrWithANonZeroFrameNumWarnsUnderTypes1And2) {
  for (uint32_t type : {0u, 1u, 2u}) {
    RecordingDiagnostics diag;
    EXPECT_EQ(Decode(SpsOfType(type), {{true, 3, 3}}, diag), std::vector<int32_t>{0}) << type;
    EXPECT_EQ(diag.warnings,
              type == 0 ? std::vector<std::string>{} : std::vector<std::string>{"frame_num not equal to zero in IDR picture"})
        << type;
  }
}

}  // namespace
