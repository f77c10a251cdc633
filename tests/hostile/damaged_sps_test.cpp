// Sequence parameter sets that are damaged but still say where their timing
// lies: an element outside its range, or a set that ends inside its VUI.
// The user is warned, naming the damage; the stream is then judged by its
// timing as an intact one would be, and a set that is converted has only
// its timing values changed, in place, every other bit as it came.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostile/hostile_streams.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"
#include "support/stream_annexb.h"
#include "support/stream_bits.h"
#include "support/stream_units.h"

namespace hostile {
namespace {

constexpr int kPictures = 5;

// The set with the timing that a conversion writes.
stream::SpsFields Flagged(stream::SpsFields s) {
  s.vui.num_units_in_tick = 1001;
  s.vui.time_scale = 60000;
  s.vui.fixed_frame_rate_flag = 1;
  s.vui.pic_struct_present_flag = 1;
  return s;
}

// The tiny stream with its SPS replaced by that RBSP.
Bytes StreamWithSps(const Bytes& sps_rbsp) {
  std::vector<Bytes> units = TinyUnits(kPictures);
  units[0] = stream::NalUnit(3, 7, sps_rbsp);
  return stream::Stream(units);
}

// The SPS units of an output, emulation prevention removed.
std::vector<Bytes> SpsUnits(const Bytes& output) {
  std::vector<Bytes> out;
  for (const Bytes& u : stream::SplitUnits(output))
    if (stream::UnitType(u) == 7) out.push_back(stream::Unescape(u));
  return out;
}

struct Damage {
  const char* element;
  uint32_t value;
  const char* warning;
  std::function<void(stream::SpsFields&, uint32_t)> apply;
};

const Damage kDamages[] = {
    {"max_num_ref_frames", 20, "Sequence Parameter Set 0: max_num_ref_frames is 20, outside 0 to 16\n",
     [](stream::SpsFields& s, uint32_t v) { s.max_num_ref_frames = v; }},
    // In the VUI, ahead of the timing.
    {"chroma_sample_loc_type_top_field", 9,
     "Sequence Parameter Set 0: chroma_sample_loc_type_top_field is 9, outside 0 to 5\n",
     [](stream::SpsFields& s, uint32_t v) { s.vui.chroma_sample_loc_type_top_field = v; }},
    // In the VUI, behind the timing.
    {"max_dec_frame_buffering", 40, "Sequence Parameter Set 0: max_dec_frame_buffering is 40, outside 0 to 16\n",
     [](stream::SpsFields& s, uint32_t v) {
       s.vui.bitstream_restriction_flag = 1;
       s.vui.max_dec_frame_buffering = v;
     }},
};

TEST(DamagedSps, ElementOutOfRangeAt23976IsConvertedWithItsTimingPatchedInPlace) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.element);
    stream::SpsFields sps = TinySps();
    d.apply(sps, d.value);
    RecordingFrontend frontend;
    const engine_test::Run run = engine_test::ConvertBytes(StreamWithSps(stream::SpsRbsp(sps)), frontend);
    ASSERT_TRUE(run.done()) << run.result.message;
    EXPECT_EQ(frontend.warnings, (std::vector<std::string>{d.warning}));
    // The damaged value stays as it was, the timing values change.
    EXPECT_EQ(SpsUnits(run.output), std::vector<Bytes>{stream::SpsUnit(Flagged(sps))});
    EXPECT_EQ(stream::SynthesizedPicStructs(run.output), stream::Cadence(kPictures));
  }
}

TEST(DamagedSps, ElementOutOfRangeDoesNotChangeARefusal) {
  struct Timing {
    const char* what;
    std::function<void(stream::VuiFields&)> apply;
    const char* refusal;
    const char* caption;
  } timings[] = {
      {"25 fps",
       [](stream::VuiFields& v) {
         v.num_units_in_tick = 1000;
         v.time_scale = 50000;
       },
       "Stream's starting frame rate must be fixed 23.976 fps. The stream says 25 fps.", "Warning"},
      {"23.976 fps, not fixed", [](stream::VuiFields& v) { v.fixed_frame_rate_flag = 0; },
       "Stream's starting frame rate must be fixed 23.976 fps. The stream does not mark its frame rate fixed "
       "(FFmpeg's libx264 writes it so, and HandBrake at a variable frame rate). If it is 23.976 film, convert it "
       "with --fps 24000/1001.",
       "Warning"},
      {"no timing", [](stream::VuiFields& v) { v.timing_info_present_flag = 0; },
       "Stream must contain VUI timing info. If it is 23.976 film, convert it with --fps 24000/1001.", "Error"},
  };
  for (const Damage& d : kDamages)
    for (const Timing& t : timings) {
      SCOPED_TRACE(std::string(d.element) + ", " + t.what);
      stream::SpsFields sps = TinySps();
      t.apply(sps.vui);
      d.apply(sps, d.value);
      RecordingFrontend frontend;
      const engine_test::Run run = engine_test::ConvertBytes(StreamWithSps(stream::SpsRbsp(sps)), frontend);
      EXPECT_EQ(run.result.status, cadmere::Status::Refused);
      EXPECT_EQ(run.result.message, t.refusal);
      EXPECT_EQ(run.result.caption, t.caption);
      EXPECT_EQ(frontend.warnings, std::vector<std::string>{d.warning});
    }
}

// A set cut short after its timing values: the values there are patched,
// the bits that are there stay, and the set keeps its length. The cuts are
// ones where the stop bit cannot pass for the flag that follows: right
// after fixed_frame_rate_flag it would read as
// nal_hrd_parameters_present_flag, and just before pic_struct_present_flag
// the stop bit and the zeros after it read as a whole set.
TEST(DamagedSps, EndingInsideItsVuiAfterTheTimingIsConvertedWithItsTimingPatchedInPlace) {
  stream::SpsFields sps = TinySps();
  sps.vui.bitstream_restriction_flag = 1;
  stream::SpsLayout at;
  const Bytes whole = stream::SpsRbsp(sps, &at);
  const Bytes flagged = stream::SpsRbsp(Flagged(sps));
  const struct {
    const char* what;
    int64_t cut;
  } cuts[] = {
      {"after pic_struct_present_flag", at.pic_struct_present_flag + 1},
      {"inside the bitstream restriction", at.pic_struct_present_flag + 4},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.what);
    RecordingFrontend frontend;
    const engine_test::Run run = engine_test::ConvertBytes(StreamWithSps(stream::CutRbsp(whole, c.cut)), frontend);
    ASSERT_TRUE(run.done()) << run.result.message;
    const std::string warning = "Sequence Parameter Set 0 ends before its last syntax element\n";
    EXPECT_EQ(frontend.warnings, (std::vector<std::string>{warning}));
    EXPECT_EQ(SpsUnits(run.output), std::vector<Bytes>{stream::NalUnit(3, 7, stream::CutRbsp(flagged, c.cut))});
    EXPECT_EQ(stream::SynthesizedPicStructs(run.output), stream::Cadence(kPictures));
  }
}

}  // namespace
}  // namespace hostile
