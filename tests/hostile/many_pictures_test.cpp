// More pictures than a million: a stream of tiny slices (display order is
// decode order), generated here. Every picture is logged and gets its
// picture-timing unit, and the cadence runs on unbroken to the last one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hostile/hostile_streams.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"
#include "support/stream_annexb.h"

namespace hostile {
namespace {

TEST(ManyPictures, MoreThanAMillionAreAllFlagged) {
  constexpr size_t kCount = 1000000 + 37;
  // Picture k repeats the unit of picture k mod 16 (frame_num k mod 16; the
  // non-IDR picture with frame_num 0 for k = 16, 32, ...).
  std::vector<Bytes> framed(16);
  for (uint64_t k = 0; k < 16; ++k) framed[k] = stream::Stream({TinySlice(k == 0 ? 16 : k)});
  Bytes s = stream::Stream({stream::SpsUnit(TinySps()), stream::PpsUnit(TinyPps()), TinySlice(0)});
  s.reserve(s.size() + kCount * framed[1].size());
  for (size_t k = 1; k < kCount; ++k) s.insert(s.end(), framed[k % 16].begin(), framed[k % 16].end());

  RecordingFrontend frontend;
  const engine_test::Run run = engine_test::ConvertBytes(s, frontend);
  ASSERT_TRUE(run.done()) << run.result.message;
  EXPECT_TRUE(frontend.warnings.empty());
  EXPECT_EQ(run.output.size(), s.size() + 9 * kCount);
  const std::vector<int> flags = stream::SynthesizedPicStructs(run.output);
  ASSERT_EQ(flags.size(), kCount);
  EXPECT_TRUE(flags == stream::Cadence(kCount));
}

}  // namespace
}  // namespace hostile
