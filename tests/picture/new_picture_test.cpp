#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pulldown_plan.h"
#include "engine/run_state.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "picture/slice.h"
#include "support/bit_writer.h"
#include "support/stream_run.h"
#include "support/test_frontend.h"

namespace {

class NewPicture : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }

  // The sets of a stream, dispatched as pass 1 meets them.
  void SendSets() {
    EXPECT_EQ(Dispatch(SpsUnit(sps)), kGoOn);
    EXPECT_EQ(Dispatch(PpsUnit(pps)), kGoOn);
    PpsFields second = pps;
    second.pic_parameter_set_id = 1;
    EXPECT_EQ(Dispatch(PpsUnit(second)), kGoOn);
  }
  int Send(const SliceFields& sl) { return Dispatch(SliceUnit(sl, sps, pps)); }
  std::vector<int> SendAll(const std::vector<SliceFields>& slices) {
    std::vector<int> results;
    for (const SliceFields& sl : slices) results.push_back(Send(sl));
    return results;
  }

  SpsFields sps;
  PpsFields pps;
};

SliceFields Frame(uint32_t frame_num, uint32_t lsb, int nal_ref_idc = 2) {
  SliceFields s;
  s.frame_num = frame_num;
  s.pic_order_cnt_lsb = lsb;
  s.nal_ref_idc = nal_ref_idc;
  return s;
}
SliceFields Idr(uint32_t idr_pic_id) {
  SliceFields s;
  s.idr = true;
  s.nal_ref_idc = 3;
  s.idr_pic_id = idr_pic_id;
  return s;
}
SliceFields Field(uint32_t frame_num, uint32_t lsb, bool bottom) {
  SliceFields s = Frame(frame_num, lsb);
  s.field_pic_flag = 1;
  s.bottom_field_flag = bottom;
  return s;
}
SliceFields With(SliceFields s, void (*change)(SliceFields&)) {
  change(s);
  return s;
}

