// seq_parameter_set_data() over sets written bit by bit: the elements that
// depend on the profile, the scaling lists and the order-count elements.
// Each set ends in the same tail, read back to show that nothing before it
// was read too long or too short.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "paramsets/sps_syntax.h"
#include "support/layers_bits.h"
#include "support/layers_syntax.h"

using namespace cadmere::detail;

namespace {

using layers::Bytes;

// Up to seq_parameter_set_id.
void WriteHead(BitWriter& w, uint32_t profile_idc, uint32_t id = 0) {
  w.u(8, profile_idc);
  w.u(8, 0x40);  // constraint_set1_flag
  w.u(8, 31);    // level_idc
  w.ue(id);
}

// chroma_format_idc up to seq_scaling_matrix_present_flag 0.
void WriteChroma(BitWriter& w, uint32_t chroma_format_idc = 1, uint32_t luma = 0, uint32_t chroma = 0) {
  w.ue(chroma_format_idc);
  if (chroma_format_idc == 3) w.flag(0);
  w.ue(luma);
  w.ue(chroma);
  w.flag(0);  // lossless_qpprime_y_zero_flag
  w.flag(0);  // seq_scaling_matrix_present_flag
}

// From max_num_ref_frames to the trailing bits.
void WriteAfterPoc(BitWriter& w) {
  w.ue(3);     // max_num_ref_frames
  w.flag(0);   // gaps_in_frame_num_value_allowed_flag
  w.ue(19);    // pic_width_in_mbs_minus1
  w.ue(14);    // pic_height_in_map_units_minus1
  w.flag(1);   // frame_mbs_only_flag
  w.flag(1);   // direct_8x8_inference_flag
  w.flag(0);   // frame_cropping_flag
  w.flag(0);   // vui_parameters_present_flag
  w.trailing_bits();
}

void WriteTail(BitWriter& w) {
  w.ue(5);  // log2_max_frame_num_minus4
  w.ue(2);  // pic_order_cnt_type
  WriteAfterPoc(w);
}

void ExpectAfterPoc(const SeqParameterSet& s) {
  EXPECT_EQ(s.max_num_ref_frames, 3u);
  EXPECT_EQ(s.pic_width_in_mbs_minus1, 19u);
  EXPECT_EQ(s.pic_height_in_map_units_minus1, 14u);
  EXPECT_EQ(s.frame_mbs_only_flag, 1u);
  EXPECT_EQ(s.direct_8x8_inference_flag, 1u);
}

void ExpectTail(const SeqParameterSet& s) {
  EXPECT_EQ(s.log2_max_frame_num_minus4, 5u);
  EXPECT_EQ(s.pic_order_cnt_type, 2u);
  ExpectAfterPoc(s);
}

// Read intact to its trailing bits, and written back bit for bit.
SeqParameterSet ReadIntact(const Bytes& rbsp) {
  SeqParameterSet sps;
  layers::ExpectRbspRoundTrip(rbsp, [&](auto& rw) { seq_parameter_set_data(rw, sps); });
  return sps;
}

TEST(Sps, ChromaElementsOnlyWhereTheProfileCodesThem) {
  for (uint32_t profile : {66u, 77u, 88u, 100u, 110u, 122u, 244u, 44u, 83u, 86u, 144u}) {
    SCOPED_TRACE(profile);
    const bool chroma = profile != 66 && profile != 77 && profile != 88;
    Bytes rbsp;
    BitWriter w(rbsp);
    WriteHead(w, profile, 3);
    if (chroma) WriteChroma(w, 2, 2, 1);
    WriteTail(w);
    const SeqParameterSet s = ReadIntact(rbsp);
    EXPECT_EQ(s.profile_idc, profile);
    EXPECT_EQ(s.constraint_set1_flag, 1u);
    EXPECT_EQ(s.level_idc, 31u);
    EXPECT_EQ(s.seq_parameter_set_id, 3u);
    EXPECT_EQ(s.chroma_format_idc, chroma ? 2u : 1u);
    EXPECT_EQ(s.bit_depth_luma_minus8, chroma ? 2u : 0u);
    EXPECT_EQ(s.bit_depth_chroma_minus8, chroma ? 1u : 0u);
    ExpectTail(s);
  }
}

TEST(Sps, UnknownProfileReadsOnlyProfileIdc) {
  for (uint32_t profile : {0u, 99u, 118u, 128u, 245u, 255u}) {
    const Bytes rbsp = {uint8_t(profile), 0xFF, 0xFF, 0xFF, 0xFF};
    BitReader br(rbsp.data(), rbsp.size());
    SyntaxReader r(br);
    SeqParameterSet s;
    seq_parameter_set_data(r, s);
    EXPECT_FALSE(SpsSyntaxKnown(profile)) << profile;
    EXPECT_EQ(s.profile_idc, profile);
    EXPECT_EQ(br.position(), 8) << profile;
    EXPECT_TRUE(layers::Intact(r, br)) << profile;
    EXPECT_EQ(s.level_idc, 0u) << profile;
  }
}

TEST(Sps, ScalingListsAreKeptAsCoded) {
  struct List {
    bool present;
    std::vector<int32_t> deltas;  // as coded, up to the one whose nextScale is 0
  };
  std::vector<int32_t> rising(16, 1);
  std::vector<int32_t> wrapped(16, 0);
  wrapped[0] = -20;
  const List lists[8] = {
      {true, {-8}},            // nextScale 0 at once: the default list
      {false, {}},
      {true, rising},          // 16 deltas, none reaching 0
      {true, {2, -10}},        // 10, then 0
      {false, {}},
      {true, wrapped},         // wraps below 0 to 244: not the end
      {true, {120, 127, 1}},   // 128, 255, then 256 wraps to 0
      {true, std::vector<int32_t>(64, 0)},
  };
  Bytes rbsp;
  BitWriter w(rbsp);
  WriteHead(w, 100);
  w.ue(1);
  w.ue(0);
  w.ue(0);
  w.flag(0);
  w.flag(1);  // seq_scaling_matrix_present_flag
  for (const List& l : lists) {
    w.flag(l.present);
    for (int32_t d : l.deltas) w.se(d);
  }
  WriteTail(w);
  const SeqParameterSet s = ReadIntact(rbsp);
  EXPECT_EQ(s.seq_scaling_matrix_present_flag, 1u);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.seq_scaling_list_present_flag[i], lists[i].present ? 1u : 0u);
    std::vector<int32_t> want = lists[i].deltas;
    want.resize(i < 6 ? 16 : 64, 0);
    EXPECT_EQ(std::vector<int32_t>(s.delta_scale[i], s.delta_scale[i] + (i < 6 ? 16 : 64)), want);
  }
  ExpectTail(s);
}

