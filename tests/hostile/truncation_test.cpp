// Every truncation point of a small real stream (the first units of an x264
// fixture): each cut file converts like the whole one up to the unit the
// cut falls into. A cut inside the sequence parameter set may instead end
// with one of the refusals a set without its timing gets; a cut before the
// first picture leaves no video, which is refused as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/recording_frontend.h"
#include "support/stream_annexb.h"

namespace {

using engine_test::Bytes;

const std::string kNoVideo = "No H.264 video found in the file";

// The output without its last unit, and without the synthesized
// picture-timing unit right before that: what the cut can have changed.
Bytes WithoutLastUnit(const Bytes& out) {
  std::vector<Bytes> units = stream::SplitUnits(out);
  if (units.empty()) return {};
  units.pop_back();
  if (!units.empty() && units.back().size() == 5 && units.back()[0] == 0x06 && units.back()[1] == 0x01)
    units.pop_back();
  Bytes s;
  for (const Bytes& u : units) {
    s.insert(s.end(), {0, 0, 0, 1});
    s.insert(s.end(), u.begin(), u.end());
  }
  return s;
}

// The planned pic_struct of a picture depends on which pictures of its run
// exist, so a cut stream may flag its last pictures differently: the
// payload bytes of the synthesized units are blanked.
Bytes WithoutPicStructs(Bytes out) {
  for (size_t i = 0; i + 9 <= out.size(); ++i)
    if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 0 && out[i + 3] == 1 && out[i + 4] == 6 &&
        out[i + 5] == 1 && out[i + 6] == 1 && out[i + 8] == 0x80)
      out[i + 7] = 0;
  return out;
}

TEST(Truncation, EveryCutOfASmallRealStream) {
  const Bytes fixture = engine_test::ReadFile(engine_test::Fixture("long.264"));
  ASSERT_FALSE(fixture.empty()) << "missing fixture long.264";
  // SPS, PPS, SEI, the IDR picture and 28 more pictures with B frames.
  const std::vector<stream::UnitSpan> spans = stream::UnitSpans(fixture);
  ASSERT_GT(spans.size(), 32u);
  const Bytes small(fixture.begin(), fixture.begin() + long(spans[31].end));
  ASSERT_EQ(small[spans[0].begin] & 0x1F, 7);
  const size_t sps_begin = spans[0].begin, sps_end = spans[0].end;
  ASSERT_EQ(small[spans[3].begin] & 0x1F, 5);
  const size_t idr_begin = spans[3].begin, idr_end = spans[3].end;
  const std::string declare = " If it is 23.976 film, convert it with --fps 24000/1001.";
  const std::vector<std::string> sps_refusals = {
      "Stream must contain VUI parameters." + declare, "Stream must contain VUI timing info." + declare,
      "Stream's starting frame rate must be fixed 23.976 fps. The stream does not mark its frame rate fixed "
      "(FFmpeg's libx264 writes it so, and HandBrake at a variable frame rate)." + declare};

  engine_test::TempDir dir;
  RecordingFrontend whole_frontend;
  const engine_test::Run whole = engine_test::ConvertBytesIn(dir, small, whole_frontend);
  ASSERT_TRUE(whole.done()) << whole.result.message;
  ASSERT_GE(stream::SynthesizedPicStructs(whole.output).size(), 20u);
  const Bytes all = WithoutPicStructs(whole.output);

  for (size_t cut = 0; cut < small.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    RecordingFrontend frontend;
    const engine_test::Run r =
        engine_test::ConvertBytesIn(dir, Bytes(small.begin(), small.begin() + long(cut)), frontend);
    if (cut > sps_begin && cut <= sps_end && !r.done()) {
      // A cut set reads zeros where its elements are missing.
      ASSERT_EQ(r.result.status, cadmere::Status::Refused);
      const std::string& e = r.result.message;
      ASSERT_TRUE(std::count(sps_refusals.begin(), sps_refusals.end(), e) || e == kNoVideo) << e;
      continue;
    }
    if (cut == 0) {
      EXPECT_EQ(r.result.message, "No H.264 video found in the file (it is empty)");
      continue;
    }
    // Before the first slice's header is whole there is no picture.
    if (cut > 0 && cut <= idr_end && !r.done()) {
      EXPECT_EQ(r.result.message, kNoVideo);
      continue;
    }
    ASSERT_TRUE(cut == 0 || cut > idr_begin) << "a stream without a picture is converted";
    ASSERT_TRUE(r.done()) << r.result.message;
    const Bytes kept = WithoutPicStructs(WithoutLastUnit(r.output));
    ASSERT_LE(kept.size(), all.size());
    ASSERT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()));
  }
}

}  // namespace