TEST_F(NewPicture, Rules) {
  struct Case {
    const char* what;
    uint32_t poc_type;
    uint32_t frame_mbs_only_flag;
    uint32_t pic_order_present_flag;
    SliceFields first, second;
    int expected;  // result of the second slice
  } cases[] = {
      {"second slice of a frame", 0, 1, 0, Frame(1, 2), With(Frame(1, 2), [](SliceFields& s) { s.first_mb_in_slice = 40; s.slice_type = 5; }), kGoOn},
      {"a: frame_num", 0, 1, 0, Frame(1, 2), Frame(2, 2), kLoggedPicture},
      {"b: pic_parameter_set_id", 2, 1, 0, Frame(1, 2), With(Frame(1, 2), [](SliceFields& s) { s.pic_parameter_set_id = 1; }), kLoggedPicture},
      {"c: frame then field", 2, 0, 0, Frame(1, 0), Field(1, 0, false), kLoggedPicture},
      {"c: field then frame", 2, 0, 0, Field(1, 0, false), Frame(1, 0), kLoggedPicture},
      {"d: nal_ref_idc 2 then 0", 2, 1, 0, Frame(1, 0, 2), Frame(1, 0, 0), kLoggedPicture},
      {"d: nal_ref_idc 0 then 1", 2, 1, 0, Frame(1, 0, 0), Frame(1, 0, 1), kLoggedPicture},
      {"d: nal_ref_idc 2 then 3", 2, 1, 0, Frame(1, 0, 2), Frame(1, 0, 3), kGoOn},
      {"e: bottom field then top field", 2, 0, 0, Field(1, 0, true), Field(1, 0, false), kLoggedPicture},
      {"e: two top fields", 2, 0, 0, Field(1, 0, false), Field(1, 0, false), kGoOn},
      {"f: IDR then non-IDR", 2, 1, 0, Idr(0), Frame(0, 0, 3), kLoggedPicture},
      {"g: pic_order_cnt_lsb", 0, 1, 0, Frame(1, 2), Frame(1, 4), kLoggedPicture},
      {"g: delta_pic_order_cnt_bottom", 0, 1, 1,
       With(Frame(1, 2), [](SliceFields& s) { s.delta_pic_order_cnt_bottom = 1; }), Frame(1, 2), kLoggedPicture},
      {"h: delta_pic_order_cnt[0]", 1, 1, 0,
       With(Frame(1, 0), [](SliceFields& s) { s.delta_pic_order_cnt[0] = 2; }), Frame(1, 0), kLoggedPicture},
      {"h: delta_pic_order_cnt[1]", 1, 1, 1,
       With(Frame(1, 0), [](SliceFields& s) { s.delta_pic_order_cnt[1] = -2; }), Frame(1, 0), kLoggedPicture},
      {"h does not apply under type 0", 0, 1, 0,
       With(Frame(1, 0), [](SliceFields& s) { s.delta_pic_order_cnt[0] = 2; }), Frame(1, 0), kGoOn},
      {"g does not apply under type 2", 2, 1, 0, Frame(1, 2), Frame(1, 4), kGoOn},
      {"type 2: two non-reference frames with one frame_num", 2, 1, 0, Frame(3, 0, 0), Frame(3, 0, 0), kGoOn},
      {"i: two IDR pictures", 0, 1, 0, Idr(0), Idr(1), kLoggedPicture},
      {"i: the same IDR picture", 0, 1, 0, Idr(4), With(Idr(4), [](SliceFields& s) { s.first_mb_in_slice = 9; }), kGoOn},
  };
  for (const Case& c : cases) {
    ResetForTest();
    sps = SpsFields{};
    pps = PpsFields{};
    sps.pic_order_cnt_type = c.poc_type;
    sps.frame_mbs_only_flag = c.frame_mbs_only_flag;
    pps.pic_order_present_flag = c.pic_order_present_flag;
    SendSets();
    const int first = Send(c.first);
    EXPECT_EQ(first, c.first.field_pic_flag && c.first.bottom_field_flag ? kGoOn : kLoggedPicture) << c.what;
    EXPECT_EQ(Send(c.second), c.expected) << c.what;
    EXPECT_TRUE(Frontend.warnings.empty()) << c.what;
  }
}

TEST_F(NewPicture, FieldPairs) {
  sps.frame_mbs_only_flag = 0;
  struct Case {
    const char* what;
    std::vector<SliceFields> slices;
    std::vector<int> results;
    std::vector<int32_t> log;
  } cases[] = {
      {"top then bottom", {Idr(0), Field(1, 4, false), Field(1, 5, true), Field(2, 8, false), Field(2, 9, true)},
       {1, 1, 2, 1, 2}, {0, 2, 4}},
      {"bottom then top", {Idr(0), Field(1, 5, true), Field(1, 4, false), Field(2, 9, true), Field(2, 8, false)},
       {1, 2, 1, 2, 1}, {0, 2, 4}},
      {"a lone bottom field", {Idr(0), Field(1, 5, true), Frame(2, 8)}, {1, 2, 1}, {0, 4}},
      {"two slices per field",
       {Field(1, 4, false), With(Field(1, 4, false), [](SliceFields& s) { s.first_mb_in_slice = 99; }),
        Field(1, 5, true), With(Field(1, 5, true), [](SliceFields& s) { s.first_mb_in_slice = 99; })},
       {1, 2, 2, 2}, {2}},
  };
  for (const Case& c : cases) {
    ResetForTest();
    SendSets();
    EXPECT_EQ(SendAll(c.slices), c.results) << c.what;
    EXPECT_EQ(Plan.PocLog, c.log) << c.what;
    EXPECT_EQ(Plan.PictureCount, int32_t(c.log.size())) << c.what;
  }
}