TEST(Sps, PictureOrderCountType1Offsets) {
  Bytes rbsp;
  BitWriter w(rbsp);
  WriteHead(w, 77);
  w.ue(0);      // log2_max_frame_num_minus4
  w.ue(1);      // pic_order_cnt_type
  w.flag(1);    // delta_pic_order_always_zero_flag
  w.se(-5);     // offset_for_non_ref_pic
  w.se(3);      // offset_for_top_to_bottom_field
  w.ue(3);      // num_ref_frames_in_pic_order_cnt_cycle
  w.se(2);
  w.se(-7);
  w.se(100000);
  WriteAfterPoc(w);
  const SeqParameterSet s = ReadIntact(rbsp);
  EXPECT_EQ(s.pic_order_cnt_type, 1u);
  EXPECT_EQ(s.delta_pic_order_always_zero_flag, 1u);
  EXPECT_EQ(s.offset_for_non_ref_pic, -5);
  EXPECT_EQ(s.offset_for_top_to_bottom_field, 3);
  EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 3u);
  EXPECT_EQ(s.offset_for_ref_frame[0], 2);
  EXPECT_EQ(s.offset_for_ref_frame[1], -7);
  EXPECT_EQ(s.offset_for_ref_frame[2], 100000);
  ExpectAfterPoc(s);
}

TEST(Sps, IdOutsideTheTableIsARangeFailureOnThatField) {
  for (uint32_t id : {32u, 1000u, 0xFFFFFFFEu}) {
    Bytes rbsp;
    BitWriter w(rbsp);
    WriteHead(w, 100, id);
    WriteChroma(w);
    WriteTail(w);
    BitReader br(rbsp.data(), rbsp.size());
    SyntaxReader r(br);
    SeqParameterSet s;
    seq_parameter_set_data(r, s);
    EXPECT_EQ(r.failure().field, &s.seq_parameter_set_id) << id;
    EXPECT_STREQ(r.failure().name, "seq_parameter_set_id");
    EXPECT_EQ(r.failure().value, int64_t(id));
    EXPECT_EQ(r.failure().lo, 0);
    EXPECT_EQ(r.failure().hi, 31);
    // The rest of the set is read on.
    ExpectTail(s);
    EXPECT_FALSE(br.overrun());
  }
}

