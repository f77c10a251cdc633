// pic_parameter_set_rbsp() over sets written bit by bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "paramsets/pps_syntax.h"
#include "support/layers_bits.h"
#include "support/layers_syntax.h"

using namespace cadmere::detail;

namespace {

using layers::Bytes;

// From num_ref_idx_l0_default_active_minus1 to redundant_pic_cnt_present_flag.
void WriteMiddle(BitWriter& w, int32_t chroma_qp_index_offset = -3) {
  // Only the chroma offset varies; the other values are the ones ExpectMiddle looks for, so the
  // two functions must change together.
  w.ue(2);   // num_ref_idx_l0_default_active_minus1
  w.ue(0);   // num_ref_idx_l1_default_active_minus1
  w.flag(1); // weighted_pred_flag
  w.u(2, 2); // weighted_bipred_idc
  w.se(-3);  // pic_init_qp_minus26
  w.se(0);   // pic_init_qs_minus26
  w.se(chroma_qp_index_offset);
  w.flag(1); // deblocking_filter_control_present_flag
  w.flag(0); // constrained_intra_pred_flag
  w.flag(0); // redundant_pic_cnt_present_flag
}

// Checks elements written with nonzero values. They follow the slice group map, so a map read one
// bit too short or too long would shift them and show up here. The chroma offset is left to the
// callers, which choose it.
void ExpectMiddle(const PicParameterSet& p) {
  EXPECT_EQ(p.num_ref_idx_l0_default_active_minus1, 2u);
  EXPECT_EQ(p.weighted_pred_flag, 1u);
  EXPECT_EQ(p.weighted_bipred_idc, 2u);
  EXPECT_EQ(p.pic_init_qp_minus26, -3);
  EXPECT_EQ(p.deblocking_filter_control_present_flag, 1u);
}

// pic_parameter_set_id 1, seq_parameter_set_id 2, CABAC, one slice group.
void WriteHead(BitWriter& w, uint32_t num_slice_groups_minus1 = 0) {
  // With a nonzero num_slice_groups_minus1 the caller must write the map type and its elements
  // next, before WriteMiddle.
  w.ue(1);
  w.ue(2);
  w.flag(1);
  w.flag(0);
  w.ue(num_slice_groups_minus1);
}

// The generic lambda lets one syntax function run with whichever reader or writer type it is
// handed, and fills pps by reference. The set does not carry chroma_format_idc, so it has to be
// supplied from outside.
PicParameterSet ReadIntact(const Bytes& rbsp, uint32_t chroma_format_idc = 1) {
  PicParameterSet pps;
  layers::ExpectRbspRoundTrip(rbsp, [&](auto& rw) { pic_parameter_set_rbsp(rw, pps, chroma_format_idc); });
  return pps;
}

// 6 lists, and with transform_8x8_mode_flag 2 more, or 6 more at 4:4:4.
TEST(Pps, ScalingListCountFollowsTransform8x8AndChromaFormat) {
  struct Case {
    uint32_t chroma_format_idc, transform_8x8_mode_flag;
    int lists;
  } cases[] = {{1, 0, 6}, {1, 1, 8}, {0, 1, 8}, {2, 1, 8}, {3, 1, 12}, {3, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "chroma_format_idc " << c.chroma_format_idc << " transform_8x8_mode_flag "
                                    << c.transform_8x8_mode_flag);
    Bytes rbsp;
    BitWriter w(rbsp);
    WriteHead(w);
    WriteMiddle(w);
    w.flag(c.transform_8x8_mode_flag);
    w.flag(1);  // pic_scaling_matrix_present_flag
    for (int i = 0; i < c.lists; ++i) {
      // Every list but the last is absent and takes a single 0 bit, so a reader counting the lists
      // wrongly would miss the deltas and misread what follows.
      w.flag(i == c.lists - 1);
      // Scales start from 8: 8 + 3 = 11, then 11 - 11 = 0. A next scale of 0 ends the coded
      // deltas, so two suffice whatever the list's size.
      if (i == c.lists - 1) w.se(3), w.se(-11);  // 11, then 0
    }
    // Differs from the first offset of -3, so a value merely copied from that one would be
    // noticed.
    w.se(-4);  // second_chroma_qp_index_offset
    w.trailing_bits();
    const PicParameterSet p = ReadIntact(rbsp, c.chroma_format_idc);
    EXPECT_TRUE(p.more_rbsp_data);
    EXPECT_EQ(p.transform_8x8_mode_flag, c.transform_8x8_mode_flag);
    EXPECT_EQ(p.pic_scaling_list_present_flag[c.lists - 1], 1u);
    EXPECT_EQ(p.delta_scale[c.lists - 1][0], 3);
    EXPECT_EQ(p.delta_scale[c.lists - 1][1], -11);
    EXPECT_EQ(p.second_chroma_qp_index_offset, -4);
    EXPECT_EQ(p.chroma_qp_index_offset, -3);
  }
}

TEST(Pps, SliceGroupMaps) {
  struct Case {
    uint32_t num_slice_groups_minus1, slice_group_map_type;
    uint32_t pic_size_in_map_units_minus1;  // map type 6
  } cases[] = {{1, 0, 0}, {7, 0, 0}, {3, 2, 0}, {2, 4, 0}, {1, 6, 0}, {2, 6, 9}, {7, 6, 99999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.num_slice_groups_minus1 + 1 << " groups, map type "
                                    << c.slice_group_map_type);
    const uint32_t groups = c.num_slice_groups_minus1 + 1;
    // Bits needed to hold the highest group number, Ceil(Log2(groups)): 2 groups take 1 bit, 3
    // take 2, 8 take 3.
    const int id_bits = groups > 4 ? 3 : groups > 2 ? 2 : 1;
    Bytes rbsp;
    BitWriter w(rbsp);
    WriteHead(w, c.num_slice_groups_minus1);
    w.ue(c.slice_group_map_type);
    if (c.slice_group_map_type == 0) {
      for (uint32_t i = 0; i < groups; ++i) w.ue(10 + i);
    } else if (c.slice_group_map_type == 2) {
      // One rectangle for each group but the last, which takes the remaining map units: 4 groups
      // write three pairs, the last with bottom_right 42 at index 2.
      for (uint32_t i = 0; i + 1 < groups; ++i) w.ue(i), w.ue(40 + i);
    } else if (c.slice_group_map_type == 4) {
      w.flag(1);
      w.ue(17);
    } else {
      w.ue(c.pic_size_in_map_units_minus1);
      // The bound is inclusive because the element holds the size less one: 9 means ten ids, which
      // for 3 groups run 0, 1, 2, 0 and so on.
      for (uint32_t i = 0; i <= c.pic_size_in_map_units_minus1; ++i) w.u(id_bits, i % groups);
    }
    WriteMiddle(w);
    w.trailing_bits();
    const PicParameterSet p = ReadIntact(rbsp);
    EXPECT_EQ(p.num_slice_groups_minus1, c.num_slice_groups_minus1);
    if (c.slice_group_map_type == 0) {
      EXPECT_EQ(p.run_length_minus1[groups - 1], 10 + groups - 1);
    }
    if (c.slice_group_map_type == 2) {
      EXPECT_EQ(p.bottom_right[groups - 2], 40 + groups - 2);
    }
    if (c.slice_group_map_type == 4) {
      EXPECT_EQ(p.slice_group_change_rate_minus1, 17u);
    }
    if (c.slice_group_map_type == 6) {
      ASSERT_EQ(p.slice_group_id.size(), size_t(c.pic_size_in_map_units_minus1) + 1);
      for (size_t i = 0; i < p.slice_group_id.size(); ++i) ASSERT_EQ(p.slice_group_id[i], i % groups) << i;
    }
    ExpectMiddle(p);
  }
}

TEST(Pps, MapLargerThanAnyPictureIsARangeFailureAndNotAllocated) {
  Bytes rbsp;
  BitWriter w(rbsp);
  WriteHead(w, 1);
  w.ue(6);
  w.ue(kMaxMapUnits);  // one unit more than the largest picture has
  // Some id data follows the count, though far less than the declared map would need.
  for (int i = 0; i < 64; ++i) w.u(8, 0x55);
  w.trailing_bits();
  // Read directly instead of through ReadIntact, because this set is meant to fail and the failure
  // itself is examined.
  BitReader br(rbsp.data(), rbsp.size());
  SyntaxReader r(br);
  PicParameterSet p;
  pic_parameter_set_rbsp(r, p, 1);
  // The failure names its element by address, so it is compared with the member of this same p.
  EXPECT_EQ(r.failure().field, &p.pic_size_in_map_units_minus1);
  EXPECT_EQ(r.failure().value, int64_t(kMaxMapUnits));
  EXPECT_TRUE(p.slice_group_id.empty());
}

TEST(Pps, WithoutTheTrailingElementsTheSecondOffsetIsTheFirst) {
  // The nonzero offsets tell a copied value from a plain zero default; 12 is the largest the
  // standard allows.
  for (int32_t offset : {-3, 0, 12}) {
    Bytes rbsp;
    BitWriter w(rbsp);
    WriteHead(w);
    WriteMiddle(w, offset);
    w.trailing_bits();
    const PicParameterSet p = ReadIntact(rbsp);
    EXPECT_FALSE(p.more_rbsp_data);
    EXPECT_EQ(p.transform_8x8_mode_flag, 0u);
    EXPECT_EQ(p.chroma_qp_index_offset, offset);
    EXPECT_EQ(p.second_chroma_qp_index_offset, offset);
    ExpectMiddle(p);
  }
}

}  // namespace
