// More pictures than the plan's original 1,000,000 entries: a synthetic
// stream of tiny slices (display order is decode order), generated here.
// Every picture is logged and gets its picture-timing unit, and the cadence
// runs on unbroken to the last one.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/hostile_run.h"
#include "hostile/hostile_streams.h"

namespace hostile {
namespace {

TEST(ManyPictures, MoreThanAMillionAreAllFlagged) {
  constexpr size_t kCount = 1000000 + 37;
  // Picture k repeats the unit of picture k mod 16 (frame_num k mod 16).
  std::vector<Bytes> framed(16);
  for (uint64_t k = 0; k < 16; ++k) framed[k] = Stream({TinySlice(k == 0 ? 16 : k)});
  Bytes stream = Stream({SpsUnit(TinySps()), PpsUnit(TinyPps()), TinySlice(0)});
  stream.reserve(stream.size() + kCount * framed[1].size());
  for (size_t k = 1; k < kCount; ++k) {
    const Bytes& f = framed[k % 16];
    stream.insert(stream.end(), f.begin(), f.end());
  }

  const BytesOutcome r = ConvertBytes(stream);
  EXPECT_TRUE(r.run.errors.empty()) << r.run.errors.front().first;
  EXPECT_TRUE(r.run.done);
  EXPECT_TRUE(r.run.input_unchanged);
  EXPECT_TRUE(r.run.warnings.empty());
  EXPECT_EQ(r.output.size(), stream.size() + 9 * kCount);
  const std::vector<int> flags = SynthesizedPicStructs(r.output);
  ASSERT_EQ(flags.size(), kCount);
  EXPECT_EQ(flags, Cadence(kCount));
}

}  // namespace
}  // namespace hostile
