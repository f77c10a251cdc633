/*
 * Feeds sequence parameter sets, built field by field as SpsFields, to ProcessSPS and checks how
 * their VUI timing is handled. Process runs one unit and returns the messages left in
 * Frontend.errors, while the outcome is read from the globals SpsTable and Run. In the first pass
 * the frame rate is tested and facts about the stream are recorded; with Run.WritingPass at 1 the
 * timing fields are overwritten in the unit's own bytes. The globals outlive a call, so a test
 * that needs a fresh start between sets must call ResetForTest itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/run_state.h"
#include "paramsets/sps.h"
#include "support/bit_writer.h"
#include "support/stream_run.h"
#include "support/test_frontend.h"

namespace {

class Vui : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

using Error = std::pair<std::string, std::string>;

// ProcessSPS over the unit; the refusal, if any (text, caption).
std::vector<Error> Process(const SpsFields& f, std::vector<uint8_t>* after = nullptr) {
  // Clearing here makes the returned list belong to this unit alone. The tables and Run are left
  // as they are, so a test can feed several sets in a row.
  Frontend.errors.clear();
  UnitBuffer u(SpsUnit(f));
  // A refusal can leave ProcessSPS by throwing RunStopped; swallowing it lets the caller look at
  // the messages and tables afterwards.
  try {
    ProcessSPS(u.nalu);
  } catch (const RunStopped&) {
  }
  // Taken after the call, so it shows edits made in place, and filled even when the run was
  // stopped.
  if (after) *after = u.Unit();
  return Frontend.errors;
}

// The frame rate is time_scale / (2 x num_units_in_tick), since a tick lasts one field: 48000 / (2
// x 1001) is 23.976.
SpsFields AtRate(uint32_t time_scale, uint32_t num_units_in_tick, uint32_t fixed = 1) {
  SpsFields f;
  f.vui.time_scale = time_scale;
  f.vui.num_units_in_tick = num_units_in_tick;
  f.vui.fixed_frame_rate_flag = fixed;
  return f;
}

const Error kRateRefusal{"Stream's starting frame rate must be fixed 23.976 fps.", "Warning"};

TEST_F(Vui, FrameRateWindow) {
  // Both ends of the window are accepted: 47950 / 2000 is 23.975 and 47954 / 2000 is 23.977, while
  // 47949 and 47955 fall just outside. If the doubled tick wrapped to 2002, the last row would
  // look like 23.976 and pass.
  struct Case {
    const char* what;
    uint32_t time_scale, num_units_in_tick, fixed;
    bool accepted;
  } cases[] = {
      {"23.976", 48000, 1001, 1, true},
      {"23.975 exactly", 47950, 1000, 1, true},
      {"23.977 exactly", 47954, 1000, 1, true},
      {"23.9745", 47949, 1000, 1, false},
      {"23.9775", 47955, 1000, 1, false},
      {"tick 0", 48000, 0, 1, false},
      {"tick 0, scale 0", 0, 0, 1, false},
      {"scale 0", 0, 1001, 1, false},
      {"11.988", 24000, 1001, 1, false},
      {"29.97", 60000, 1001, 1, false},
      {"25", 50, 1, 1, false},
      {"23.976 not fixed", 48000, 1001, 0, false},
      {"large values", 4294967295u, 89565000u, 1, true},  // 23.9768
      // 2 x tick must not wrap: 2 x (2^31 + 1001) wraps to 2002 in 32 bits.
      {"doubled tick beyond 32 bits", 48000, 2147484649u, 1, false},
  };
  for (const Case& c : cases) {
    // The rule is asked directly first and then through a whole set, which separates an arithmetic
    // failure from one in the SPS path.
    EXPECT_EQ(FrameRateAccepted(c.time_scale, c.num_units_in_tick, c.fixed), c.accepted) << c.what;
    // Without this, a set stored by an accepted row would still be in SpsTable[0] when a refused
    // row checks that nothing was stored.
    ResetForTest();
    const std::vector<Error> errors = Process(AtRate(c.time_scale, c.num_units_in_tick, c.fixed));
    if (c.accepted) {
      EXPECT_TRUE(errors.empty()) << c.what;
      EXPECT_EQ(SpsTable[0].valid, 1u) << c.what;
    } else {
      EXPECT_EQ(errors, std::vector<Error>{kRateRefusal}) << c.what;
      EXPECT_EQ(SpsTable[0].valid, 0u) << c.what << ": a refused set is never stored";
    }
  }
}

TEST_F(Vui, LaterSetAtAnotherRateIsRefused) {
  EXPECT_TRUE(Process(AtRate(48000, 1001)).empty());
  // This is 50 / (2 x 1) = 25 fps under another id, so one good set does not switch the rate test
  // off.
  SpsFields later = AtRate(50, 1);
  later.seq_parameter_set_id = 1;
  EXPECT_EQ(Process(later), std::vector<Error>{kRateRefusal});
  EXPECT_EQ(SpsTable[1].valid, 0u);
}

TEST_F(Vui, MissingVuiOrTimingEndsTheRunInBothPasses) {
  for (int pass : {0, 1}) {
    ResetForTest();
    ::Run.WritingPass = pass;
    SpsFields no_vui;
    no_vui.vui_parameters_present_flag = 0;
    EXPECT_EQ(Process(no_vui), (std::vector<Error>{{"Stream must contain VUI parameters.", "Error"}})) << pass;
    // No reset is needed before this second set, because Process clears the messages and neither
    // set is stored.
    SpsFields no_timing;
    no_timing.vui.timing_info_present_flag = 0;
    EXPECT_EQ(Process(no_timing), (std::vector<Error>{{"Stream must contain VUI timing info.", "Error"}})) << pass;
    EXPECT_EQ(SpsTable[0].valid, 0u);
  }
}

TEST_F(Vui, PassTwoRewritesTheFourFieldsInPlace) {
  // Field values that move the timing fields through every bit alignment.
  std::vector<SpsFields> sets;
  // As ue(v) codes, 0, 1, 3 and 7 take 1, 3, 5 and 7 bits, and overscan info adds one bit, which
  // gives eight different offsets modulo 8. An aspect_ratio_idc of 1 adds a whole byte, so it
  // moves the fields but keeps their alignment.
  for (uint32_t top : {0u, 1u, 3u, 7u})
    for (uint32_t overscan : {0u, 1u})
      for (uint32_t ar : {0u, 1u}) {
        SpsFields f;
        f.vui.chroma_sample_loc_type_top_field = top;
        f.vui.overscan_info_present_flag = overscan;
        f.vui.aspect_ratio_info_present_flag = ar;
        f.vui.aspect_ratio_idc = 1;
        sets.push_back(f);
      }
  // HRD parameters lie between the timing fields and pic_struct_present_flag, so the flag must be
  // found behind two HRD structures, the first with four CPB entries.
  SpsFields hrd;
  hrd.vui.nal_hrd_parameters_present_flag = 1;
  hrd.vui.nal_hrd.cpb_cnt_minus1 = 3;
  hrd.vui.vcl_hrd_parameters_present_flag = 1;
  hrd.vui.low_delay_hrd_flag = 1;
  sets.push_back(hrd);
  SpsFields odd = AtRate(95904, 2000);  // 23.976 from other values
  odd.vui.bitstream_restriction_flag = 0;
  sets.push_back(odd);
  SpsFields already = AtRate(47950, 1000);
  already.vui.pic_struct_present_flag = 1;
  sets.push_back(already);

  std::vector<bool> alignments(8, false);
  for (const SpsFields& f : sets) {
    ResetForTest();
    ::Run.WritingPass = 1;
    ::Run.StreamPicStructFlag = 7;
    SpsLayout layout;
    SpsRbsp(f, &layout);
    alignments[size_t(layout.num_units_in_tick % 8)] = true;
    // The expected unit is built anew from the same fields with the four values replaced; all four
    // have fixed widths, so the length cannot change.
    SpsFields rewritten = f;
    rewritten.vui.num_units_in_tick = 1001;
    rewritten.vui.time_scale = 60000;
    rewritten.vui.fixed_frame_rate_flag = 1;
    rewritten.vui.pic_struct_present_flag = 1;
    std::vector<uint8_t> after;
    EXPECT_TRUE(Process(f, &after).empty());
    // Same length, the four fields changed and no other bit.
    EXPECT_EQ(after, SpsUnit(rewritten)) << layout.num_units_in_tick;
    const SeqParset& s = SpsTable[0];
    EXPECT_EQ(s.vui.num_units_in_tick, 1001u);
    EXPECT_EQ(s.vui.time_scale, 60000u);
    EXPECT_EQ(s.vui.fixed_frame_rate_flag, 1u);
    EXPECT_EQ(s.vui.pic_struct_present_flag, 1u);
    // This field comes after the last rewritten flag, so a right value shows that reading went on
    // at the right bit. Without the restriction info it is stored as 0.
    EXPECT_EQ(s.vui.max_dec_frame_buffering, f.vui.bitstream_restriction_flag ? 4u : 0u);
    // Pass 2 learns nothing about the stream.
    EXPECT_EQ(::Run.HrdPresent, 0);
    EXPECT_EQ(::Run.StreamPicStructFlag, 7);
  }
  // Guards the case list itself: a changed field layout could otherwise leave an alignment
  // untested unnoticed.
  for (int a = 0; a < 8; ++a) EXPECT_TRUE(alignments[size_t(a)]) << "alignment " << a << " not covered";
}

TEST_F(Vui, PassTwoDoesNotTestTheRate) {
  ::Run.WritingPass = 1;
  // The first pass refuses this rate, 25 fps and not fixed; here it is simply overwritten.
  EXPECT_TRUE(Process(AtRate(50, 1, 0)).empty());
  EXPECT_EQ(SpsTable[0].vui.time_scale, 60000u);
}

TEST_F(Vui, SetsOfIgnoredProfilesAreNotRewritten) {
  ::Run.WritingPass = 1;
  SpsFields f;
  f.profile_idc = 118;
  std::vector<uint8_t> after;
  EXPECT_TRUE(Process(f, &after).empty());
  EXPECT_EQ(after, SpsUnit(f));
  f.profile_idc = 100;
  // An id of 40 is above 31, the highest H.264 allows, so this set is passed over for its id
  // although its profile is accepted.
  f.seq_parameter_set_id = 40;
  EXPECT_TRUE(Process(f, &after).empty());
  EXPECT_EQ(after, SpsUnit(f));
}

TEST_F(Vui, PassOneRecordsHrdAndPicStructFlag) {
  SpsFields with = AtRate(48000, 1001);
  with.vui.pic_struct_present_flag = 1;
  // VCL HRD parameters alone are enough to set HrdPresent.
  with.vui.vcl_hrd_parameters_present_flag = 1;
  Process(with);
  EXPECT_EQ(::Run.StreamPicStructFlag, 1);
  EXPECT_EQ(::Run.HrdPresent, 1);
  SpsFields without = AtRate(48000, 1001);
  without.seq_parameter_set_id = 1;
  Process(without);
  // The last set decides the flag; HRD once seen stays seen.
  EXPECT_EQ(::Run.StreamPicStructFlag, 0);
  EXPECT_EQ(::Run.HrdPresent, 1);
}

// 1001 written on a byte boundary after a non-zero byte needs an
// emulation_prevention_three_byte that the input (num_units_in_tick 2000)
// did not carry: the output has 00 00 03 03 E9.
TEST_F(Vui, RewrittenTickGoesOutEscaped) {
  // 95904 / (2 x 2000) is 23.976, so the first pass accepts the set. The two chroma codes put
  // num_units_in_tick on a byte boundary, which the assertion below confirms.
  SpsFields sps = AtRate(95904, 2000);
  sps.vui.chroma_sample_loc_type_top_field = 1;
  sps.vui.chroma_sample_loc_type_bottom_field = 1;
  SpsLayout layout;
  const std::vector<uint8_t> rbsp = SpsRbsp(sps, &layout);
  ASSERT_EQ(layout.num_units_in_tick % 8, 0);
  const size_t at = size_t(layout.num_units_in_tick / 8) + 1;  // in the unit, after the header
  const std::vector<uint8_t> unit = NalUnit(3, 7, rbsp);
  // A zero byte here would make three zeros in a row, and the input would then need an escape of
  // its own.
  ASSERT_NE(unit[at - 1], 0);
  ASSERT_EQ(std::vector<uint8_t>(unit.begin() + long(at), unit.begin() + long(at) + 4),
            (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xD0}));
  ASSERT_EQ(Escape(unit), unit);

  PpsFields pps;
  SliceFields idr;
  idr.idr = true;
  idr.nal_ref_idc = 3;
  std::vector<uint8_t> stream;
  AppendAnnexB(stream, unit);
  AppendAnnexB(stream, PpsUnit(pps));
  AppendAnnexB(stream, SliceUnit(idr, sps, pps));
  const RunResult r = RunConversion(stream);
  EXPECT_TRUE(Frontend.errors.empty());
  ASSERT_TRUE(r.output_exists);
  const auto units = SplitAnnexB(r.output);
  ASSERT_EQ(units.size(), 4u);
  const std::vector<uint8_t>& out = units[0];
  ASSERT_GE(out.size(), at + 5);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(at), out.begin() + long(at) + 5),
            (std::vector<uint8_t>{0x00, 0x00, 0x03, 0x03, 0xE9}));
  // 1001 is 00 00 03 E9 and needs one escape byte, while 60000 is 00 00 EA 60 and needs none, so
  // the unit grows by exactly one.
  EXPECT_EQ(out.size(), unit.size() + 1);
  SpsFields rewritten = sps;
  rewritten.vui.num_units_in_tick = 1001;
  rewritten.vui.time_scale = 60000;
  rewritten.vui.pic_struct_present_flag = 1;
  EXPECT_EQ(Unescape(out), SpsUnit(rewritten));
  EXPECT_EQ(out, Escape(SpsUnit(rewritten)));
}

}  // namespace