TEST_F(NewPicture, SlicesBeforeTheFirstSetsOfThePass) {
  const std::vector<uint8_t> slice = SliceUnit(Idr(0), sps, pps);
  EXPECT_EQ(Dispatch(slice), kGoOn);
  EXPECT_EQ(PreviousSlice.frame_num, -1);
  EXPECT_EQ(Dispatch(SpsUnit(sps)), kGoOn);
  EXPECT_EQ(Dispatch(slice), kGoOn);
  EXPECT_EQ(PreviousSlice.pic_parameter_set_id, -1);
  EXPECT_EQ(Dispatch(PpsUnit(pps)), kGoOn);
  EXPECT_EQ(Dispatch(slice), kLoggedPicture);
  EXPECT_EQ(Plan.PictureCount, 1);

  // A new pass: the tables still hold both sets, yet slices wait for the
  // pass's own SPS and PPS units.
  ResetStreamState();
  EXPECT_EQ(Dispatch(slice), kGoOn);
  EXPECT_EQ(PreviousSlice.IdrPicFlag, -1);
  EXPECT_EQ(PreviousSlice.delta_pic_order_cnt1, -1);
  EXPECT_EQ(Dispatch(PpsUnit(pps)), kGoOn);
  EXPECT_EQ(Dispatch(SpsUnit(sps)), kGoOn);
  EXPECT_EQ(Dispatch(slice), kLoggedPicture);
  EXPECT_TRUE(Frontend.warnings.empty());
}

TEST_F(NewPicture, LogsHalvedOrderCountsTruncatingTowardZero) {
  pps.pic_order_present_flag = 1;
  sps.log2_max_pic_order_cnt_lsb_minus4 = 0;
  SendSets();
  // Order counts 0, 6, -1 (lsb 0 with delta_pic_order_cnt_bottom -1), 7, 13:
  // halved 0, 3, 0, 3, 6.
  std::vector<SliceFields> slices = {
      Idr(0), Frame(1, 6), With(Frame(2, 0, 0), [](SliceFields& s) { s.delta_pic_order_cnt_bottom = -1; }),
      Frame(3, 7), Frame(4, 13, 0)};
  EXPECT_EQ(SendAll(slices), (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(Plan.PocLog, (std::vector<int32_t>{0, 3, 0, 3, 6}));

  ResetForTest();
  SendSets();
  // IDR lsb 0, then lsb 13 (order count -3) and lsb 15 (-1): halved 0, -1, 0.
  SendAll({Idr(0), Frame(1, 13), Frame(2, 15, 0)});
  EXPECT_EQ(Plan.PocLog, (std::vector<int32_t>{0, -1, 0}));
}

TEST_F(NewPicture, ColourPlanesOfOnePictureCountOnce) {
  sps.profile_idc = 244;
  sps.chroma_format_idc = 3;
  sps.colour_plane_or_residue_flag = 1;
  SendSets();
  std::vector<SliceFields> slices;
  for (uint32_t frame = 0; frame < 2; ++frame)
    for (uint32_t plane = 0; plane < 3; ++plane) {
      SliceFields s = frame == 0 ? Idr(0) : Frame(1, 4);
      s.colour_plane_id = plane;
      slices.push_back(s);
    }
  EXPECT_EQ(SendAll(slices), (std::vector<int>{1, 2, 2, 1, 2, 2}));
  EXPECT_EQ(Plan.PocLog, (std::vector<int32_t>{0, 2}));
}

TEST_F(NewPicture, SliceNamingAnUnusablePpsIdIsNotAnalysed) {
  SendSets();
  EXPECT_EQ(Send(Idr(0)), kLoggedPicture);
  const PreviousSliceValues before = PreviousSlice;
  SliceFields s = Frame(1, 2);
  s.pic_parameter_set_id = 300;
  EXPECT_EQ(Send(s), kGoOn);
  EXPECT_EQ(PreviousSlice.frame_num, before.frame_num);
  EXPECT_EQ(WarningMessages(),
            std::vector<std::string>{"Slice names Picture Parameter Set ID 300, outside 0 to 255; slice not analysed\n"});
}

}  // namespace
