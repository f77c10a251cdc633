#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/run_state.h"
#include "paramsets/sps.h"
#include "support/bit_writer.h"
#include "support/stream_run.h"
#include "support/test_frontend.h"

namespace {

class Sps : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

// ProcessSPS over the unit in an exactly sized buffer.
void Process(const SpsFields& f) {
  UnitBuffer u(SpsUnit(f));
  ProcessSPS(u.nalu);
}

// ParseSPS into a fresh record, as ProcessSPS sets the reader up.
SeqParset Parse(const SpsFields& f) {
  UnitBuffer u(SpsUnit(f));
  BitReader br;
  br.data = u.nalu.buf + 1;
  br.byte_len = u.nalu.len - 1;  // the writer ends every RBSP on its stop bit
  SeqParset sps{};
  ParseSPS(br, sps);
  return sps;
}

SpsFields WithScalingLists(SpsFields f, int count, std::vector<ScalingListFields> lists) {
  f.seq_scaling_matrix_present_flag = 1;
  f.scaling_list_count = count;
  f.scaling_lists = std::move(lists);
  return f;
}

// Every field after the profile-dependent part, so that a misaligned read
// anywhere before it shows.
void ExpectTail(const SeqParset& s, const SpsFields& f, const char* what) {
  EXPECT_EQ(s.valid, 1u) << what;
  EXPECT_EQ(s.log2_max_frame_num_minus4, f.log2_max_frame_num_minus4) << what;
  EXPECT_EQ(s.pic_order_cnt_type, f.pic_order_cnt_type) << what;
  EXPECT_EQ(s.num_ref_frames, f.num_ref_frames) << what;
  EXPECT_EQ(s.pic_width_in_mbs_minus1, f.pic_width_in_mbs_minus1) << what;
  EXPECT_EQ(s.pic_height_in_map_units_minus1, f.pic_height_in_map_units_minus1) << what;
  EXPECT_EQ(s.frame_mbs_only_flag, f.frame_mbs_only_flag) << what;
  EXPECT_EQ(s.direct_8x8_inference_flag, f.direct_8x8_inference_flag) << what;
  EXPECT_EQ(s.vui.time_scale, f.vui.time_scale) << what;
  EXPECT_EQ(s.vui.num_units_in_tick, f.vui.num_units_in_tick) << what;
  EXPECT_EQ(s.vui.max_dec_frame_buffering, f.vui.max_dec_frame_buffering) << what;
  EXPECT_EQ(s.vui.num_reorder_frames, f.vui.num_reorder_frames) << what;
}

TEST_F(Sps, ProfilesAndTheirSyntax) {
  struct Case {
    const char* what;
    uint32_t profile_idc;
    uint32_t chroma_format_idc;
    uint32_t flag;  // separate_colour_plane_flag or residue_transform_flag
    uint32_t luma, chroma;
    // expected
    uint32_t chroma_format;
    uint32_t separate_colour_plane_flag;
    uint32_t bit_depth_luma, bit_depth_chroma;
  } cases[] = {
      {"baseline", 66, 0, 0, 0, 0, 1, 0, 0, 0},
      {"main", 77, 0, 0, 0, 0, 1, 0, 0, 0},
      {"extended", 88, 0, 0, 0, 0, 1, 0, 0, 0},
      {"high", 100, 1, 0, 0, 0, 1, 0, 0, 0},
      {"high 4:0:0", 100, 0, 0, 0, 0, 0, 0, 0, 0},
      {"high 10", 110, 1, 0, 2, 2, 1, 0, 2, 2},
      {"high 4:2:2", 122, 2, 0, 2, 1, 2, 0, 2, 1},
      {"early high 4:4:4", 144, 3, 0, 4, 4, 3, 0, 4, 4},
      {"scalable baseline", 83, 1, 0, 0, 0, 1, 0, 0, 0},
      {"scalable high", 86, 1, 0, 1, 1, 1, 0, 1, 1},
      {"cavlc 4:4:4 intra", 44, 3, 1, 0, 0, 3, 1, 0, 0},
      {"high 4:4:4 predictive", 244, 3, 0, 6, 6, 3, 0, 6, 6},
      {"high 4:4:4 predictive, separate planes", 244, 3, 1, 2, 2, 3, 1, 2, 2},
      {"high 4:4:4 predictive at 4:2:0", 244, 1, 0, 0, 0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SpsFields f;
    f.profile_idc = c.profile_idc;
    f.level_idc = 31;
    f.seq_parameter_set_id = 3;
    f.constrained_set1_flag = 1;
    f.constrained_set3_flag = 1;
    f.chroma_format_idc = c.chroma_format_idc;
    f.colour_plane_or_residue_flag = c.flag;
    f.bit_depth_luma_minus8 = c.luma;
    f.bit_depth_chroma_minus8 = c.chroma;
    f.lossless_qpprime_y_zero_flag = 1;
    f.log2_max_frame_num_minus4 = 5;
    const SeqParset s = Parse(f);
    EXPECT_EQ(s.profile_idc, c.profile_idc) << c.what;
    EXPECT_EQ(s.constrained_set0_flag, 0u) << c.what;
    EXPECT_EQ(s.constrained_set1_flag, 1u) << c.what;
    EXPECT_EQ(s.constrained_set3_flag, 1u) << c.what;
    EXPECT_EQ(s.level_idc, 31u) << c.what;
    EXPECT_EQ(s.seq_parameter_set_id, 3u) << c.what;
    EXPECT_EQ(s.chroma_format_idc, c.chroma_format) << c.what;
    EXPECT_EQ(s.separate_colour_plane_flag, c.separate_colour_plane_flag) << c.what;
    EXPECT_EQ(s.bit_depth_luma_minus8, c.bit_depth_luma) << c.what;
    EXPECT_EQ(s.bit_depth_chroma_minus8, c.bit_depth_chroma) << c.what;
    ExpectTail(s, f, c.what);
  }
  EXPECT_TRUE(Frontend.warnings.empty());
  EXPECT_TRUE(Frontend.errors.empty());
}

TEST_F(Sps, ProfilesOutsideTheListAreIgnored) {
  SpsFields stored;
  stored.seq_parameter_set_id = 2;
  Process(stored);
  ASSERT_EQ(SpsTable[2].valid, 1u);
  ActiveSPS = &SpsTable[2];
  const SeqParset before = SpsTable[2];
  for (uint32_t profile : {118u, 128u, 0u, 255u, 245u}) {
    SpsFields f;
    f.profile_idc = profile;
    f.seq_parameter_set_id = 2;
    f.pic_width_in_mbs_minus1 = 99;
    f.vui_parameters_present_flag = 0;  // would be refused if it were looked at
    Process(f);
    EXPECT_EQ(std::memcmp(&SpsTable[2], &before, sizeof before), 0) << profile;
    EXPECT_EQ(ActiveSPS, &SpsTable[2]) << profile;
  }
  EXPECT_TRUE(Frontend.errors.empty());
  EXPECT_TRUE(Frontend.warnings.empty());
}

TEST_F(Sps, ResidueTransformFlagWarnsAndTheSetIsStored) {
  SpsFields f;
  f.profile_idc = 144;
  f.chroma_format_idc = 3;
  f.colour_plane_or_residue_flag = 1;
  f.bit_depth_luma_minus8 = 1;
  Process(f);
  EXPECT_EQ(WarningMessages(),
            std::vector<std::string>{"[Deprecated High444 Profile] residue_transform_flag = 1 is no longer supported"});
  EXPECT_EQ(SpsTable[0].valid, 1u);
  EXPECT_EQ(SpsTable[0].bit_depth_luma_minus8, 1u);
  EXPECT_EQ(SpsTable[0].separate_colour_plane_flag, 0u);
  ExpectTail(SpsTable[0], f, "144 residue");
}

TEST_F(Sps, ScalingListValues) {
  // In zig-zag order 1, 2, ..., 16: delta -7 then +1 fifteen times.
  std::vector<int32_t> rising = {-7};
  for (int i = 1; i < 16; ++i) rising.push_back(1);
  struct Case {
    const char* what;
    std::vector<int32_t> deltas;
    std::vector<int32_t> raster;  // the expected 4x4 list, raster order
    uint32_t use_default;
  } cases[] = {
      {"first delta -8: default", {-8}, std::vector<int32_t>(16, 8), 1},
      {"all deltas 0", std::vector<int32_t>(16, 0), std::vector<int32_t>(16, 8), 0},
      {"zig-zag to raster", rising, {1, 2, 6, 7, 3, 5, 8, 13, 4, 9, 12, 14, 10, 11, 15, 16}, 0},
      {"nextScale 0 later repeats the last scale", {2, -10}, std::vector<int32_t>(16, 10), 0},
      {"wraps modulo 256", {-20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::vector<int32_t>(16, 244), 0},
      // 8 + 250 = 258 gives 2; 2 - 2 = 0 ends the reads, the rest repeats 2.
      {"upper wrap", {250, -2}, std::vector<int32_t>(16, 2), 0},
  };
  for (const Case& c : cases) {
    BitWriter w;
    for (int32_t d : c.deltas) w.se(d);
    w.trailing();
    std::vector<uint8_t> bytes = w.bytes();
    GuardedBuffer b(bytes, 1);
    BitReader br;
    br.data = b.data.get();
    br.byte_len = int(bytes.size());
    int32_t list[16];
    uint32_t flag = 7;
    ParseScalingList(br, list, 16, flag);
    EXPECT_EQ(std::vector<int32_t>(list, list + 16), c.raster) << c.what;
    EXPECT_EQ(flag, c.use_default) << c.what;
    // Exactly the deltas were read: the next bit is the stop bit.
    int64_t bits = 0;
    for (int32_t d : c.deltas) {
      BitWriter one;
      one.se(d);
      bits += one.pos();
    }
    EXPECT_EQ(br.bit_pos, bits) << c.what;
  }
}

TEST_F(Sps, ScalingList8x8ZigZag) {
  std::vector<int32_t> rising = {-7};
  for (int i = 1; i < 64; ++i) rising.push_back(1);
  BitWriter w;
  for (int32_t d : rising) w.se(d);
  w.trailing();
  GuardedBuffer b(w.bytes(), 1);
  BitReader br;
  br.data = b.data.get();
  br.byte_len = int(w.bytes().size());
  int32_t list[64];
  uint32_t flag = 1;
  ParseScalingList(br, list, 64, flag);
  // The 8x8 frame zig-zag: position j of the scan holds j + 1.
  const int scan[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  for (int j = 0; j < 64; ++j) EXPECT_EQ(list[scan[j]], j + 1) << j;
  EXPECT_EQ(flag, 0u);
}

TEST_F(Sps, ScalingMatrixListCounts) {
  const ScalingListFields dflt{true, {-8}};
  const ScalingListFields flat{true, std::vector<int32_t>(16, 0)};
  std::vector<int32_t> eight_by_eight = {4};  // 12, then the rest repeat 12
  eight_by_eight.push_back(-12);
  const ScalingListFields twelve{true, eight_by_eight};
  {
    // High: lists 0 to 7, list 6 8x8.
    SpsFields f = WithScalingLists(SpsFields{}, 8, {dflt, {}, flat, {}, {}, {}, twelve, dflt});
    const SeqParset s = Parse(f);
    EXPECT_EQ(s.seq_scaling_matrix_present_flag, 1u);
    EXPECT_EQ(s.seq_scaling_list_present_flag[0], 1u);
    EXPECT_EQ(s.seq_scaling_list_present_flag[1], 0u);
    EXPECT_EQ(s.UseDefaultScalingMatrixFlag[0], 1u);
    EXPECT_EQ(s.UseDefaultScalingMatrixFlag[2], 0u);
    EXPECT_EQ(s.ScalingList4x4[2][15], 8);
    EXPECT_EQ(s.ScalingList8x8[0][63], 12);
    EXPECT_EQ(s.UseDefaultScalingMatrixFlag[7], 1u);
    ExpectTail(s, f, "high, 8 lists");
  }
  {
    // High 4:4:4 Predictive at 4:4:4: twelve lists, 6 to 11 8x8.
    SpsFields f;
    f.profile_idc = 244;
    f.chroma_format_idc = 3;
    f = WithScalingLists(f, 12, {{}, {}, {}, {}, {}, {}, dflt, {}, {}, {}, {}, twelve});
    const SeqParset s = Parse(f);
    EXPECT_EQ(s.seq_scaling_list_present_flag[6], 1u);
    EXPECT_EQ(s.UseDefaultScalingMatrixFlag[6], 1u);
    EXPECT_EQ(s.seq_scaling_list_present_flag[11], 1u);
    EXPECT_EQ(s.ScalingList8x8[5][0], 12);
    EXPECT_EQ(s.ScalingList8x8[5][63], 12);
    ExpectTail(s, f, "244 4:4:4, 12 lists");
  }
  {
    // The same for profile 44.
    SpsFields f;
    f.profile_idc = 44;
    f.chroma_format_idc = 3;
    f = WithScalingLists(f, 12, {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, twelve, twelve});
    const SeqParset s = Parse(f);
    EXPECT_EQ(s.ScalingList8x8[4][9], 12);
    ExpectTail(s, f, "44 4:4:4, 12 lists");
  }
  {
    // 244 below 4:4:4 and the early 4:4:4 profile keep eight lists.
    for (uint32_t profile : {244u, 144u}) {
      SpsFields f;
      f.profile_idc = profile;
      f.chroma_format_idc = profile == 244 ? 2 : 3;
      f = WithScalingLists(f, 8, {{}, {}, {}, {}, {}, {}, {}, twelve});
      const SeqParset s = Parse(f);
      EXPECT_EQ(s.ScalingList8x8[1][20], 12) << profile;
      ExpectTail(s, f, "eight lists");
    }
  }
}

TEST_F(Sps, PictureOrderCountTypes) {
  {
    SpsFields f;
    f.pic_order_cnt_type = 0;
    f.log2_max_pic_order_cnt_lsb_minus4 = 7;
    const SeqParset s = Parse(f);
    EXPECT_EQ(s.log2_max_pic_order_cnt_lsb_minus4, 7u);
    ExpectTail(s, f, "type 0");
  }
  {
    SpsFields f;
    f.pic_order_cnt_type = 1;
    f.delta_pic_order_always_zero_flag = 1;
    f.offset_for_non_ref_pic = -5;
    f.offset_for_top_to_bottom_field = 3;
    f.num_ref_frames_in_pic_order_cnt_cycle = 3;
    f.offset_for_ref_frame = {2, -7, 100000};
    const SeqParset s = Parse(f);
    EXPECT_EQ(s.delta_pic_order_always_zero_flag, 1u);
    EXPECT_EQ(s.offset_for_non_ref_pic, -5);
    EXPECT_EQ(s.offset_for_top_to_bottom_field, 3);
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 3u);
    EXPECT_EQ(s.offset_for_ref_frame[0], 2);
    EXPECT_EQ(s.offset_for_ref_frame[1], -7);
    EXPECT_EQ(s.offset_for_ref_frame[2], 100000);
    ExpectTail(s, f, "type 1");
  }
  {
    SpsFields f;
    f.pic_order_cnt_type = 1;
    f.num_ref_frames_in_pic_order_cnt_cycle = 0;
    ExpectTail(Parse(f), f, "type 1, empty cycle");
  }
  {
    // Type 2 reads neither the lsb width nor the type-1 elements.
    SpsFields f;
    f.pic_order_cnt_type = 2;
    ExpectTail(Parse(f), f, "type 2");
  }
  {
    // A type outside 0 to 2 reads nothing more either.
    SpsFields f;
    f.pic_order_cnt_type = 5;
    ExpectTail(Parse(f), f, "type 5");
  }
}

TEST_F(Sps, LongPictureOrderCountCycleKeeps256Values) {
  SpsFields f;
  f.pic_order_cnt_type = 1;
  f.num_ref_frames_in_pic_order_cnt_cycle = 300;
  for (int i = 0; i < 300; ++i) f.offset_for_ref_frame.push_back(i - 150);
  const SeqParset s = Parse(f);
  EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 300u);
  EXPECT_EQ(s.offset_for_ref_frame[0], -150);
  EXPECT_EQ(s.offset_for_ref_frame[255], 105);
  // The surplus values are read, so the rest of the set is intact.
  ExpectTail(s, f, "cycle of 300");

  // A count far beyond the data stops at the end of it.
  UnitBuffer u(NalUnit(3, 7, [] {
    BitWriter w;
    w.u(8, 100);
    w.u(8, 0);
    w.u(8, 40);
    w.ue(0);     // id
    w.ue(1);     // chroma_format_idc
    w.ue(0);
    w.ue(0);
    w.u(2, 0);   // lossless, no scaling matrix
    w.ue(0);     // log2_max_frame_num_minus4
    w.ue(1);     // pic_order_cnt_type
    w.u(1, 0);
    w.se(0);
    w.se(0);
    w.ue(4000000000u);
    w.se(1);
    w.trailing();
    return w.bytes();
  }()));
  SeqParset* scratch = AllocSPS();
  BitReader br;
  br.data = u.nalu.buf + 1;
  br.byte_len = u.nalu.len - 1;
  try {
    ParseSPS(br, *scratch);
  } catch (const RunStopped&) {
  }
  EXPECT_EQ(scratch->offset_for_ref_frame[0], 1);
  FreeSPS(scratch);
}

TEST_F(Sps, FrameFieldsAndCropping) {
  SpsFields f;
  f.frame_mbs_only_flag = 0;
  f.mb_adaptive_frame_field_flag = 1;
  f.frame_cropping_flag = 1;
  f.frame_cropping_rect_left_offset = 1;
  f.frame_cropping_rect_right_offset = 8;
  f.frame_cropping_rect_top_offset = 0;
  f.frame_cropping_rect_bottom_offset = 4;
  f.gaps_in_frame_num_value_allowed_flag = 1;
  f.direct_8x8_inference_flag = 0;
  const SeqParset s = Parse(f);
  EXPECT_EQ(s.mb_adaptive_frame_field_flag, 1u);
  EXPECT_EQ(s.frame_cropping_flag, 1u);
  EXPECT_EQ(s.frame_cropping_rect_left_offset, 1u);
  EXPECT_EQ(s.frame_cropping_rect_right_offset, 8u);
  EXPECT_EQ(s.frame_cropping_rect_top_offset, 0u);
  EXPECT_EQ(s.frame_cropping_rect_bottom_offset, 4u);
  EXPECT_EQ(s.gaps_in_frame_num_value_allowed_flag, 1u);
  ExpectTail(s, f, "fields and cropping");

  f.frame_mbs_only_flag = 1;
  EXPECT_EQ(Parse(f).mb_adaptive_frame_field_flag, 0u);
}

TEST_F(Sps, VuiFieldsInTheirPlaces) {
  SpsFields f;
  f.vui.sar_width = 40;
  f.vui.sar_height = 33;
  f.vui.video_format = 2;
  f.vui.video_full_range_flag = 1;
  f.vui.colour_primaries = 9;
  f.vui.transfer_characteristics = 16;
  f.vui.matrix_coefficients = 9;
  f.vui.chroma_sample_loc_type_top_field = 1;
  f.vui.chroma_sample_loc_type_bottom_field = 5;
  const SeqParset s = Parse(f);
  EXPECT_EQ(s.vui.aspect_ratio_idc, 255u);
  EXPECT_EQ(s.vui.sar_width, 40u);
  EXPECT_EQ(s.vui.sar_height, 33u);
  EXPECT_EQ(s.vui.overscan_appropriate_flag, 1u);
  EXPECT_EQ(s.vui.video_format, 2u);
  EXPECT_EQ(s.vui.video_full_range_flag, 1u);
  EXPECT_EQ(s.vui.colour_primaries, 9u);
  EXPECT_EQ(s.vui.transfer_characteristics, 16u);
  EXPECT_EQ(s.vui.matrix_coefficients, 9u);
  EXPECT_EQ(s.vui.chroma_sample_loc_type_top_field, 1u);
  EXPECT_EQ(s.vui.chroma_sample_loc_type_bottom_field, 5u);
  EXPECT_EQ(s.vui.bitstream_restriction_flag, 1u);
  EXPECT_EQ(s.vui.motion_vectors_over_pic_boundaries_flag, 1u);
  EXPECT_EQ(s.vui.max_bytes_per_pic_denom, 2u);
  EXPECT_EQ(s.vui.max_bits_per_mb_denom, 1u);
  // The bitstream carries the horizontal value first.
  EXPECT_EQ(s.vui.log2_max_mv_length_horizontal, 11u);
  EXPECT_EQ(s.vui.log2_max_mv_length_vertical, 9u);
  EXPECT_EQ(s.vui.num_reorder_frames, 2u);
  EXPECT_EQ(s.vui.max_dec_frame_buffering, 4u);

  SpsFields bare;
  bare.vui.aspect_ratio_info_present_flag = 0;
  bare.vui.overscan_info_present_flag = 0;
  bare.vui.video_signal_type_present_flag = 0;
  bare.vui.chroma_loc_info_present_flag = 0;
  bare.vui.bitstream_restriction_flag = 0;
  const SeqParset b = Parse(bare);
  EXPECT_EQ(b.vui.time_scale, 48000u);
  EXPECT_EQ(b.vui.num_units_in_tick, 1001u);
  EXPECT_EQ(b.vui.fixed_frame_rate_flag, 1u);
  EXPECT_EQ(b.valid, 1u);
}

TEST_F(Sps, HrdParameters) {
  HrdFields three;
  three.cpb_cnt_minus1 = 2;
  three.bit_rate_scale = 3;
  three.cpb_size_scale = 9;
  three.bit_rate_value_minus1 = {1000, 2000, 3000};
  three.cpb_size_value_minus1 = {5, 6, 7};
  three.cbr_flag = {1, 0, 1};
  three.initial_cpb_removal_delay_length_minus1 = 17;
  three.cpb_removal_delay_length_minus1 = 11;
  three.dpb_output_delay_length_minus1 = 4;
  three.time_offset_length = 0;
  HrdFields one;
  one.cpb_removal_delay_length_minus1 = 31;
  one.dpb_output_delay_length_minus1 = 30;
  one.time_offset_length = 29;
  {
    SpsFields f;
    f.vui.nal_hrd_parameters_present_flag = 1;
    f.vui.nal_hrd = three;
    f.vui.vcl_hrd_parameters_present_flag = 1;
    f.vui.vcl_hrd = one;
    f.vui.low_delay_hrd_flag = 1;
    f.vui.pic_struct_present_flag = 1;
    const SeqParset s = Parse(f);
    const HrdParams& n = s.vui.nal_hrd_parameters;
    EXPECT_EQ(n.cpb_cnt_minus1, 2u);
    EXPECT_EQ(n.bit_rate_scale, 3u);
    EXPECT_EQ(n.cpb_size_scale, 9u);
    EXPECT_EQ(n.bit_rate_value_minus1[2], 3000u);
    EXPECT_EQ(n.cpb_size_value_minus1[1], 6u);
    EXPECT_EQ(n.cbr_flag[0], 1u);
    EXPECT_EQ(n.cbr_flag[1], 0u);
    EXPECT_EQ(n.initial_cpb_removal_delay_length_minus1, 17u);
    EXPECT_EQ(n.cpb_removal_delay_length_minus1, 11u);
    EXPECT_EQ(n.dpb_output_delay_length_minus1, 4u);
    EXPECT_EQ(n.time_offset_length, 0u);
    const HrdParams& v = s.vui.vcl_hrd_parameters;
    EXPECT_EQ(v.cpb_cnt_minus1, 0u);
    EXPECT_EQ(v.cpb_removal_delay_length_minus1, 31u);
    EXPECT_EQ(v.dpb_output_delay_length_minus1, 30u);
    EXPECT_EQ(v.time_offset_length, 29u);
    EXPECT_EQ(s.vui.low_delay_hrd_flag, 1u);
    EXPECT_EQ(s.vui.pic_struct_present_flag, 1u);
    ExpectTail(s, f, "both HRD");
    EXPECT_EQ(::Run.HrdPresent, 1);
  }
  for (int which = 0; which < 3; ++which) {
    ::Run.HrdPresent = 0;
    SpsFields f;
    f.vui.nal_hrd_parameters_present_flag = which == 0;
    f.vui.vcl_hrd_parameters_present_flag = which == 1;
    f.vui.nal_hrd = three;
    f.vui.vcl_hrd = three;
    f.vui.pic_struct_present_flag = 1;
    const SeqParset s = Parse(f);
    EXPECT_EQ(s.vui.pic_struct_present_flag, 1u) << which;
    ExpectTail(s, f, "one or no HRD");
    EXPECT_EQ(::Run.HrdPresent, which < 2 ? 1 : 0) << which;
  }
}

TEST_F(Sps, HrdScheduleCounts) {
  for (uint32_t cpb_cnt_minus1 : {0u, 31u, 32u, 40u, 200u}) {
    HrdFields h;
    h.cpb_cnt_minus1 = cpb_cnt_minus1;
    for (uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
      h.bit_rate_value_minus1.push_back(7 * i + 1);
      h.cpb_size_value_minus1.push_back(3 * i);
      h.cbr_flag.push_back(i % 3 == 0);
    }
    h.time_offset_length = 13;
    SpsFields f;
    f.vui.nal_hrd_parameters_present_flag = 1;
    f.vui.nal_hrd = h;
    const SeqParset s = Parse(f);
    const HrdParams& n = s.vui.nal_hrd_parameters;
    const uint32_t kept = cpb_cnt_minus1 < 32 ? cpb_cnt_minus1 + 1 : 32;
    EXPECT_EQ(n.bit_rate_value_minus1[kept - 1], 7 * (kept - 1) + 1) << cpb_cnt_minus1;
    EXPECT_EQ(n.cpb_size_value_minus1[kept - 1], 3 * (kept - 1)) << cpb_cnt_minus1;
    EXPECT_EQ(n.time_offset_length, 13u) << cpb_cnt_minus1;
    ExpectTail(s, f, "schedules");
  }
  // A count far beyond the data: the loop ends with the data.
  BitWriter t;
  t.ue(0xFFFFFFFEu);
  t.u(8, 0x46);
  t.ue(5);
  t.ue(6);
  t.trailing();
  GuardedBuffer b(t.bytes(), 1);
  BitReader br;
  br.data = b.data.get();
  br.byte_len = int(t.bytes().size());
  HrdParams hrd{};
  ParseHRD(br, hrd);
  EXPECT_EQ(hrd.cpb_cnt_minus1, 0xFFFFFFFEu);
  EXPECT_EQ(hrd.bit_rate_value_minus1[0], 5u);
  EXPECT_EQ(hrd.cpb_size_value_minus1[0], 6u);
}

TEST_F(Sps, IdentifiersAbove31AreWarnedAndNotStored) {
  SpsFields ok;
  ok.seq_parameter_set_id = 31;
  Process(ok);
  EXPECT_EQ(SpsTable[31].valid, 1u);
  EXPECT_TRUE(Frontend.warnings.empty());
  ActiveSPS = &SpsTable[31];
  const SeqParset before = SpsTable[31];
  for (uint32_t id : {32u, 33u, 1000u, 4294967294u}) {
    Frontend.warnings.clear();
    SpsFields f;
    f.seq_parameter_set_id = id;
    f.vui_parameters_present_flag = 0;
    Process(f);
    EXPECT_EQ(WarningMessages(),
              std::vector<std::string>{"Sequence Parameter Set with invalid ID " + std::to_string(id) + " ignored\n"});
    EXPECT_EQ(std::memcmp(&SpsTable[31], &before, sizeof before), 0);
    EXPECT_EQ(ActiveSPS, &SpsTable[31]);
  }
  EXPECT_TRUE(Frontend.errors.empty());
  for (int i = 0; i < 31; ++i) EXPECT_EQ(SpsTable[i].valid, 0u) << i;
}

TEST_F(Sps, ResentSetUnderTheActiveId) {
  struct Case {
    const char* what;
    void (*change)(SpsFields&);
    bool keeps_active;
  } cases[] = {
      {"the same set", [](SpsFields&) {}, true},
      {"VUI values", [](SpsFields& f) { f.vui.sar_width = 1; f.vui.num_reorder_frames = 0; }, true},
      {"chroma_format_idc", [](SpsFields& f) { f.chroma_format_idc = 2; }, true},
      {"bit depth", [](SpsFields& f) { f.bit_depth_luma_minus8 = 2; }, true},
      {"constrained_set3_flag", [](SpsFields& f) { f.constrained_set3_flag = 1; }, true},
      {"scaling matrix",
       [](SpsFields& f) { f = WithScalingLists(f, 8, {{true, {-8}}}); }, true},
      {"pic_width_in_mbs_minus1", [](SpsFields& f) { f.pic_width_in_mbs_minus1 = 20; }, false},
      {"log2_max_frame_num_minus4", [](SpsFields& f) { f.log2_max_frame_num_minus4 = 2; }, false},
      {"level_idc", [](SpsFields& f) { f.level_idc = 41; }, false},
      {"cropping", [](SpsFields& f) { f.frame_cropping_flag = 1; f.frame_cropping_rect_bottom_offset = 4; }, false},
  };
  for (const Case& c : cases) {
    ResetForTest();
    SpsFields f;
    f.seq_parameter_set_id = 4;
    Process(f);
    ActiveSPS = &SpsTable[4];
    SpsFields g = f;
    c.change(g);
    Process(g);
    EXPECT_EQ(ActiveSPS != nullptr, c.keeps_active) << c.what;
    // The table holds the new set in full either way.
    EXPECT_EQ(SpsTable[4].vui.sar_width, g.vui.sar_width) << c.what;
    EXPECT_EQ(SpsTable[4].pic_width_in_mbs_minus1, g.pic_width_in_mbs_minus1) << c.what;
    EXPECT_EQ(SpsTable[4].chroma_format_idc, g.chroma_format_idc) << c.what;
  }
  // A set under another id never clears the active one.
  ResetForTest();
  SpsFields f;
  f.seq_parameter_set_id = 4;
  Process(f);
  ActiveSPS = &SpsTable[4];
  SpsFields other;
  other.seq_parameter_set_id = 5;
  other.profile_idc = 66;
  other.pic_width_in_mbs_minus1 = 200;
  other.pic_order_cnt_type = 2;
  Process(other);
  EXPECT_EQ(ActiveSPS, &SpsTable[4]);
  EXPECT_EQ(SpsTable[5].pic_width_in_mbs_minus1, 200u);
}

TEST_F(Sps, SpsEqualComparesTheListedFields) {
  SpsFields base;
  base.pic_order_cnt_type = 1;
  base.num_ref_frames_in_pic_order_cnt_cycle = 2;
  base.offset_for_ref_frame = {1, 2};
  base.frame_mbs_only_flag = 0;
  base.frame_cropping_flag = 1;
  base.frame_cropping_rect_right_offset = 2;
  const SeqParset a = Parse(base);
  ASSERT_EQ(a.valid, 1u);
  using Change = void (*)(SeqParset&);
  struct Case {
    const char* what;
    Change change;
    bool equal;
  } cases[] = {
      {"identical", [](SeqParset&) {}, true},
      {"profile_idc", [](SeqParset& s) { s.profile_idc = 77; }, false},
      {"constrained_set0_flag", [](SeqParset& s) { s.constrained_set0_flag = 1; }, false},
      {"constrained_set1_flag", [](SeqParset& s) { s.constrained_set1_flag = 1; }, false},
      {"constrained_set2_flag", [](SeqParset& s) { s.constrained_set2_flag = 1; }, false},
      {"constrained_set3_flag", [](SeqParset& s) { s.constrained_set3_flag = 1; }, true},
      {"level_idc", [](SeqParset& s) { s.level_idc = 1; }, false},
      {"seq_parameter_set_id", [](SeqParset& s) { s.seq_parameter_set_id = 1; }, false},
      {"log2_max_frame_num_minus4", [](SeqParset& s) { s.log2_max_frame_num_minus4 = 3; }, false},
      {"pic_order_cnt_type", [](SeqParset& s) { s.pic_order_cnt_type = 2; }, false},
      {"lsb width under type 1", [](SeqParset& s) { s.log2_max_pic_order_cnt_lsb_minus4 = 9; }, true},
      {"delta_pic_order_always_zero_flag", [](SeqParset& s) { s.delta_pic_order_always_zero_flag = 1; }, false},
      {"offset_for_non_ref_pic", [](SeqParset& s) { s.offset_for_non_ref_pic = -1; }, false},
      {"offset_for_top_to_bottom_field", [](SeqParset& s) { s.offset_for_top_to_bottom_field = 1; }, false},
      {"num_ref_frames_in_pic_order_cnt_cycle", [](SeqParset& s) { s.num_ref_frames_in_pic_order_cnt_cycle = 3; }, false},
      {"offset_for_ref_frame[1]", [](SeqParset& s) { s.offset_for_ref_frame[1] = 5; }, false},
      {"offset_for_ref_frame past the cycle", [](SeqParset& s) { s.offset_for_ref_frame[2] = 5; }, true},
      {"num_ref_frames", [](SeqParset& s) { s.num_ref_frames = 1; }, false},
      {"gaps_in_frame_num_value_allowed_flag", [](SeqParset& s) { s.gaps_in_frame_num_value_allowed_flag = 1; }, false},
      {"pic_width_in_mbs_minus1", [](SeqParset& s) { s.pic_width_in_mbs_minus1 = 1; }, false},
      {"pic_height_in_map_units_minus1", [](SeqParset& s) { s.pic_height_in_map_units_minus1 = 1; }, false},
      {"frame_mbs_only_flag", [](SeqParset& s) { s.frame_mbs_only_flag = 1; }, false},
      {"mb_adaptive_frame_field_flag", [](SeqParset& s) { s.mb_adaptive_frame_field_flag = 1; }, false},
      {"direct_8x8_inference_flag", [](SeqParset& s) { s.direct_8x8_inference_flag = 0; }, false},
      {"frame_cropping_flag", [](SeqParset& s) { s.frame_cropping_flag = 0; }, false},
      {"frame_cropping_rect_left_offset", [](SeqParset& s) { s.frame_cropping_rect_left_offset = 1; }, false},
      {"frame_cropping_rect_right_offset", [](SeqParset& s) { s.frame_cropping_rect_right_offset = 1; }, false},
      {"frame_cropping_rect_top_offset", [](SeqParset& s) { s.frame_cropping_rect_top_offset = 1; }, false},
      {"frame_cropping_rect_bottom_offset", [](SeqParset& s) { s.frame_cropping_rect_bottom_offset = 1; }, false},
      {"vui_parameters_present_flag", [](SeqParset& s) { s.vui_parameters_present_flag = 0; }, false},
      {"chroma_format_idc", [](SeqParset& s) { s.chroma_format_idc = 3; }, true},
      {"bit depths", [](SeqParset& s) { s.bit_depth_luma_minus8 = 2; s.bit_depth_chroma_minus8 = 2; }, true},
      {"scaling matrix", [](SeqParset& s) { s.seq_scaling_matrix_present_flag = 1; s.ScalingList4x4[0][0] = 16; }, true},
      {"VUI", [](SeqParset& s) { s.vui.time_scale = 50; s.vui.pic_struct_present_flag = 1; }, true},
      {"valid", [](SeqParset& s) { s.valid = 0; }, false},
  };
  for (const Case& c : cases) {
    SeqParset b = a;
    c.change(b);
    EXPECT_EQ(SpsEqual(a, b), c.equal) << c.what;
    EXPECT_EQ(SpsEqual(b, a), c.equal) << c.what;
  }
  // Fields tested only under their condition.
  SeqParset t0 = a, t0b = a;
  t0.pic_order_cnt_type = t0b.pic_order_cnt_type = 0;
  t0b.offset_for_non_ref_pic = 9;
  EXPECT_TRUE(SpsEqual(t0, t0b));
  t0b.log2_max_pic_order_cnt_lsb_minus4 = 11;
  EXPECT_FALSE(SpsEqual(t0, t0b));
  SeqParset f1 = a, f1b = a;
  f1.frame_mbs_only_flag = f1b.frame_mbs_only_flag = 1;
  f1b.mb_adaptive_frame_field_flag = 1;
  EXPECT_TRUE(SpsEqual(f1, f1b));
  SeqParset c0 = a, c0b = a;
  c0.frame_cropping_flag = c0b.frame_cropping_flag = 0;
  c0b.frame_cropping_rect_top_offset = 7;
  EXPECT_TRUE(SpsEqual(c0, c0b));
  // A cycle count above the list compares the 256 stored values only.
  SeqParset l1 = a, l2 = a;
  l1.num_ref_frames_in_pic_order_cnt_cycle = l2.num_ref_frames_in_pic_order_cnt_cycle = 0xFFFFFFFFu;
  EXPECT_TRUE(SpsEqual(l1, l2));
  l2.offset_for_ref_frame[255] = 77;
  EXPECT_FALSE(SpsEqual(l1, l2));
}

}  // namespace
