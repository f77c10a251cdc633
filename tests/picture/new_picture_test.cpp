/*
 * Feeds slice headers in coding order to TrackSlice and checks which of them it reports as a
 * logged picture, and with what IDR state and order count. Frame and Idr build a basic slice, and
 * Field and With turn a copy of it into the variant a case needs. The PictureTracker carries what
 * is known of earlier slices from call to call, so each case has its own tracker and the order of
 * its slices matters.
 */
#include "picture/new_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace {

using layers::RecordingDiagnostics;

// What TrackSlice needs to know of a slice besides the SPS: the header, and two facts that come
// from the NAL unit and not from the header.
struct Slice {
  SliceHeader h;
  bool idr = false;
  uint32_t nal_ref_idc = 2;
};

// Header fields not set here keep their defaults, so two calls with equal arguments give slices of
// the same picture.
Slice Frame(uint32_t frame_num, uint32_t lsb, uint32_t nal_ref_idc = 2) {
  Slice s;
  s.h.frame_num = frame_num;
  s.h.pic_order_cnt_lsb = lsb;
  s.nal_ref_idc = nal_ref_idc;
  return s;
}
// frame_num is 0 for an IDR picture, so two IDR pictures in a row can agree in it and in the lsb;
// idr_pic_id is then what tells them apart.
Slice Idr(uint32_t idr_pic_id, uint32_t lsb = 0) {
  Slice s = Frame(0, lsb, 3);
  s.idr = true;
  s.h.idr_pic_id = idr_pic_id;
  return s;
}
// Keeps everything else of the slice, its IDR state included: Field(Idr(0), false) is the top
// field of an IDR picture.
Slice Field(Slice s, bool bottom) {
  s.h.field_pic_flag = 1;
  s.h.bottom_field_flag = bottom;
  return s;
}
// The slice is taken by value, so the change stays in the copy. A plain function pointer is enough
// because the lambdas in the tables capture nothing.
Slice With(Slice s, void (*change)(Slice&)) {
  change(s);
  return s;
}

// MaxFrameNum and MaxPicOrderCntLsb 16; fields allowed.
SeqParameterSet SpsOfType(uint32_t pic_order_cnt_type) {
  SeqParameterSet sps;
  sps.pic_order_cnt_type = pic_order_cnt_type;
  sps.frame_mbs_only_flag = 0;
  return sps;
}

