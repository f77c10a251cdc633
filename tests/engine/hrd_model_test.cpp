// The Annex C buffer model on small tables whose times can be worked out by
// hand, the access units gathered from a run of NAL units, and the verdict
// and delivery rules over reports.
#include <gtest/gtest.h>

#include "engine/check_verdict.h"
#include "engine/delivery_rules.h"
#include "engine/hrd_model.h"

using namespace cadmere::detail;

namespace {

// Access units of the given bits, removal delays counted from the first
// (which carries the one buffering period, 0.5 s of initial delay), each
// output two ticks after its removal.
std::vector<HrdAccessUnit> Units(const std::vector<uint64_t>& bits, const std::vector<uint32_t>& delays) {
  std::vector<HrdAccessUnit> units(bits.size());
  for (size_t n = 0; n < bits.size(); ++n) {
    units[n].nal_bits = bits[n];
    units[n].has_timing = true;
    // Delays are read by the index of bits, so both lists need the same length.
    units[n].cpb_removal_delay = delays[n];
    units[n].dpb_output_delay = 2;
    // The picture number is the decode index, which ties the unit to the display order handed to
    // RunHrdModel.
    units[n].picture = int32_t(n);
  }
  // The first unit is written without a size check, so bits must hold at least one entry.
  units[0].buffering_period = true;
  // Initial delays count a 90 kHz clock: 45000 / 90000 = 0.5 s.
  units[0].initial_cpb_removal_delay[0] = 45000;
  return units;
}

// 1000 bits a second into 1000 bits of buffer, a tick of 0.1 s.
HrdSchedule Schedule(bool cbr) {
  HrdSchedule s;
  s.bit_rate = 1000;
  s.cpb_size = 1000;
  s.cbr = cbr;
  s.tick = 0.1;
  return s;
}

const std::vector<int32_t> kInOrder = {0, 1, 2};

TEST(HrdModel, TimesOfAConstantRate) {
  // At 1000 bits a second the 400 bits arrive from 0 to 0.4 s and each 100 bits take 0.1 s more,
  // with no gap at a constant rate. Removal is the initial 0.5 s plus the delay in ticks: 0.5,
  // 0.6, 0.7.
  const HrdModel m = RunHrdModel(Units({400, 100, 100}, {0, 1, 2}), Schedule(true), kInOrder);
  EXPECT_EQ(m.verdict, "ok");
  const std::vector<double> initial = {0, 0.4, 0.5}, final = {0.4, 0.5, 0.6}, removal = {0.5, 0.6, 0.7};
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_NEAR(m.initial_arrival[n], initial[n], 1e-9) << n;
    EXPECT_NEAR(m.final_arrival[n], final[n], 1e-9) << n;
    EXPECT_NEAR(m.removal[n], removal[n], 1e-9) << n;
    EXPECT_NEAR(m.output[n], removal[n] + 0.2, 1e-9) << n;
  }
}

TEST(HrdModel, VariableRateWaitsForTheInitialDelay) {
  // Picture 1 is removed at 0.6 s: its bits may not arrive before 0.1 s.
  const HrdModel vbr = RunHrdModel(Units({50, 100, 100}, {0, 1, 2}), Schedule(false), kInOrder);
  EXPECT_NEAR(vbr.initial_arrival[1], 0.1, 1e-9);
  const HrdModel cbr = RunHrdModel(Units({50, 100, 100}, {0, 1, 2}), Schedule(true), kInOrder);
  // Picture 0 has only 50 bits, so at a constant rate the next one starts as soon as they are in,
  // at 0.05 s. The variable rate above idles until 0.6 - 0.5 = 0.1 s.
  EXPECT_NEAR(cbr.initial_arrival[1], 0.05, 1e-9);
  EXPECT_EQ(vbr.verdict, "ok");
}

