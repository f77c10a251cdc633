// Whole conversion runs over streams written bit by bit (slice headers
// only; the engine never decodes slice data).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pulldown_plan.h"
#include "support/bit_writer.h"
#include "support/stream_run.h"
#include "support/test_frontend.h"

namespace {

// RunConversion works on global state, such as Plan and Frontend, which the tests read afterwards;
// the reset keeps one test's results out of the next.
class PictureStream : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

// Matches a whole SEI unit of payload type 1 and size 1, closed by the 0x80 trailing bits. The
// byte at index 3 is the payload, which differs from picture to picture and so is not compared.
bool IsSynthesizedSei(const std::vector<uint8_t>& u) {
  return u.size() == 5 && u[0] == 0x06 && u[1] == 0x01 && u[2] == 0x01 && u[4] == 0x80;
}

struct Slice {
  SliceFields fields;
  bool top_field_first_slice;  // expect a synthesized unit directly before it
};

// Writes the stream, runs it, and checks that synthesized units stand
// exactly before the marked slices; returns their payload bytes in order.
std::vector<uint8_t> RunAndCollect(const SpsFields& sps, const PpsFields& pps, const std::vector<Slice>& slices) {
  std::vector<uint8_t> stream;
  AppendAnnexB(stream, SpsUnit(sps));
  AppendAnnexB(stream, PpsUnit(pps));
  for (const Slice& s : slices) AppendAnnexB(stream, SliceUnit(s.fields, sps, pps));
  const RunResult r = RunConversion(stream);
  EXPECT_TRUE(Frontend.errors.empty());
  // An exact match of the status list also shows that both passes ran once and to the end.
  EXPECT_EQ(Frontend.statuses, (std::vector<std::string>{"Pass 1: analyzing...", "Pass 2: working...", "Done!"}));
  const auto units = SplitAnnexB(r.output);
  std::vector<uint8_t> payloads;
  // Counts the slice units met so far in the output and so names the input slice that must stand
  // there.
  size_t k = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const int type = units[i][0] & 0x1f;
    if (type != 1 && type != 5) continue;
    EXPECT_LT(k, slices.size());
    // EXPECT_LT only records a failure, so the break is needed to keep slices[k] within bounds
    // when the output holds too many slices.
    if (k >= slices.size()) break;
    // A slice must come through unchanged except for the escaping that SliceUnit leaves out.
    EXPECT_EQ(units[i], Escape(SliceUnit(slices[k].fields, sps, pps))) << "slice " << k;
    const bool after = i > 0 && IsSynthesizedSei(units[i - 1]);
    EXPECT_EQ(after, slices[k].top_field_first_slice) << "slice " << k;
    if (after) payloads.push_back(units[i - 1][3]);
    ++k;
  }
  EXPECT_EQ(k, slices.size());
  size_t sei = 0;
  for (const auto& u : units) sei += IsSynthesizedSei(u);
  // The loop sees only synthesized units directly before a slice. Comparing with the count over
  // the whole output catches one that strayed elsewhere.
  EXPECT_EQ(sei, payloads.size());
  return payloads;
}

// An IDR slice gets nal_ref_idc 3 whatever ref says; ref matters for the other slices only.
SliceFields FieldSlice(bool idr, uint32_t frame_num, uint32_t lsb, bool bottom, uint32_t mb = 0, int ref = 2) {
  SliceFields s;
  s.idr = idr;
  s.nal_ref_idc = idr ? 3 : ref;
  s.frame_num = frame_num;
  s.pic_order_cnt_lsb = lsb;
  s.field_pic_flag = 1;
  s.bottom_field_flag = bottom;
  s.first_mb_in_slice = mb;
  return s;
}

TEST_F(PictureStream, FieldCodedPicturesGetOneUnitBeforeTheTopField) {
  SpsFields sps;
  sps.frame_mbs_only_flag = 0;
  // Makes the lsb 8 bits wide, a range of 256, so the values up to 13 used below never wrap.
  sps.log2_max_pic_order_cnt_lsb_minus4 = 4;
  PpsFields pps;
  // With this flag a frame slice carries delta_pic_order_cnt_bottom but a field slice does not, so
  // the stream mixes both header forms.
  pps.pic_order_present_flag = 1;
  const std::vector<Slice> slices = {
      // IDR frame as top then bottom field, two slices each.
      {FieldSlice(true, 0, 0, false, 0), true},
      {FieldSlice(true, 0, 0, false, 60), false},
      {FieldSlice(false, 0, 1, true, 0, 3), false},
      {FieldSlice(false, 0, 1, true, 60, 3), false},
      // Bottom then top: the unit stands between the two fields.
      {FieldSlice(false, 1, 5, true, 0), false},
      {FieldSlice(false, 1, 4, false, 0), true},
      {FieldSlice(false, 1, 4, false, 60), false},
      // A non-reference frame picture between.
      {[] {
         SliceFields f;
         f.frame_num = 2;
         f.pic_order_cnt_lsb = 2;
         f.nal_ref_idc = 0;
         return f;
       }(),
       true},
      // A lone bottom field: never counted.
      {FieldSlice(false, 2, 13, true, 0), false},
      // Top then bottom again.
      {FieldSlice(false, 3, 8, false, 0), true},
      {FieldSlice(false, 3, 9, true, 0), false},
  };
  const std::vector<uint8_t> payloads = RunAndCollect(sps, pps, slices);
  // Logged: 0, 4 (halved 2), 2 (1), 8 (4): display positions 0, 2, 1, 3.
  EXPECT_EQ(Plan.PocLog, (std::vector<int32_t>{0, 2, 1, 4}));
  // The payload follows the display position, not the coding order: positions 0, 1, 2 and 3 take
  // 0x51, 0x42, 0x61 and 0x32. The second picture coded is shown third and therefore gets 0x61.
  EXPECT_EQ(payloads, (std::vector<uint8_t>{0x51, 0x61, 0x42, 0x32}));
}

