#include "drivers/container_times.h"

#include <gtest/gtest.h>

#include "engine/cadence.h"

namespace {

using namespace cadmere::detail;

TEST(ContainerTimes, AFilmFrameInFields) {
  const FieldsPerPicture f = AverageFields(FindCadence("32"), false);
  EXPECT_EQ(f.sum, 10);
  EXPECT_EQ(f.count, 4);
  const FieldsPerPicture undone = AverageFields(FindCadence("32"), true);
  EXPECT_EQ(undone.sum, 2);
  EXPECT_EQ(undone.count, 1);
}

TEST(ContainerTimes, RateOfEvenDurations) {
  const Cadence* c = FindCadence("32");
  // Matroska's milliseconds: 41 and 42 ms for 23.976.
  std::vector<int64_t> ms;
  for (int i = 0; i < 48; ++i) ms.push_back((int64_t(i) * 1001 * 1000 + 12000) / 24000);
  const ContainerRate mkv = RateOfDurations(ms, 1, 1000, 1, *c);
  EXPECT_TRUE(mkv.found);
  EXPECT_NEAR(mkv.fps, 24000.0 / 1001, 1e-9);
  // Durations that vary are named.
  std::vector<int64_t> mixed = {0, 42, 83, 125, 175, 217};
  const ContainerRate varied = RateOfDurations(mixed, 1, 1000, 1, *c);
  EXPECT_FALSE(varied.found);
  EXPECT_FALSE(varied.constant);  // film and video mixed: the frames' own times serve
  EXPECT_EQ(varied.durations, "41 ms, 42 ms, 50 ms");
  EXPECT_TRUE(mkv.constant);
  // Many: five named, the others counted.
  std::vector<int64_t> many = {0};
  for (int d = 30; d < 40; ++d) many.push_back(many.back() + d);
  EXPECT_EQ(RateOfDurations(many, 1, 1000, 1, *c).durations, "30 ms, 31 ms, 32 ms, 33 ms, 34 ms and 5 others");
  // 25 fps is not a rate 3:2 takes.
  std::vector<int64_t> pal = {0, 40, 80, 120};
  EXPECT_FALSE(RateOfDurations(pal, 1, 1000, 1, *c).found);
  EXPECT_TRUE(RateOfDurations(pal, 1, 1000, 1, *c).constant);
  // Nor 29.97, whose milliseconds are 33 and 34: constant all the same, a
  // rate of its own rather than times that change.
  std::vector<int64_t> ntsc;
  for (int i = 0; i < 30; ++i) ntsc.push_back((int64_t(i) * 1001 * 1000 + 15000) / 30000);
  EXPECT_FALSE(RateOfDurations(ntsc, 1, 1000, 1, *c).found);
  EXPECT_TRUE(RateOfDurations(ntsc, 1, 1000, 1, *c).constant);
}

TEST(ContainerTimes, KindsByExtension) {
  EXPECT_EQ(OutputKindOfPath("a/b.MKV"), OutputKind::Matroska);
  EXPECT_EQ(OutputKindOfPath("b.m4v"), OutputKind::Mp4);
  EXPECT_EQ(OutputKindOfPath("b.mov"), OutputKind::Mov);
  EXPECT_EQ(OutputKindOfPath("b.mts"), OutputKind::M2ts);
  EXPECT_EQ(OutputKindOfPath("b.ts"), OutputKind::MpegTs);
  for (const char* es : {"b.264", "b.h264", "b.avc", "b.es", "b"})
    EXPECT_EQ(OutputKindOfPath(es), OutputKind::Elementary) << es;
}

}  // namespace