// One broken rule per row. 600 bits need 0.6 s but are due out at 0.5 s; 400 bits cannot wait in a
// buffer of 300 until 0.5 s; and delays of 2 and 2 put two removals at 0.7 s, so equal times count
// as out of order too.
TEST(HrdModel, Faults) {
  struct Case {
    std::vector<uint64_t> bits;
    std::vector<uint32_t> delays;
    double cpb_size;
    std::string verdict;
  } cases[] = {
      {{600, 100, 100}, {0, 1, 2}, 1000, "underflow at picture 0 (decode order): removed at 0.500000 s, complete at "
                                         "0.600000 s"},
      {{400, 100, 100}, {0, 1, 2}, 300, "overflow at picture 0"},
      {{400, 100, 100}, {0, 2, 2}, 1000, "removal times out of order at picture 2"},
  };
  for (const Case& c : cases) {
    HrdSchedule s = Schedule(true);
    s.cpb_size = c.cpb_size;
    EXPECT_EQ(RunHrdModel(Units(c.bits, c.delays), s, kInOrder).verdict, c.verdict);
  }
}

TEST(HrdModel, DelaysWrapAtTheirLength) {
  // Two-bit delays count 0, 1, 2, 3, 0, 1 for six ticks in a row.
  std::vector<HrdAccessUnit> units = Units({10, 10, 10, 10, 10, 10}, {0, 1, 2, 3, 0, 1});
  // Two bits make the delays wrap modulo 4, so the model has to add 4 to the last two, which are
  // coded as 0 and 1.
  for (HrdAccessUnit& u : units) u.cpb_removal_delay_length = 2;
  const HrdModel m = RunHrdModel(units, Schedule(true), {0, 1, 2, 3, 4, 5});
  EXPECT_EQ(m.verdict, "ok");
  // The last picture's coded delay of 1 stands for 5 ticks: removal at 1.0 s, not 0.6 s.
  EXPECT_NEAR(m.removal[5], 0.5 + 5 * 0.1, 1e-9);
}

TEST(HrdModel, OutputFollowsDisplayOrder) {
  // Decode order 0, 1, 2 shown as 0, 2, 1: picture 2 must be output
  // before picture 1, and with one output delay for all it is not.
  const HrdModel m = RunHrdModel(Units({10, 10, 10}, {0, 1, 2}), Schedule(true), {0, 2, 1});
  // Removals at 0.5, 0.6 and 0.7 s plus two ticks give outputs at 0.7, 0.8 and 0.9 s, so picture 2
  // comes 0.1 s after the picture it should precede.
  EXPECT_EQ(m.verdict, "output times out of order at picture 2");
}

TEST(HrdModel, LowDelayTakesALatePictureAtALaterTick) {
  HrdSchedule s = Schedule(true);
  s.low_delay = true;
  // Picture 1 is complete at 0.75 s, after its nominal 0.6 s: it is
  // removed at the first tick after that, 0.8 s, and is no underflow.
  const HrdModel m = RunHrdModel(Units({100, 650, 100}, {0, 1, 4}), s, kInOrder);
  // The 100 and 650 bits are in at 0.75 s, and the ticks after 0.6 s fall at 0.7 and 0.8 s.
  // Picture 2's delay of 4 puts its removal at 0.9 s, after its own last bit at 0.85 s, so only
  // picture 1 is late.
  EXPECT_NEAR(m.removal[1], 0.8, 1e-9);
  EXPECT_EQ(m.verdict, "ok");
  // The same units without low delay keep the nominal 0.6 s, and the late picture becomes an
  // underflow.
  s.low_delay = false;
  EXPECT_EQ(RunHrdModel(Units({100, 650, 100}, {0, 1, 4}), s, kInOrder).verdict,
            "underflow at picture 1 (decode order): removed at 0.600000 s, complete at 0.750000 s");
}

TEST(HrdModel, WhatItCannotModel) {
  std::vector<HrdAccessUnit> units = Units({10, 10}, {0, 1});
  units[1].has_timing = false;
  EXPECT_EQ(RunHrdModel(units, Schedule(true), {0, 1}).verdict, "no picture timing at picture 1");
  // Built afresh so that the timing removed above is back and only the buffering period is absent.
  units = Units({10, 10}, {0, 1});
  units[0].buffering_period = false;
  EXPECT_EQ(RunHrdModel(units, Schedule(true), {0, 1}).verdict, "no buffering period at picture 0");
}