TEST_F(PictureStream, PictureOrderCountType1WithItsCycle) {
  SpsFields sps;
  sps.pic_order_cnt_type = 1;
  sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
  // Each reference picture adds 4. A non-reference picture takes the count of the reference frames
  // before it and subtracts 2, so frame_num 3 gives 8 - 2 = 6 as a non-reference picture and 12 as
  // a reference one.
  sps.offset_for_ref_frame = {4, 4};
  sps.offset_for_non_ref_pic = -2;
  sps.offset_for_top_to_bottom_field = 0;
  PpsFields pps;
  pps.pic_order_present_flag = 1;
  struct Pic {
    bool idr;
    uint32_t frame_num;
    int ref;
    int32_t delta0;
  };
  // Order counts 0, 4, 2, 8, 6, 12, 10 | 0 (IDR delta 6 ignored), 4, 2.
  const std::vector<Pic> pics = {{true, 0, 3, 0},  {false, 1, 2, 0}, {false, 2, 0, 0}, {false, 2, 2, 0},
                                 {false, 3, 0, 0}, {false, 3, 2, 0}, {false, 4, 0, 0}, {true, 0, 3, 6},
                                 {false, 1, 2, 0}, {false, 2, 0, 0}};
  std::vector<Slice> slices;
  uint32_t idr_pic_id = 0;
  for (const Pic& p : pics) {
    // Two slices for each picture, of which only the one at macroblock 0 is marked, so a unit
    // repeated before the second slice would fail.
    for (uint32_t mb : {0u, 99u}) {
      SliceFields s;
      s.idr = p.idr;
      s.nal_ref_idc = p.ref;
      s.frame_num = p.frame_num;
      s.idr_pic_id = idr_pic_id;
      s.delta_pic_order_cnt[0] = p.delta0;
      s.first_mb_in_slice = mb;
      slices.push_back({s, mb == 0});
    }
    // Gives the next IDR picture a different idr_pic_id, as H.264 requires of IDR pictures that
    // follow each other directly.
    if (p.idr) ++idr_pic_id;
  }
  const std::vector<uint8_t> payloads = RunAndCollect(sps, pps, slices);
  EXPECT_EQ(Plan.PocLog, (std::vector<int32_t>{0, 2, 1, 4, 3, 6, 5, 0, 2, 1}));
  // Display positions 0, 2, 1, 4, 3, 6, 5 | 7, 9, 8.
  EXPECT_EQ(payloads, (std::vector<uint8_t>{0x51, 0x61, 0x42, 0x51, 0x32, 0x61, 0x42, 0x32, 0x42, 0x51}));
}

TEST_F(PictureStream, SlicesBeforeTheFirstSetsAreCopiedWithoutTiming) {
  SpsFields sps;
  PpsFields pps;
  SliceFields idr;
  idr.idr = true;
  idr.nal_ref_idc = 3;
  std::vector<uint8_t> stream;
  // Neither parameter set has been seen at this point, and the slice after the SPS still lacks its
  // PPS. Only the third slice has both.
  AppendAnnexB(stream, SliceUnit(idr, sps, pps));
  AppendAnnexB(stream, SpsUnit(sps));
  AppendAnnexB(stream, SliceUnit(idr, sps, pps));
  AppendAnnexB(stream, PpsUnit(pps));
  SliceFields next = idr;
  // A new id keeps this slice from looking like one more slice of the same IDR picture.
  next.idr_pic_id = 1;
  AppendAnnexB(stream, SliceUnit(next, sps, pps));
  const RunResult r = RunConversion(stream);
  EXPECT_TRUE(Frontend.errors.empty());
  const auto units = SplitAnnexB(r.output);
  // The five input units plus one inserted unit, which must stand directly before the last slice.
  ASSERT_EQ(units.size(), 6u);
  EXPECT_EQ(units[0][0] & 0x1f, 5);
  EXPECT_EQ(units[1][0] & 0x1f, 7);
  EXPECT_EQ(units[2][0] & 0x1f, 5);
  EXPECT_EQ(units[3][0] & 0x1f, 8);
  EXPECT_EQ(units[4], (std::vector<uint8_t>{0x06, 0x01, 0x01, 0x51, 0x80}));
  EXPECT_EQ(units[5][0] & 0x1f, 5);
  // The two early slices are not counted, so the last one takes display position 0 and with it the
  // payload 0x51.
  EXPECT_EQ(Plan.PictureCount, 1);
}

}  // namespace
