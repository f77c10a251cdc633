/*
 * Writes a slice with chosen fields, reads its header back with the engine's parser and compares
 * the values left in the global Picture. Read stores the parameter sets first, then parses the
 * header in two steps with the activation of the sets between them. Each case also compares the
 * number of bits consumed with the number written, which shows a field read too many or too few
 * even when the values happen to agree. Stale values placed in Picture beforehand show which
 * fields the parser resets and which it leaves alone.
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

class SliceHeader : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }

  // Stores the sets, then reads the slice's header as the slice case does;
  // returns the bits the header took.
  int64_t Read(const SliceFields& sl, const SpsFields& s, const PpsFields& p) {
    {
      // The set buffers live only inside this block, so the slice is parsed from the stored sets
      // after their units are gone.
      UnitBuffer u(SpsUnit(s));
      ProcessSPS(u.nalu);
      UnitBuffer v(PpsUnit(p));
      ProcessPPS(v.nalu);
    }
    int64_t header_bits = 0;
    // Kept in a member because SliceReader.data points into it and remains in use after Read
    // returns.
    unit_ = std::make_unique<UnitBuffer>(SliceUnit(sl, s, p));
    (void)SliceRbsp(sl, s, p, &header_bits);
    // The unit header is not parsed here, so the flag that decides whether idr_pic_id is read must
    // be set by hand.
    Picture.IdrPicFlag = sl.idr;
    // Skips the one-byte unit header, so bit_pos counts from the start of the slice header and can
    // be compared directly with header_bits.
    SliceReader.data = unit_->nalu.buf + 1;
    SliceReader.bit_pos = 0;
    SliceReader.byte_len = unit_->nalu.len - 1;
    // The order is fixed: the start yields the id of the PPS, and activating it and its SPS
    // supplies the field widths and flags that the rest of the header depends on.
    ParseSliceHeaderStart();
    EXPECT_EQ(Slice.pic_parameter_set_id, sl.pic_parameter_set_id);
    ActivateParameterSets(Slice.pic_parameter_set_id);
    ParseSliceHeaderRest();
    return header_bits;
  }
  // Holds the last slice unit read; another call of Read replaces it.
  std::unique_ptr<UnitBuffer> unit_;
};

TEST_F(SliceHeader, FieldsAndWidths) {
  struct Case {
    const char* what;
    SpsFields sps;
    PpsFields pps;
    SliceFields slice;
  };
  std::vector<Case> cases;
  {
    Case c{"frame only, IDR, 4-bit frame_num and lsb", {}, {}, {}};
    c.sps.log2_max_pic_order_cnt_lsb_minus4 = 0;
    c.slice.idr = true;
    c.slice.frame_num = 9;
    c.slice.idr_pic_id = 77;
    c.slice.pic_order_cnt_lsb = 13;
    c.slice.first_mb_in_slice = 300;
    cases.push_back(c);
  }
  {
    Case c{"16-bit frame_num and lsb", {}, {}, {}};
    c.sps.log2_max_frame_num_minus4 = 12;
    c.sps.log2_max_pic_order_cnt_lsb_minus4 = 12;
    // The largest value 16 bits can hold, and 40000 below needs the 16th bit too, so a field read
    // even one bit short would fail.
    c.slice.frame_num = 65535;
    c.slice.pic_order_cnt_lsb = 40000;
    cases.push_back(c);
  }
  {
    Case c{"type 0, pic_order_present_flag, frame: delta bottom read", {}, {}, {}};
    c.pps.pic_order_present_flag = 1;
    c.slice.pic_order_cnt_lsb = 6;
    c.slice.delta_pic_order_cnt_bottom = -3;
    cases.push_back(c);
  }
  {
    Case c{"type 0, pic_order_present_flag, field: no delta bottom", {}, {}, {}};
    c.sps.frame_mbs_only_flag = 0;
    c.pps.pic_order_present_flag = 1;
    c.slice.field_pic_flag = 1;
    c.slice.bottom_field_flag = 1;
    c.slice.pic_order_cnt_lsb = 7;
    // The slice does not carry this field, yet the loop puts 99 in Picture beforehand, so the
    // expected 0 shows that the parser clears it.
    c.slice.delta_pic_order_cnt_bottom = 0;
    cases.push_back(c);
  }
  {
    Case c{"fields allowed, frame slice", {}, {}, {}};
    c.sps.frame_mbs_only_flag = 0;
    c.slice.idr = true;
    c.slice.idr_pic_id = 3;
    cases.push_back(c);
  }
  {
    Case c{"type 1, both deltas", {}, {}, {}};
    c.sps.pic_order_cnt_type = 1;
    c.pps.pic_order_present_flag = 1;
    c.slice.delta_pic_order_cnt[0] = -5;
    c.slice.delta_pic_order_cnt[1] = 8;
    cases.push_back(c);
  }
  {
    Case c{"type 1, no pic_order_present_flag: delta[1] 0", {}, {}, {}};
    c.sps.pic_order_cnt_type = 1;
    // Only delta[0] is in the slice. The expected delta[1] is 0 against a stale 99, so it must be
    // cleared and not just skipped.
    c.slice.delta_pic_order_cnt[0] = 4;
    cases.push_back(c);
  }
  {
    Case c{"type 1, always zero", {}, {}, {}};
    c.sps.pic_order_cnt_type = 1;
    // With this flag neither delta is in the header, even though pic_order_present_flag is set,
    // and both must come out as 0.
    c.sps.delta_pic_order_always_zero_flag = 1;
    c.pps.pic_order_present_flag = 1;
    cases.push_back(c);
  }
  {
    Case c{"type 2, IDR: nothing after idr_pic_id", {}, {}, {}};
    c.sps.pic_order_cnt_type = 2;
    c.slice.idr = true;
    // The highest idr_pic_id H.264 allows, which makes a long Exp-Golomb code as the last field
    // before the end of this header.
    c.slice.idr_pic_id = 65535;
    c.slice.frame_num = 0;
    cases.push_back(c);
  }
  {
    Case c{"type 2, field: nothing after the field flags", {}, {}, {}};
    c.sps.pic_order_cnt_type = 2;
    c.sps.frame_mbs_only_flag = 0;
    c.slice.field_pic_flag = 1;
    c.slice.bottom_field_flag = 0;
    c.slice.frame_num = 5;
    cases.push_back(c);
  }
  {
    Case c{"244 with separate colour planes: colour_plane_id before frame_num", {}, {}, {}};
    c.sps.profile_idc = 244;
    c.sps.chroma_format_idc = 3;
    // Adds a two-bit colour_plane_id. If it were not read, frame_num and all that follows would be
    // taken from the wrong bits.
    c.sps.colour_plane_or_residue_flag = 1;
    c.slice.colour_plane_id = 2;
    c.slice.frame_num = 6;
    c.slice.pic_order_cnt_lsb = 12;
    cases.push_back(c);
  }
  {
    Case c{"144 4:4:4: no colour_plane_id", {}, {}, {}};
    // Has the same chroma format as the case before but no plane id, so the format alone must not
    // cause one to be read.
    c.sps.profile_idc = 144;
    c.sps.chroma_format_idc = 3;
    c.slice.frame_num = 6;
    c.slice.pic_order_cnt_lsb = 12;
    cases.push_back(c);
  }
  {
    Case c{"pps 200 naming sps 31", {}, {}, {}};
    // Ids away from 0 show that the slice leads to its PPS and that PPS to its SPS, where a lookup
    // fixed at entry 0 would fail.
    c.sps.seq_parameter_set_id = 31;
    c.pps.pic_parameter_set_id = 200;
    c.pps.seq_parameter_set_id = 31;
    c.slice.pic_parameter_set_id = 200;
    c.slice.frame_num = 3;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    ResetForTest();
    // Stale values that must be overwritten or kept as the rules say.
    Picture.delta_pic_order_cnt[1] = 99;
    // 99 appears in no case, so finding it later proves the field was not touched.
    Picture.delta_pic_order_cnt_bottom = 99;
    const int64_t bits = Read(c.slice, c.sps, c.pps);
    const PictureState& p = Picture;
    EXPECT_EQ(SliceReader.bit_pos, bits) << c.what;
    EXPECT_EQ(p.frame_num, c.slice.frame_num) << c.what;
    EXPECT_EQ(p.field_pic_flag, c.slice.field_pic_flag) << c.what;
    // The flag is in the header only for field slices; for frames the old value stays, so there is
    // nothing to compare.
    if (c.slice.field_pic_flag) {
      EXPECT_EQ(p.bottom_field_flag, c.slice.bottom_field_flag) << c.what;
    }
    if (c.slice.idr) {
      EXPECT_EQ(p.idr_pic_id, c.slice.idr_pic_id) << c.what;
    }
    if (SeparateColourPlaneFlag(c.sps)) {
      EXPECT_EQ(p.colour_plane_id, c.slice.colour_plane_id) << c.what;
    }
    // Each type checks its own fields and also that those of the other types still hold 99.
    switch (c.sps.pic_order_cnt_type) {
      case 0:
        EXPECT_EQ(p.pic_order_cnt_lsb, c.slice.pic_order_cnt_lsb) << c.what;
        EXPECT_EQ(p.delta_pic_order_cnt_bottom, c.slice.delta_pic_order_cnt_bottom) << c.what;
        EXPECT_EQ(p.delta_pic_order_cnt[1], 99) << c.what << ": untouched under type 0";
        break;
      case 1:
        EXPECT_EQ(p.delta_pic_order_cnt[0], c.slice.delta_pic_order_cnt[0]) << c.what;
        EXPECT_EQ(p.delta_pic_order_cnt[1], c.slice.delta_pic_order_cnt[1]) << c.what;
        EXPECT_EQ(p.delta_pic_order_cnt_bottom, 99) << c.what << ": untouched under type 1";
        break;
      default:
        EXPECT_EQ(p.delta_pic_order_cnt[1], 99) << c.what;
        EXPECT_EQ(p.delta_pic_order_cnt_bottom, 99) << c.what;
    }
  }
}

// The two calls of Read run without a reset between them, so the second header meets the values
// the first one left. A reader of Picture must therefore look at IdrPicFlag and field_pic_flag
// before using idr_pic_id or bottom_field_flag.
TEST_F(SliceHeader, NonIdrSliceKeepsIdrPicIdAndFrameOnlyKeepsBottomFlag) {
  SpsFields s;
  PpsFields p;
  SliceFields idr;
  idr.idr = true;
  idr.idr_pic_id = 41;
  Read(idr, s, p);
  EXPECT_EQ(Picture.idr_pic_id, 41u);
  Picture.bottom_field_flag = 1;
  SliceFields next;
  next.frame_num = 1;
  next.pic_order_cnt_lsb = 2;
  Read(next, s, p);
  EXPECT_EQ(Picture.idr_pic_id, 41u);
  EXPECT_EQ(Picture.field_pic_flag, 0u);
  EXPECT_EQ(Picture.bottom_field_flag, 1u);
  EXPECT_EQ(Picture.pic_order_cnt_lsb, 2u);
}

}  // namespace