// Unit takes the NAL unit type and two byte counts: the first goes into nal_bits, the second into
// vcl_bits for slices and filler only. Units and SEI values that come before StartPicture are held
// for the picture it opens.
TEST(AccessUnitGatherer, UnitsAheadOfAPictureOpenIt) {
  AccessUnitGatherer g;
  g.Unit(7, 14, 10);  // SPS, PPS and SEI ahead of the first slice
  g.Unit(8, 8, 4);
  const uint32_t delay[2] = {90000, 0}, offset[2] = {0, 0};
  g.BufferingPeriod(delay, offset);
  g.Timing(0, 4, 24, false);
  g.Unit(6, 12, 8);
  g.StartPicture(0);
  g.Unit(5, 104, 100);
  g.Unit(5, 53, 50);  // its second slice
  g.Unit(12, 23, 20);  // filler closes it
  // This timing comes before the delimiter, yet it must go to picture 1 and leave picture 0's
  // delays alone.
  g.Timing(2, 6, 24, false);
  g.Unit(9, 6, 2);  // a delimiter opens the next
  g.StartPicture(1);
  g.Unit(1, 43, 40);
  g.Unit(11, 4, 1);  // end of stream
  ASSERT_EQ(g.units().size(), 2u);
  const HrdAccessUnit& a = g.units()[0];
  const HrdAccessUnit& b = g.units()[1];
  EXPECT_EQ(a.nal_bits, 8u * (14 + 8 + 12 + 104 + 53 + 23));
  // Filler counts with the slices here, while the SPS, PPS and SEI add to nal_bits alone.
  EXPECT_EQ(a.vcl_bits, 8u * (100 + 50 + 20));
  EXPECT_EQ(a.slices, 2);
  EXPECT_TRUE(a.buffering_period && a.has_timing);
  EXPECT_EQ(a.initial_cpb_removal_delay[0], 90000u);
  // The end of stream unit follows the last slice and has no later picture to open, so its 4 bytes
  // belong to picture 1.
  EXPECT_EQ(b.nal_bits, 8u * (6 + 43 + 4));
  EXPECT_EQ(b.vcl_bits, 8u * 40);
  // A buffering period applies to one picture and must not carry over to the next.
  EXPECT_FALSE(b.buffering_period);
  EXPECT_EQ(b.cpb_removal_delay, 2u);
  EXPECT_EQ(b.dpb_output_delay, 6u);
}

cadmere::StreamReport Flagged(const std::string& cadence, const std::string& fps) {
  cadmere::StreamReport r;
  r.kind = "h264";
  r.have_sps = true;
  r.pictures = 48;
  r.timing_info_present = true;
  r.fixed_frame_rate_flag = 1;
  // Only "none" means that no pic_struct is sent; "frames (pic_struct 0)" still counts as present.
  r.pic_struct_present = cadence != "none";
  r.cadence = cadence;
  r.fps = fps;
  return r;
}

TEST(JudgeReport, TheRatesEachCadenceIsShownAt) {
  struct Case {
    // An empty expect stands for no --expect. That decides the two rows of 64 at 23.976 fps: a
    // fault when 64 is expected, ok otherwise. Flags that follow no cadence fail even without it.
    std::string cadence, fps, expect, verdict;
  } cases[] = {
      {"22", "25/1", "22", "ok"},
      {"22", "30000/1001", "22", "ok"},
      {"22", "24000/1001", "22", "shown at 23.976 fps, not 25 or 29.97 fps"},
      {"double", "50/1", "double", "ok"},
      {"triple", "72000/1001", "triple", "ok"},
      {"euro", "25/1", "euro", "ok"},
      {"none", "24/1", "film", "ok"},
      {"frames (pic_struct 0)", "24000/1001", "film", "ok"},
      {"none", "25/1", "film", "shown at 25 fps, not 23.976 or 24 fps"},
      {"64", "24000/1001", "64", "shown at 23.976 fps, not 59.94 fps"},
      {"64", "24000/1001", "", "ok"},
      {"other", "30000/1001", "", "the flags follow no pulldown cadence"},
      {"32", "30000/1001", "bogus", "--expect bogus: there is no such cadence"},
  };
  for (const Case& c : cases) {
    cadmere::StreamReport r = Flagged(c.cadence, c.fps);
    JudgeReport(r, c.expect);
    EXPECT_EQ(r.verdict, c.verdict) << c.cadence << " " << c.fps << " --expect " << c.expect;
  }
}