// At 4:4:4 the later profiles code twelve lists, the early High 4:4:4
// profile (144) eight; the flag after chroma_format_idc 3 is the colour
// plane flag, or for profile 144 residual_colour_transform_flag.
TEST(Sps, FourFourFourListCountAndColourFlag) {
  struct Case {
    uint32_t profile, chroma_format_idc;
    int lists;
  } cases[] = {{244, 3, 12}, {44, 3, 12}, {144, 3, 8}, {244, 2, 8}, {122, 1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "profile " << c.profile << " chroma_format_idc " << c.chroma_format_idc);
    Bytes rbsp;
    BitWriter w(rbsp);
    WriteHead(w, c.profile);
    w.ue(c.chroma_format_idc);
    if (c.chroma_format_idc == 3) w.flag(1);
    w.ue(0);
    w.ue(0);
    w.flag(0);
    w.flag(1);  // seq_scaling_matrix_present_flag
    for (int i = 0; i < c.lists; ++i) {
      w.flag(i == c.lists - 1);
      if (i == c.lists - 1) w.se(3), w.se(-11);  // 11, then 0
    }
    WriteTail(w);
    const SeqParameterSet s = ReadIntact(rbsp);
    const bool four_four_four = c.chroma_format_idc == 3;
    EXPECT_EQ(s.separate_colour_plane_flag, four_four_four && c.profile != 144 ? 1u : 0u);
    EXPECT_EQ(s.residual_colour_transform_flag, four_four_four && c.profile == 144 ? 1u : 0u);
    EXPECT_EQ(s.seq_scaling_list_present_flag[c.lists - 1], 1u);
    EXPECT_EQ(s.delta_scale[c.lists - 1][0], 3);
    EXPECT_EQ(s.delta_scale[c.lists - 1][1], -11);
    ExpectTail(s);
  }
}

}  // namespace

namespace {

// The names Annex A gives: the constraint flags narrow a profile, and
// level_idc 11 is level 1b where constraint_set3_flag says so below High.
TEST(SpsNames, ProfilesAndLevels) {
  const struct {
    uint32_t profile_idc, flags, level_idc;  // flags: constraint_set0_flag in bit 0, ...
    const char* profile;
    const char* level;
  } cases[] = {
      {66, 0, 30, "Baseline", "3"},
      {66, 1 << 1, 11, "Constrained Baseline", "1.1"},
      {66, 1 << 1 | 1 << 3, 11, "Constrained Baseline", "1b"},
      {77, 1 << 3, 11, "Main", "1b"},
      {88, 1 << 3, 11, "Extended", "1b"},
      {100, 1 << 3, 11, "High", "1.1"},
      {100, 0, 9, "High", "1b"},
      {100, 1 << 4, 41, "Progressive High", "4.1"},
      {100, 1 << 4 | 1 << 5, 40, "Constrained High", "4"},
      {110, 1 << 3, 52, "High 10 Intra", "5.2"},
      {110, 0, 10, "High 10", "1"},
      {122, 1 << 3, 40, "High 4:2:2 Intra", "4"},
      {244, 1 << 3, 40, "High 4:4:4 Intra", "4"},
      {244, 0, 40, "High 4:4:4 Predictive", "4"},
      {44, 0, 40, "CAVLC 4:4:4 Intra", "4"},
      {200, 0, 40, "profile_idc 200", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    SeqParameterSet s;
    s.profile_idc = c.profile_idc;
    s.level_idc = c.level_idc;
    uint32_t* flags[] = {&s.constraint_set0_flag, &s.constraint_set1_flag, &s.constraint_set2_flag,
                         &s.constraint_set3_flag, &s.constraint_set4_flag, &s.constraint_set5_flag};
    for (int i = 0; i < 6; ++i) *flags[i] = (c.flags >> i) & 1;
    EXPECT_EQ(ProfileName(s), c.profile);
    EXPECT_EQ(LevelName(s), c.level);
  }
}

// Cropping in units of the chroma sampling (two columns, two rows of a
// 4:2:0 frame; rows of a field pair count twice); one that would leave
// nothing is no size.
TEST(SpsNames, CroppedSize) {
  const struct {
    uint32_t chroma_format_idc, frame_mbs_only_flag, left, right, top, bottom;
    bool valid;
    uint32_t width, height;
  } cases[] = {
      {1, 1, 0, 0, 0, 0, true, 160, 128},
      {1, 1, 2, 0, 1, 4, true, 156, 118},
      {1, 0, 0, 0, 0, 2, true, 160, 120},
      {3, 1, 3, 0, 0, 0, true, 157, 128},
      {0, 1, 0, 1, 0, 0, true, 159, 128},
      {1, 1, 0, 80, 0, 0, false, 160, 128},
      {1, 1, 0, 0, 32, 32, false, 160, 128},
      {1, 1, 0, 4294967295u, 0, 0, false, 160, 128},
  };
  for (const auto& c : cases) {
    SeqParameterSet s;
    s.chroma_format_idc = c.chroma_format_idc;
    s.frame_mbs_only_flag = c.frame_mbs_only_flag;
    s.pic_width_in_mbs_minus1 = 9;
    s.pic_height_in_map_units_minus1 = c.frame_mbs_only_flag ? 7 : 3;
    s.frame_cropping_flag = 1;
    s.frame_crop_left_offset = c.left;
    s.frame_crop_right_offset = c.right;
    s.frame_crop_top_offset = c.top;
    s.frame_crop_bottom_offset = c.bottom;
    uint32_t width = 0, height = 0;
    EXPECT_EQ(CroppedSize(s, width, height), c.valid);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

}  // namespace
