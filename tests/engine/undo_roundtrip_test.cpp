// Undo is the inverse of flagging: a film stream flagged with a cadence and
// then undone gives back every unit it had, its SPS timing and HRD delays
// included; a stream its encoder flagged, undone and flagged again, gives
// back the encoder's units. Units are compared without their start codes,
// whose lengths the writer chooses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cadmere/cadmere.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"
#include "support/stream_annexb.h"

namespace {

namespace fs = std::filesystem;
using engine_test::Bytes;

// One conversion of input into dir/name; the output, or a failure.
Bytes Converted(const engine_test::TempDir& dir, const fs::path& input, const std::string& name,
                const cadmere::Options& options) {
  RecordingFrontend frontend;
  const engine_test::Run run = engine_test::ConvertWith(input, dir.File(name), options, frontend);
  EXPECT_TRUE(run.done()) << name << ": " << run.result.message;
  return run.output;
}

cadmere::Options Flag(const char* pulldown) {
  cadmere::Options o;
  o.pulldown = pulldown;
  return o;
}

cadmere::Options Undo() {
  cadmere::Options o;
  o.undo = true;
  return o;
}

TEST(UndoRoundTrip, FlaggedThenUndoneGivesBackEveryUnit) {
  const struct {
    const char* fixture;
    const char* pulldown;
  } cases[] = {
      {"main.264", "32"},           {"bpyramid.264", "32"},      {"bframes16.264", "32"},
      {"opengop.264", "32"},        {"idr5.264", "32"},          {"midgop_headers.264", "32"},
      {"concat.264", "32"},         {"aud.264", "32"},           {"slices4.264", "32"},
      {"vui_full.264", "32"},       {"hrd_vbr.264", "32"},       {"hrd_cbr.264", "32"},
      {"hrd_mixed_sei.264", "32"},  {"hrd_uneven_delays.264", "32"},
      {"sweep_mkv_hrd.264", "32"},  {"sweep_sps_id5_hrd.264", "32"},
      {"main.264", "triple"},       {"hrd_vbr.264", "triple"},   {"opengop.264", "triple"},
      {"main.264", "64"},           {"hrd_cbr.264", "64"},       {"idr5.264", "64"},
      {"fps2997.264", "double"},    {"fps25.264", "double"},
  };
  engine_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " --pulldown " + c.pulldown);
    const Bytes input = engine_test::ReadFile(engine_test::Fixture(c.fixture));
    ASSERT_FALSE(input.empty()) << "missing fixture";
    const Bytes flagged = Converted(dir, engine_test::Fixture(c.fixture), "flagged.264", Flag(c.pulldown));
    ASSERT_NE(stream::SplitUnits(flagged), stream::SplitUnits(input));
    const Bytes film = Converted(dir, dir.File("flagged.264"), "film.264", Undo());
    EXPECT_TRUE(stream::SplitUnits(film) == stream::SplitUnits(input));
  }
}

TEST(UndoRoundTrip, AnEncodersPulldownUndoneAndFlaggedAgainIsTheEncoders) {
  engine_test::TempDir dir;
  for (const char* fixture : {"hrd_vbr_pulldown.264", "hrd_cbr_pulldown.264"}) {
    SCOPED_TRACE(fixture);
    const Bytes input = engine_test::ReadFile(engine_test::Fixture(fixture));
    ASSERT_FALSE(input.empty()) << "missing fixture";
    const Bytes film = Converted(dir, engine_test::Fixture(fixture), "film.264", Undo());
    ASSERT_NE(stream::SplitUnits(film), stream::SplitUnits(input));
    const Bytes flagged = Converted(dir, dir.File("film.264"), "flagged.264", Flag("32"));
    EXPECT_TRUE(stream::SplitUnits(flagged) == stream::SplitUnits(input));
  }
}

}  // namespace
