// Conversions one after another in one process, with one Frontend, as the
// command line converts its FILE arguments: whatever the first file was
// (HRD or not, refused in pass 1 or pass 2, warned about), the second
// converts exactly as it does alone. "Alone" is held to the golden list,
// which separate processes wrote, so that state left over from the
// reference runs themselves cannot hide.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "golden/golden_list.h"
#include "support/engine_outcome.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"

namespace {

using cadmere::WarningAnswer;
using engine_test::ConvertWith;
using engine_test::Fixture;
using engine_test::Outcome;

const char* const kFixtures[] = {
    "sweep_mkv_hrd.264",      // picture timing ahead of the SPS
    "sweep_sps_id5_hrd.264",  // SPS and PPS ids other than 0
    "hrd_vbr_pulldown.264",   // pic_struct present, 29.97 fps: refused in pass 1
    "hrd_interlaced.264",     // pic_struct in its own messages: refused in pass 2
    "hrd_cbr.264",            // recomputed HRD delays, filler data
    "hrd_uneven_delays.264",  // a warning, its delays kept
    "high.264",               // synthesized picture timing
    "bpyramid.264",           // reordered pictures
    "field_tb.264",           // field pictures
    "no_vui.264",             // refused at its first SPS
};

void ExpectSame(const Outcome& got, const Outcome& alone, bool compare_warnings) {
  EXPECT_EQ(got.status, alone.status);
  EXPECT_EQ(got.message, alone.message);
  EXPECT_EQ(got.caption, alone.caption);
  EXPECT_EQ(got.statuses, alone.statuses);
  EXPECT_EQ(got.progress, alone.progress);
  if (compare_warnings) {
    EXPECT_EQ(got.warnings, alone.warnings);
  }
  EXPECT_TRUE(got.output == alone.output) << "output of " << got.output.size() << " bytes, alone "
                                          << alone.output.size();
}

TEST(ConversionSequence, EachFileConvertsAsItDoesAloneWhateverCameBefore) {
  engine_test::TempDir dir;
  // Answered No, a warning shown for the first file stays silenced for the
  // second: that run is compared without its warnings.
  for (WarningAnswer answer : {WarningAnswer::Yes, WarningAnswer::No}) {
    const bool compare_warnings = answer == WarningAnswer::Yes;
    std::map<std::string, Outcome> alone;
    for (const char* b : kFixtures) {
      RecordingFrontend fresh(answer);
      alone[b] = ConvertWith(Fixture(b), dir.File("alone.264"), fresh);
      if (alone[b].status == cadmere::Status::Done) {
        EXPECT_EQ(golden::Md5Hex(alone[b].output), golden::ListedDigest(std::string("tests/fixtures/") + b)) << b;
      }
    }
    // The table covers what it claims.
    ASSERT_EQ(alone["high.264"].status, cadmere::Status::Done);
    ASSERT_EQ(alone["hrd_interlaced.264"].status, cadmere::Status::Refused);
    ASSERT_FALSE(alone["hrd_uneven_delays.264"].warnings.empty());

    for (const char* a : kFixtures)
      for (const char* b : kFixtures) {
        SCOPED_TRACE(std::string(a) + " then " + b + (compare_warnings ? ", answering Yes" : ", answering No"));
        RecordingFrontend frontend(answer);
        ConvertWith(Fixture(a), dir.File("first.264"), frontend);
        ExpectSame(ConvertWith(Fixture(b), dir.File("second.264"), frontend), alone[b], compare_warnings);
      }
  }
}

}  // namespace
