// The pictures' times for containers and pipelines: each PTS on its first
// field, durations of the fields shown adding up to the stream's length
// without drift, DTS before PTS and rising, from the HRD's removal times
// where the stream has them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cadmere/picture_times.h"
#include "support/engine_run.h"

namespace {

using cadmere::PictureOut;
using cadmere::PictureTimes;

TEST(TickTime, RoundsOnceFromTheExactTime) {
  // 1001/60000 s at 90 kHz is 1501.5: halves go up, and a thousand ticks
  // are exactly 1501500, not a thousand roundings.
  EXPECT_EQ(cadmere::TickTime(1, 1001, 60000, 90000), 1502);
  EXPECT_EQ(cadmere::TickTime(2, 1001, 60000, 90000), 3003);
  EXPECT_EQ(cadmere::TickTime(1000, 1001, 60000, 90000), 1501500);
  EXPECT_EQ(cadmere::TickTime(-1, 1001, 60000, 90000), -1501);
  EXPECT_EQ(cadmere::TickTime(3, 1, 50, 1000000000), 60000000);
  EXPECT_EQ(cadmere::TickTime(7, 0, 0, 90000), 0);
}

TEST(TimesOf, PtsOnTheFirstFieldDurationTheFieldsShown) {
  PictureOut p;
  p.shown_ticks = 5;  // after a picture of 3 fields and one of 2
  p.fields_shown = 3;
  p.num_units_in_tick = 1001;
  p.time_scale = 60000;
  const PictureTimes t = cadmere::TimesOf(p, 4, 90000, 1000);
  EXPECT_EQ(t.pts, 1000 + 7508);  // 5 * 1501.5 rounded once
  EXPECT_EQ(t.duration, 1000 + 12012 - t.pts);
  EXPECT_EQ(t.dts, 1000 + 6006);
}

// The pictures of a stream as the engine gives them, in decode order.
class Pictures final : public cadmere::StreamOutput {
 public:
  bool Write(const uint8_t*, size_t) override { return true; }
  void UnitDone(int, const PictureOut* p) override {
    if (p && (list.empty() || list.back().decode_index != p->decode_index)) list.push_back(*p);
  }
  std::vector<PictureOut> list;
};

std::vector<PictureOut> PicturesOf(const std::string& fixture, const cadmere::Options& options = {}) {
  const engine_test::Bytes bytes = engine_test::ReadFile(engine_test::Fixture(fixture));
  cadmere::Frontend frontend;
  Pictures out;
  cadmere::StreamConverter converter(options, frontend, &out);
  converter.Push(bytes.data(), bytes.size());
  EXPECT_EQ(converter.Finish().status, cadmere::Status::Done) << fixture;
  return out.list;
}

TEST(PictureClock, EveryStreamKindGivesRisingDtsBeforeItsPtsAndExactDurations) {
  struct Case {
    const char* fixture;
    const char* pulldown;
    bool undo;
    int64_t tick_num, tick_den;  // of the output, in seconds
  };
  const Case cases[] = {
      {"bpyramid.264", "32", false, 1001, 60000},
      {"hrd_vbr.264", "32", false, 1001, 60000},   // DTS from the HRD
      {"bframes16.264", "32", false, 1001, 60000}, // a deep reorder window
      {"fps25.264", "22", false, 1, 50},
      {"high.264", "64", false, 1001, 120000},
      {"hrd_vbr_pulldown.264", "32", true, 1001, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    cadmere::Options options;
    options.pulldown = c.pulldown;
    options.undo = c.undo;
    const std::vector<PictureOut> pictures = PicturesOf(c.fixture, options);
    ASSERT_GT(pictures.size(), 4u);
    cadmere::PictureClock clock(90000, 900000);
    std::vector<PictureTimes> times;
    for (const PictureOut& p : pictures) {
      EXPECT_EQ(int64_t(p.num_units_in_tick) * c.tick_den, int64_t(p.time_scale) * c.tick_num);
      times.push_back(clock.Next(p));
    }
    EXPECT_EQ(times[0].dts, 900000);
    int64_t fields = 0;
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_LE(times[i].dts, times[i].pts) << "picture " << i;
      if (i) {
        EXPECT_LT(times[i - 1].dts, times[i].dts) << "picture " << i;
      }
      fields += pictures[i].fields_shown;
    }
    // In display order the pictures follow each other without a gap, and
    // the last one ends at the exact time of all the fields shown.
    std::vector<size_t> order(times.size());
    for (size_t i = 0; i < order.size(); ++i) order[size_t(pictures[i].display_position)] = i;
    for (size_t k = 1; k < order.size(); ++k)
      EXPECT_EQ(times[order[k - 1]].pts + times[order[k - 1]].duration, times[order[k]].pts) << "position " << k;
    const PictureTimes& last = times[order.back()];
    const int64_t first = times[order[0]].pts;
    const double exact = double(fields) * double(c.tick_num) * 90000 / double(c.tick_den);
    EXPECT_LE(std::abs(double(last.pts + last.duration - first) - exact), 1.0);
  }
}

}  // namespace
