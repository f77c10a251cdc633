// Every truncation point of a small real stream (the first pictures of an
// x264 fixture): each cut file converts like the whole one up to the unit
// that the cut falls into, never crashes, and stays unchanged. A cut inside
// the sequence parameter set may also end with that set's refusal.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/hostile_run.h"

namespace hostile {
namespace {

// The fixture cut after its first units: start offsets of the units (the
// byte after each 00 00 01) and the stream up to the unit at index count.
struct SmallStream {
  Bytes bytes;
  std::vector<size_t> starts;
};

SmallStream FirstUnits(const Bytes& full, size_t count) {
  SmallStream s;
  for (size_t i = 0; i + 2 < full.size(); ++i)
    if (full[i] == 0 && full[i + 1] == 0 && full[i + 2] == 1) s.starts.push_back(i + 3);
  size_t end = full.size();
  if (s.starts.size() > count) {
    end = s.starts[count] - 3;
    while (end > 0 && full[end - 1] == 0) --end;
    s.starts.resize(count);
  }
  s.bytes.assign(full.begin(), full.begin() + long(end));
  return s;
}

// The output less its last unit and a synthesized picture-timing unit
// right before that: what the cut can have changed.
Bytes WithoutLastUnit(Bytes out) {
  const uint8_t sc[4] = {0, 0, 0, 1};
  auto it = std::find_end(out.begin(), out.end(), sc, sc + 4);
  if (it == out.end()) return {};
  out.erase(it, out.end());
  const size_t n = out.size();
  if (n >= 9 && out[n - 9] == 0 && out[n - 8] == 0 && out[n - 7] == 0 && out[n - 6] == 1 && out[n - 5] == 6 &&
      out[n - 4] == 1 && out[n - 3] == 1 && out[n - 1] == 0x80)
    out.resize(n - 9);
  return out;
}

// The planned pic_struct of a picture depends on which pictures of its run
// exist, so a cut stream may flag its last pictures differently.
Bytes WithoutPicStructs(Bytes out) {
  for (size_t i = 0; i + 9 <= out.size(); ++i)
    if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 0 && out[i + 3] == 1 && out[i + 4] == 6 &&
        out[i + 5] == 1 && out[i + 6] == 1 && out[i + 8] == 0x80)
      out[i + 7] = 0;
  return out;
}

TEST(Truncation, EveryCutOfASmallRealStream) {
  const Bytes fixture = ReadFile(std::string(CADMERE_FIXTURES) + "/long.264");
  ASSERT_FALSE(fixture.empty()) << "missing fixture long.264";
  // SPS, PPS, SEI, the IDR picture and 28 more pictures with B frames.
  const SmallStream s = FirstUnits(fixture, 32);
  ASSERT_EQ(s.bytes[s.starts[0]] & 0x1f, 7);
  const size_t sps_end = s.starts[1] - 4;

  const BytesOutcome whole = ConvertBytes(s.bytes);
  ASSERT_TRUE(whole.run.done);
  ASSERT_TRUE(whole.run.errors.empty());
  const size_t pictures = SynthesizedPicStructs(whole.output).size();
  ASSERT_GE(pictures, 20u);

  for (size_t cut = 0; cut < s.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    const Bytes stream(s.bytes.begin(), s.bytes.begin() + long(cut));
    const BytesOutcome r = ConvertBytes(stream);
    ASSERT_TRUE(r.run.input_unchanged);
    if (cut > s.starts[0] && cut <= sps_end && !r.run.errors.empty()) {
      // A cut set reads zeros where its fields are missing.
      ASSERT_EQ(r.run.errors.size(), 1u);
      const std::string& e = r.run.errors[0].first;
      EXPECT_TRUE(e == "Stream must contain VUI parameters." || e == "Stream must contain VUI timing info." ||
                  e == "Stream's starting frame rate must be fixed 23.976 fps.")
          << e;
      continue;
    }
    ASSERT_TRUE(r.run.errors.empty()) << r.run.errors[0].first;
    ASSERT_TRUE(r.run.done);
    const Bytes kept = WithoutPicStructs(WithoutLastUnit(r.output));
    const Bytes all = WithoutPicStructs(whole.output);
    ASSERT_LE(kept.size(), all.size());
    ASSERT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()));
  }
}

}  // namespace
}  // namespace hostile
