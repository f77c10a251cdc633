// Options::presentation_times through the library: every picture's
// PictureOut carries the fields the schedule gives it (first field, fields
// to the next picture, the 1001/60000 tick), HRD delays included; the
// stream and the file conversions give the same bytes; times more or fewer
// than the pictures are refused with both counts and leave no file; the
// public reader of timestamps files names the file, the line, the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cadmere/cadmere.h"
#include "cadmere/picture_times.h"
#include "cadmere/stream.h"
#include "engine/field_schedule.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"

namespace {

using engine_test::Bytes;

// Stands in for a muxer: it keeps the written bytes for comparison with the file conversion, and
// one PictureOut per picture for the checks on times.
struct Collected final : cadmere::StreamOutput {
  Bytes bytes;
  std::vector<cadmere::PictureOut> pictures;  // at each picture's first unit
  bool Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  void UnitDone(int, const cadmere::PictureOut* picture) override {
    // A picture may span several units, and the picture pointer may be null. Comparing with the
    // last entry alone is enough while a picture's units come one after another.
    if (picture && (pictures.empty() || pictures.back().decode_index != picture->decode_index))
      pictures.push_back(*picture);
  }
};

// Feeds the input in pieces of 100000 bytes, cut without regard to where units start: 250000 bytes
// go in as 100000, 100000 and 50000. When Push returns false the loop stops, and Finish gives the
// Result either way, so a refusal reaches the caller by the same path as success.
cadmere::Result Stream(const Bytes& input, const cadmere::Options& options, Collected& out) {
  RecordingFrontend frontend;
  cadmere::StreamConverter engine(options, frontend, &out);
  for (size_t at = 0; at < input.size(); at += 100000)
    if (!engine.Push(input.data() + at, std::min<size_t>(100000, input.size() - at))) break;
  return engine.Finish();
}

// Film for the first half of the pictures, 29.97 video after, in whole
// milliseconds.
std::vector<int64_t> FilmThenVideo(int64_t pictures) {
  std::vector<int64_t> times;
  // The sum stays unrounded and each time is rounded from it, so the errors do not add up. Four
  // pictures give 0, 42, 83, 117: two steps of 41.708, then one of 33.367.
  double at = 0;
  for (int64_t k = 0; k < pictures; ++k) {
    times.push_back(int64_t(at + 0.5));
    at += k < pictures / 2 ? 1001.0 / 24 : 1001.0 / 30;
  }
  return times;
}

int64_t Pictures(const Bytes& input) {
  Collected out;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(Stream(input, cadmere::Options(), out).status, cadmere::Status::Done);
  return int64_t(out.pictures.size());
}

TEST(PresentationTimes, EveryPictureOnTheFieldsOfItsTime) {
  for (const char* name : {"bpyramid.264", "hrd_vbr.264"}) {
    SCOPED_TRACE(name);
    const Bytes input = engine_test::ReadFile(engine_test::Fixture(name));
    cadmere::Options options;
    options.presentation_times = FilmThenVideo(Pictures(input));
    // The expected schedule is computed directly from the same times; 1000 is their timescale,
    // whole milliseconds.
    const auto planned = cadmere::detail::ScheduleFields(
        {options.presentation_times, 1000}, int64_t(options.presentation_times.size()));
    ASSERT_FALSE(planned.refusal);
    const cadmere::detail::FieldSchedule& s = planned.schedule;
    Collected out;
    const cadmere::Result r = Stream(input, options, out);
    ASSERT_EQ(r.status, cadmere::Status::Done) << r.message;
    // The loop below indexes the schedule with positions checked against this size, so a mismatch
    // must end the test here.
    ASSERT_EQ(out.pictures.size(), s.pic_struct.size());
    std::vector<bool> seen(out.pictures.size());
    for (const cadmere::PictureOut& p : out.pictures) {
      // Pictures arrive in decode order while the schedule is in display order, so the lookup goes
      // by display position. A negative position turns into a huge size_t and fails the bound
      // check too.
      const size_t k = size_t(p.display_position);
      ASSERT_LT(k, seen.size());
      seen[k] = true;
      EXPECT_EQ(p.pic_struct, s.pic_struct[k]) << "display position " << k;
      EXPECT_EQ(p.shown_ticks, s.first_field[k]);
      EXPECT_EQ(p.fields_shown, s.fields[k]);
      EXPECT_EQ(p.num_units_in_tick, 1001u);
      EXPECT_EQ(p.time_scale, 60000u);
      EXPECT_EQ(p.hrd, std::string(name) == "hrd_vbr.264");
      if (p.hrd) {
        EXPECT_LE(p.removal_ticks, p.output_ticks);
      }
    }
    // With as many pictures as positions, all positions seen also means that none was given twice.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), int64_t(seen.size()));
    // A muxer's times from them: every picture shown on its first field
    // (90 kHz, to the rounding of a tick), decoded before it, in order.
    cadmere::PictureClock clock(90000);
    // -1 marks the lead as not yet taken. The first picture sets it, and the later ones must keep
    // the same distance between pts and shown time.
    int64_t last_dts = INT64_MIN, lead = -1;
    // One field is 1501.5 ticks at 90 kHz, so odd field counts cannot be exact; hence the
    // tolerance of 1.0 below.
    const auto at = [](int64_t fields) { return cadmere::TickTime(fields, 1001, 60000, 90000); };
    for (const cadmere::PictureOut& p : out.pictures) {
      const cadmere::PictureTimes t = clock.Next(p);
      if (lead < 0) lead = t.pts - at(p.shown_ticks);
      EXPECT_NEAR(double(t.pts), double(lead + at(p.shown_ticks)), 1.0);
      // The expected duration is the difference of two converted ends, not a converted length, so
      // it follows the rounding of the picture's own start and end.
      EXPECT_NEAR(double(t.duration), double(at(p.shown_ticks + p.fields_shown) - at(p.shown_ticks)), 1.0);
      EXPECT_LE(t.dts, t.pts) << "decode index " << p.decode_index;
      EXPECT_GT(t.dts, last_dts);
      last_dts = t.dts;
    }
    // The file conversion writes the same bytes.
    RecordingFrontend frontend;
    const engine_test::Run file = engine_test::ConvertFixtureWith(name, options, frontend);
    ASSERT_TRUE(file.done()) << file.result.message;
    EXPECT_EQ(file.output, out.bytes);
  }
}

TEST(PresentationTimes, MoreOrFewerTimesThanPicturesAreRefusedWithBothCounts) {
  const Bytes input = engine_test::ReadFile(engine_test::Fixture("bpyramid.264"));
  const int64_t pictures = Pictures(input);
  // One too few, one too many, and a single time, which also exercises the singular "1 time" in
  // the message.
  for (const int64_t times : {pictures - 1, pictures + 1, int64_t(1)}) {
    SCOPED_TRACE(times);
    cadmere::Options options;
    options.presentation_times = FilmThenVideo(times);
    const std::string text = "The timestamps give " + std::to_string(times) + (times == 1 ? " time" : " times") +
                             " but the stream has " + std::to_string(pictures) +
                             " pictures: they must give one time for every picture, in display order.";
    Collected out;
    const cadmere::Result r = Stream(input, options, out);
    EXPECT_EQ(r.status, cadmere::Status::Refused);
    EXPECT_EQ(r.message, text);
    RecordingFrontend frontend;
    const engine_test::Run file = engine_test::ConvertFixtureWith("bpyramid.264", options, frontend);
    EXPECT_EQ(file.result.message, text);
    EXPECT_FALSE(file.output_left);
    EXPECT_TRUE(file.temporaries.empty());
  }
}

TEST(ReadTimestampsFile, GivesTheTimesOrSaysWhy) {
  const engine_test::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  const auto write = [&](const char* name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed to a reader.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  const cadmere::Timestamps good = cadmere::ReadTimestampsFile(write("good.txt", "# timecode format v2\n0\n41.708333\n"));
  EXPECT_EQ(good.error, "");
  // 41.708333 ms becomes 41708333 at a timescale of 1000000000, so the six decimals survive as an
  // integer.
  EXPECT_EQ(good.times, (std::vector<int64_t>{0, 41708333}));
  EXPECT_EQ(good.timescale, 1000000000);
  const std::filesystem::path bad = write("bad.txt", "# timestamp format v2\n0\nforty\n");
  EXPECT_EQ(cadmere::ReadTimestampsFile(bad).error,
            "Timestamps file '" + bad.string() + "', line 3: expected a time in milliseconds, found \"forty\".");
  // The valid 0 ahead of the bad line is not handed back: an error comes with no times at all.
  EXPECT_TRUE(cadmere::ReadTimestampsFile(bad).times.empty());
  const std::filesystem::path missing = dir / "missing.txt";
  EXPECT_EQ(cadmere::ReadTimestampsFile(missing).error,
            "Cannot read timestamps file '" + missing.string() + "': No such file or directory");
  // ParseTimestamps is given the text itself, so its errors have no file name to put in front.
  EXPECT_EQ(cadmere::ParseTimestamps("# timestamp format v2\n").error,
            "The timestamps give no times: after its first line it must give the time of every picture in "
            "milliseconds, one a line.");
  EXPECT_EQ(cadmere::ParseTimestamps("0\n").error, "line 1: expected \"# timestamp format v2\", found \"0\".");
}

}  // namespace
