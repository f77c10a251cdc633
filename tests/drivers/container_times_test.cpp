#include "drivers/container_times.h"

#include <gtest/gtest.h>

#include "engine/cadence.h"

namespace {

using namespace cadmere::detail;

TEST(ContainerTimes, FieldsRoundedOnceFromTheOrigin) {
  // 1001/60000 s a field is 1501.5 ticks: three fields 4504.5, rounded up
  // once; a hundred fields exactly 150150, not a hundred roundings.
  EXPECT_EQ(TicksAt90k(1000, 0, 1001, 60000), 1000);
  EXPECT_EQ(TicksAt90k(1000, 3, 1001, 60000), 1000 + 4505);
  EXPECT_EQ(TicksAt90k(1000, 5, 1001, 60000), 1000 + 7508);
  EXPECT_EQ(TicksAt90k(0, 100, 1001, 60000), 150150);
  EXPECT_EQ(TicksAt90k(0, 1000001, 1001, 60000), 1501501502);
  // 2:2 at 25: 1800 ticks a field.
  EXPECT_EQ(TicksAt90k(0, 7, 1, 50), 12600);
}

TEST(ContainerTimes, SpacedDecodeTimesComeFirstAndNeverRepeat) {
  const Cadence* c = FindCadence("32");
  const FieldsPerPicture f = AverageFields(c, false);
  EXPECT_EQ(f.sum, 10);
  EXPECT_EQ(f.count, 4);
  // Pictures displayed as I B B P (decode order I P B B): each decode time
  // is before its picture's presentation time, and they rise.
  const int64_t display_of_decode[] = {0, 3, 1, 2, 4, 7, 5, 6};
  int64_t fields_before[9] = {0};
  for (int p = 0; p < 8; ++p) fields_before[p + 1] = fields_before[p] + (p % 2 == 0 ? 3 : 2);
  int64_t last = INT64_MIN;
  for (int i = 0; i < 8; ++i) {
    const int64_t dts = SpacedDecodeTime(90000, i, f, 2, 1001, 60000);
    EXPECT_LE(dts, TicksAt90k(90000, fields_before[display_of_decode[i]], 1001, 60000)) << i;
    EXPECT_GT(dts, last) << i;
    last = dts;
  }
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
  EXPECT_EQ(varied.durations, "41 ms, 42 ms, 50 ms");
  // 25 fps is not a rate 3:2 takes.
  std::vector<int64_t> pal = {0, 40, 80, 120};
  EXPECT_FALSE(RateOfDurations(pal, 1, 1000, 1, *c).found);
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