// Most cases let the two slices differ in one element, under an order count type that makes that
// element count or leaves it out. A change of nal_ref_idc counts only when one of the values is 0:
// 2 then 0 begins a picture, 2 then 3 does not. The delta cases set the value in the first slice
// and leave it 0 in the second, so it is the difference that counts, not a value other than 0.
TEST(TrackSlice, WhatBeginsANewPicture) {
  struct Case {
    const char* what;
    uint32_t poc_type;
    Slice first, second;
    bool second_begins;
  } cases[] = {
      {"second slice of a frame", 0, Frame(1, 2),
       With(Frame(1, 2), [](Slice& s) { s.h.first_mb_in_slice = 40, s.h.slice_type = 5; }), false},
      {"frame_num", 0, Frame(1, 2), Frame(2, 2), true},
      {"pic_parameter_set_id", 2, Frame(1, 2), With(Frame(1, 2), [](Slice& s) { s.h.pic_parameter_set_id = 1; }),
       true},
      {"frame then field", 2, Frame(1, 0), Field(Frame(1, 0), false), true},
      {"nal_ref_idc 2 then 0", 2, Frame(1, 0, 2), Frame(1, 0, 0), true},
      {"nal_ref_idc 0 then 1", 2, Frame(1, 0, 0), Frame(1, 0, 1), true},
      {"nal_ref_idc 2 then 3", 2, Frame(1, 0, 2), Frame(1, 0, 3), false},
      {"IDR then non-IDR", 2, Idr(0), Frame(0, 0, 3), true},
      {"two IDR pictures", 0, Idr(0), Idr(1), true},
      {"two slices of one IDR picture", 0, Idr(4), With(Idr(4), [](Slice& s) { s.h.first_mb_in_slice = 9; }), false},
      {"pic_order_cnt_lsb under type 0", 0, Frame(1, 2), Frame(1, 4), true},
      {"delta_pic_order_cnt_bottom under type 0", 0,
       With(Frame(1, 2), [](Slice& s) { s.h.delta_pic_order_cnt_bottom = 1; }), Frame(1, 2), true},
      {"delta_pic_order_cnt[0] under type 1", 1, With(Frame(1, 0), [](Slice& s) { s.h.delta_pic_order_cnt[0] = 2; }),
       Frame(1, 0), true},
      {"delta_pic_order_cnt[1] under type 1", 1,
       With(Frame(1, 0), [](Slice& s) { s.h.delta_pic_order_cnt[1] = -2; }), Frame(1, 0), true},
      {"delta_pic_order_cnt[0] does not count under type 0", 0,
       With(Frame(1, 0), [](Slice& s) { s.h.delta_pic_order_cnt[0] = 2; }), Frame(1, 0), false},
      {"pic_order_cnt_lsb does not count under type 2", 2, Frame(1, 2), Frame(1, 4), false},
      {"two non-reference frames with one frame_num under type 2", 2, Frame(3, 0, 0), Frame(3, 0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SeqParameterSet sps = SpsOfType(c.poc_type);
    RecordingDiagnostics diag;
    PictureTracker tracker;
    // The tracker is new, so the first slice has nothing to be compared with and must begin a
    // picture.
    EXPECT_TRUE(TrackSlice(tracker, c.first.h, c.first.idr, c.first.nal_ref_idc, sps, diag).logged_picture);
    EXPECT_EQ(TrackSlice(tracker, c.second.h, c.second.idr, c.second.nal_ref_idc, sps, diag).logged_picture,
              c.second_begins);
    EXPECT_TRUE(diag.warnings.empty());
  }
}

// A field pair is logged once, at its top field, whichever field comes
// first; an IDR frame coded bottom field first is logged as an IDR picture
// at its top field, which is not itself an IDR slice.
TEST(TrackSlice, FieldPairs) {
  // A slice expected to be logged, named by its index in the case's list, so that logging the
  // wrong field of a pair shows up even when the number of pictures is right.
  struct Logged {
    size_t slice;
    bool idr;
    std::optional<int32_t> PicOrderCnt;  // none: not checked
  };
  // The slices stand in coding order. With MaxPicOrderCntLsb 16, the lsb values 6, 12, 2 of the
  // last IDR case count 6, 12, 18: the drop from 12 to 2 is more than half of 16 and adds 16.
  struct Case {
    const char* what;
    std::vector<Slice> slices;
    std::vector<Logged> logged;
  } cases[] = {
      {"top field first",
       {Field(Frame(1, 4), false), Field(Frame(1, 5), true), Field(Frame(2, 8), false), Field(Frame(2, 9), true)},
       {{0, false, 4}, {2, false, 8}}},
      {"bottom field first",
       {Field(Frame(1, 5), true), Field(Frame(1, 4), false), Field(Frame(2, 9), true), Field(Frame(2, 8), false)},
       {{1, false, 4}, {3, false, 8}}},
      {"two slices per field",
       {Field(Frame(1, 4), false), With(Field(Frame(1, 4), false), [](Slice& s) { s.h.first_mb_in_slice = 99; }),
        Field(Frame(1, 5), true), With(Field(Frame(1, 5), true), [](Slice& s) { s.h.first_mb_in_slice = 99; })},
       {{0, false, 4}}},
      {"IDR frame, top field first", {Field(Idr(0), false), Field(Frame(0, 1, 3), true), Field(Frame(1, 4), false)},
       {{0, true, 0}, {2, false, 4}}},
      {"IDR frame, bottom field first", {Field(Idr(0, 1), true), Field(Frame(0, 0, 3), false), Field(Frame(1, 5), true),
                                          Field(Frame(1, 4), false)},
       {{1, true, 0}, {3, false, 4}}},
      // The IDR bottom field is not decoded, so its top field's count goes
      // on from the pictures before it, not from 0; the plan ranks pictures
      // only within the run that the IDR picture starts, where the order
      // stays right.
      {"IDR frame bottom field first after other pictures",
       {Frame(1, 6), Frame(2, 12), Frame(3, 2), Field(Idr(1, 1), true), Field(Frame(0, 0, 3), false)},
       {{0, false, 6}, {1, false, 12}, {2, false, 18}, {4, true, std::nullopt}}},
      {"a lone bottom field is not logged", {Field(Frame(1, 5), true), Frame(2, 8)}, {{1, false, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SeqParameterSet sps = SpsOfType(0);
    RecordingDiagnostics diag;
    PictureTracker tracker;
    std::vector<Logged> logged;
    for (size_t i = 0; i < c.slices.size(); ++i) {
      const Slice& s = c.slices[i];
      const SliceVerdict v = TrackSlice(tracker, s.h, s.idr, s.nal_ref_idc, sps, diag);
      // Further slices of a field, bottom fields and lone bottom fields end here; they still went
      // through the tracker, which needs them to judge the slices that follow.
      if (!v.logged_picture) continue;
      EXPECT_EQ(v.field, s.h.field_pic_flag != 0) << i;
      logged.push_back(Logged{i, v.idr_picture, v.PicOrderCnt});
    }
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same k.
    ASSERT_EQ(logged.size(), c.logged.size());
    for (size_t k = 0; k < logged.size(); ++k) {
      EXPECT_EQ(logged[k].slice, c.logged[k].slice) << k;
      EXPECT_EQ(logged[k].idr, c.logged[k].idr) << k;
      if (c.logged[k].PicOrderCnt) {
        EXPECT_EQ(logged[k].PicOrderCnt, c.logged[k].PicOrderCnt) << k;
      }
    }
    EXPECT_TRUE(diag.warnings.empty());
  }
}

}  // namespace