TEST(JudgeReport, Summary) {
  cadmere::StreamReport r = Flagged("32", "30000/1001");
  r.cadence_breaks = {5, 9};
  r.cadence_break_seconds = {0.2, 0.4};
  JudgeReport(r, "");
  EXPECT_EQ(r.summary, "Flagged for 3:2 pulldown, 29.97 fps, 2 breaks");
  EXPECT_EQ(r.reasons.size(), 2u);
  // With two breaks the verdict quotes the earlier one, at picture 5 and 0.2 s.
  EXPECT_EQ(r.verdict, "the cadence breaks at picture 5 (display order) at 0:00:00.200");
  // Fractions are reduced, here by 2, and a whole rate keeps its denominator of 1.
  EXPECT_EQ(FractionText(60000, 2002), "30000/1001");
  EXPECT_EQ(FractionText(50, 2), "25/1");
}

// A report that passes the Blu-ray rules when size, rate and scan form a permitted format; the
// test then spoils single fields of it.
cadmere::StreamReport Bluray(uint32_t width, uint32_t height, const std::string& fps, bool interlaced) {
  cadmere::StreamReport r = Flagged("none", fps);
  r.width = width;
  r.height = height;
  r.level_idc = 41;
  r.level = "4.1";
  r.frame_mbs_only_flag = !interlaced;
  r.vui_pic_struct_present_flag = true;
  r.nal_hrd = true;
  r.nal_cpb_count = 1;
  r.hrd_check = "ok";
  r.longest_gop_pictures = 12;
  r.duration = 2;
  // Two seconds of pictures, rounded to the nearest: 2 * 24000/1001 = 47.95 gives 48.
  r.pictures = int64_t(2 * FractionValue(fps) + 0.5);
  // Four is the most allowed at level 4.1, so the baseline sits right on the limit.
  r.max_slices_per_picture = 4;
  return r;
}

TEST(DeliveryFaults, Bluray) {
  struct Case {
    cadmere::StreamReport report;
    std::vector<std::string> faults;
  };
  cadmere::StreamReport gop = Bluray(1920, 1080, "25/1", true);
  // One picture over the limit of 25 that applies at 25 fps.
  gop.longest_gop_pictures = 26;
  cadmere::StreamReport slices = Bluray(1280, 720, "60000/1001", false);
  slices.max_slices_per_picture = 5;
  cadmere::StreamReport no_pic_struct = Bluray(720, 576, "25/1", true);
  no_pic_struct.vui_pic_struct_present_flag = false;
  // A second fault in the same report shows that checking goes on after the first, and in which
  // order the faults are listed.
  no_pic_struct.nal_cpb_count = 2;
  cadmere::StreamReport buffer = Bluray(1440, 1080, "24000/1001", false);
  buffer.hrd_check = "overflow at picture 3";
  const Case cases[] = {
      {Bluray(1440, 1080, "25/1", true), {}},
      {Bluray(1920, 1080, "24/1", false), {}},
      {Bluray(720, 576, "25/1", false),
       {"720x576 at 25 needs interlaced coding (frame_mbs_only_flag 0): encode with x264 --fake-interlaced"}},
      {Bluray(720, 480, "25/1", true), {"720x480 at 25 is not a Blu-ray format: 720x480 takes 29.97 interlaced"}},
      {gop, {"a GOP of 26 pictures is longer than Blu-ray's 25 for 25: encode with x264 --keyint 25"}},
      {slices, {"5 slices in a picture at level 4.1 are more than Blu-ray's 4: encode with x264 --slices 4"}},
      {no_pic_struct,
       {"the NAL HRD has 2 CPBs: Blu-ray takes one",
        "pic_struct_present_flag 0 with frame_mbs_only_flag 0: Blu-ray needs pic_struct in interlaced coding; encode "
        "with x264 --pic-struct"}},
      {buffer, {"the HRD buffer model fails: overflow at picture 3"}},
  };
  // Whole lists are compared, so wording, order and number of faults must all match; an empty list
  // is a pass.
  for (const Case& c : cases)
    EXPECT_EQ(DeliveryFaults(c.report, "bluray"), c.faults) << c.report.width << "x" << c.report.height;
  // This report passes as bluray in the table above, so the one fault comes from the unknown
  // target name.
  EXPECT_EQ(DeliveryFaults(Bluray(1920, 1080, "24/1", false), "dvd"),
            std::vector<std::string>{"--target dvd: there is no such rule set"});
}

}  // namespace
