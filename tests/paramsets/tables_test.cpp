/*
 * Stores small hand-built parameter sets in a ParamSetTables, activates them through a PPS id or
 * for an SEI message, and checks which SPS is active and which warnings come out. Sps and Pps
 * build a linked pair: the PPS carries the id of its SPS, so activation goes from PPS id to PPS to
 * SPS. Stored sets and the activation live in the tables, so each case starts with new ones.
 */
#include "paramsets/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace {

using layers::RecordingDiagnostics;

// Two calls with one id give equal sets, so a resent set differs from the stored one only in what
// its case changes. The size is 10 by 8 macroblocks, and VUI timing is filled in so that a case
// can alter it or drop the whole VUI.
SeqParameterSet Sps(uint32_t id) {
  SeqParameterSet s;
  s.profile_idc = 100;
  s.level_idc = 30;
  s.seq_parameter_set_id = id;
  s.pic_width_in_mbs_minus1 = 9;
  s.pic_height_in_map_units_minus1 = 7;
  s.frame_mbs_only_flag = 1;
  s.vui_parameters_present_flag = 1;
  s.vui.timing_info_present_flag = 1;
  s.vui.num_units_in_tick = 1001;
  s.vui.time_scale = 48000;
  return s;
}

PicParameterSet Pps(uint32_t id, uint32_t sps_id) {
  PicParameterSet p;
  p.pic_parameter_set_id = id;
  p.seq_parameter_set_id = sps_id;
  return p;
}

// A set resent under the active id: one with other timing stays active
// (with the new values), one of another size is a new activation.
TEST(ParamSetTables, ResentSetUnderTheActiveId) {
  struct Case {
    const char* what;
    void (*change)(SeqParameterSet&);
    bool stays_active;
  } cases[] = {
      {"the same set", [](SeqParameterSet&) {}, true},
      {"other VUI timing", [](SeqParameterSet& s) { s.vui.time_scale = 60000, s.vui.pic_struct_present_flag = 1; },
       true},
      {"pic_width_in_mbs_minus1", [](SeqParameterSet& s) { s.pic_width_in_mbs_minus1 = 10; }, false},
      {"log2_max_frame_num_minus4", [](SeqParameterSet& s) { s.log2_max_frame_num_minus4 = 2; }, false},
      {"vui_parameters_present_flag", [](SeqParameterSet& s) { s.vui_parameters_present_flag = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDiagnostics diag;
    ParamSetTables t;
    t.StoreSps(Sps(4));
    t.StorePps(Pps(0, 4));
    ASSERT_TRUE(t.Activate(0, diag));
    // Compares pointers: the active SPS is the table's own entry.
    ASSERT_EQ(t.ActiveSps(), t.Sps(4));
    SeqParameterSet again = Sps(4);
    c.change(again);
    t.StoreSps(again);
    // No Activate follows the second StoreSps, so a pointer that is still set means that storing
    // alone kept the activation.
    EXPECT_EQ(t.ActiveSps() != nullptr, c.stays_active);
    // The table holds the new set either way.
    EXPECT_EQ(t.Sps(4)->vui.time_scale, again.vui.time_scale);
    EXPECT_EQ(t.Sps(4)->pic_width_in_mbs_minus1, again.pic_width_in_mbs_minus1);
    // Where the activation ended, ActiveSps is null and must not be read through.
    if (c.stays_active) {
      EXPECT_EQ(t.ActiveSps()->vui.pic_struct_present_flag, again.vui.pic_struct_present_flag);
    }
    EXPECT_TRUE(diag.warnings.empty());
  }
}

TEST(ParamSetTables, SetUnderAnotherIdNeverEndsTheActivation) {
  RecordingDiagnostics diag;
  ParamSetTables t;
  t.StoreSps(Sps(4));
  t.StorePps(Pps(0, 4));
  ASSERT_TRUE(t.Activate(0, diag));
  SeqParameterSet other = Sps(5);
  // A change of width ends the activation when it comes under the active id, as the test above
  // shows; here only the id differs.
  other.pic_width_in_mbs_minus1 = 200;
  other.profile_idc = 66;
  t.StoreSps(other);
  EXPECT_EQ(t.ActiveSps(), t.Sps(4));
  EXPECT_EQ(t.Sps(5)->pic_width_in_mbs_minus1, 200u);
}

// A set never stored is warned of but still activated with default values; only a PPS id above 255
// is refused. With the PPS missing there are two warnings, since its default names SPS 0 while the
// case stored SPS 7.
TEST(ParamSetTables, ActivationWarnsOfSetsNeverStored) {
  struct Case {
    const char* what;
    bool store_sps, store_pps;
    uint32_t pps_id;
    bool activated;
    std::vector<std::string> warnings;
  } cases[] = {
      {"both stored", true, true, 3, true, {}},
      {"PPS never stored", true, false, 3, true,
       {"Trying to use an invalid (uninitialized) Picture Parameter Set with ID 3, expect the unexpected...\n",
        // The default set names SPS 0.
        "PicParset 3 references an invalid (uninitialized) Sequence Parameter Set with ID 0, expect the "
        "unexpected...\n"}},
      {"SPS never stored", false, true, 3, true,
       {"PicParset 3 references an invalid (uninitialized) Sequence Parameter Set with ID 7, expect the "
        "unexpected...\n"}},
      {"id outside the table", true, true, 256, false,
       {"Slice names Picture Parameter Set ID 256, outside 0 to 255; slice not analysed\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDiagnostics diag;
    ParamSetTables t;
    if (c.store_sps) t.StoreSps(Sps(7));
    if (c.store_pps) t.StorePps(Pps(3, 7));
    EXPECT_EQ(t.Activate(c.pps_id, diag), c.activated);
    EXPECT_EQ(diag.warnings, c.warnings);
    if (c.activated) {
      EXPECT_NE(t.ActivePps(), nullptr);
    }
  }
}

// A message before any slice of a pass reads under the SPS that PPS 0
// names, else the latest stored.
TEST(ParamSetTables, ActivationForAMessageBeforeAnySlice) {
  // Shared by the three tables below, so the check at the end also covers the attempt on empty
  // tables, which fails without a warning.
  RecordingDiagnostics diag;
  ParamSetTables none;
  EXPECT_FALSE(none.ActivateForSeiMessage(diag));
  EXPECT_EQ(none.ActiveSps(), nullptr);

  ParamSetTables latest;
  latest.StoreSps(Sps(5));
  latest.StoreSps(Sps(9));
  EXPECT_TRUE(latest.ActivateForSeiMessage(diag));
  EXPECT_EQ(latest.ActiveSps(), latest.Sps(9));

  // SPS 9 is stored last, yet SPS 2 is chosen because PPS 0 names it.
  ParamSetTables named;
  named.StoreSps(Sps(2));
  named.StoreSps(Sps(9));
  named.StorePps(Pps(0, 2));
  EXPECT_TRUE(named.ActivateForSeiMessage(diag));
  EXPECT_EQ(named.ActiveSps(), named.Sps(2));
  EXPECT_TRUE(diag.warnings.empty());
}

}  // namespace
