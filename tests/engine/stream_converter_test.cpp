// The engine without files: StreamConverter fed the input in chunks of any
// size, or unit by unit, writes the bytes the file conversion writes, and
// gives each picture's timing beside its units; the file conversion reads
// its input once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cadmere/cadmere.h"
#include "cadmere/stream.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"
#include "support/stream_annexb.h"

namespace {

using engine_test::Bytes;

// The output, and every unit's picture as UnitDone tells it.
struct Collected final : cadmere::StreamOutput {
  Bytes bytes;
  size_t units = 0;
  std::vector<cadmere::PictureOut> pictures;  // at each picture's first unit
  bool Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  void UnitDone(int, const cadmere::PictureOut* picture) override {
    ++units;
    if (picture && (pictures.empty() || pictures.back().decode_index != picture->decode_index))
      pictures.push_back(*picture);
  }
};

Bytes ConvertedInChunks(const Bytes& input, size_t chunk, const cadmere::Options& options, Collected& out) {
  RecordingFrontend frontend;
  cadmere::StreamConverter engine(options, frontend, &out);
  for (size_t at = 0; at < input.size(); at += chunk)
    if (!engine.Push(input.data() + at, std::min(chunk, input.size() - at))) break;
  const cadmere::Result result = engine.Finish();
  EXPECT_EQ(result.status, cadmere::Status::Done) << result.message;
  return out.bytes;
}

const char* const kStreams[] = {"main.264",   "bpyramid.264", "bframes16.264", "hrd_vbr.264", "hrd_cbr.264",
                                "field_bt.264", "field_mixed.264", "opengop.264", "concat.264", "slices4.264",
                                "idr5.264",   "long.264"};

TEST(StreamConverter, ChunksOfAnySizeGiveTheFileConversionsBytes) {
  for (const char* name : kStreams) {
    SCOPED_TRACE(name);
    RecordingFrontend frontend;
    const engine_test::Run file = engine_test::ConvertFixture(name, frontend);
    ASSERT_TRUE(file.done()) << file.result.message;
    const Bytes input = engine_test::ReadFile(engine_test::Fixture(name));
    for (size_t chunk : {size_t(1), size_t(3), size_t(4099), input.size()}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      Collected out;
      EXPECT_EQ(ConvertedInChunks(input, chunk, cadmere::Options(), out), file.output);
    }
  }
}

TEST(StreamConverter, UnitsPushedOneByOneGiveTheSameBytes) {
  for (const char* name : {"main.264", "hrd_vbr.264", "field_tb.264"}) {
    SCOPED_TRACE(name);
    RecordingFrontend frontend;
    const engine_test::Run file = engine_test::ConvertFixture(name, frontend);
    ASSERT_TRUE(file.done()) << file.result.message;
    Collected out;
    cadmere::StreamConverter engine(cadmere::Options(), frontend, &out);
    for (const Bytes& unit : stream::SplitUnits(engine_test::ReadFile(engine_test::Fixture(name))))
      ASSERT_TRUE(engine.PushUnit(unit.data(), unit.size()));
    EXPECT_EQ(engine.Finish().status, cadmere::Status::Done);
    EXPECT_EQ(out.bytes, file.output);
  }
}

// Each picture comes out once, in decode order, with its place in display
// order, the cadence's pic_struct there and the ticks shown before it.
TEST(StreamConverter, EveryPictureComesWithItsTiming) {
  for (const char* name : {"bpyramid.264", "hrd_vbr.264"}) {
    SCOPED_TRACE(name);
    Collected out;
    ConvertedInChunks(engine_test::ReadFile(engine_test::Fixture(name)), 65536, cadmere::Options(), out);
    ASSERT_FALSE(out.pictures.empty());
    std::vector<cadmere::PictureOut> shown(out.pictures.size());
    std::set<int64_t> positions;
    for (size_t n = 0; n < out.pictures.size(); ++n) {
      const cadmere::PictureOut& p = out.pictures[n];
      EXPECT_EQ(p.decode_index, int64_t(n));
      ASSERT_GE(p.display_position, 0);
      ASSERT_LT(p.display_position, int64_t(out.pictures.size()));
      positions.insert(p.display_position);
      shown[size_t(p.display_position)] = p;
      EXPECT_EQ(p.hrd, std::string(name) == "hrd_vbr.264");
    }
    EXPECT_EQ(positions.size(), out.pictures.size());
    static const int kCadence[4] = {5, 4, 6, 3};
    int64_t ticks = 0;
    for (size_t k = 0; k < shown.size(); ++k) {
      EXPECT_EQ(shown[k].pic_struct, kCadence[k % 4]) << "display position " << k;
      EXPECT_EQ(shown[k].shown_ticks, ticks);
      ticks += shown[k].fields_shown;
    }
  }
}

// The output stops at a unit boundary when the engine refuses in mid-stream
// (here at the SPS of a 29.97 stream joined to 23.976 film), and says where.
TEST(StreamConverter, ARefusalAfterOutputLeavesWholeUnits) {
  const Bytes film = engine_test::ReadFile(engine_test::Fixture("long.264"));
  const Bytes flagged = engine_test::ReadFile(engine_test::Fixture("hrd_cbr_pulldown.264"));
  Bytes joined = film;
  joined.insert(joined.end(), flagged.begin(), flagged.end());
  RecordingFrontend frontend;
  Collected out;
  cadmere::StreamConverter engine(cadmere::Options(), frontend, &out);
  engine.Push(joined.data(), joined.size());
  const cadmere::Result r = engine.Finish();
  EXPECT_EQ(r.status, cadmere::Status::Refused);
  EXPECT_TRUE(r.output_incomplete);
  ASSERT_TRUE(engine.OutputStarted());
  EXPECT_GT(engine.PicturesWritten(), 0);
  EXPECT_EQ(engine.StoppedAt().rfind("picture " + std::to_string(engine.PicturesWritten()) + " (", 0), 0u);
  // What came out is whole units behind start codes.
  size_t written = 0;
  for (const Bytes& unit : stream::SplitUnits(out.bytes)) written += unit.size() > 0;
  EXPECT_EQ(written, out.units);
}

// Two start codes with nothing between them, and one at the very end of
// the input, hold no unit: the output is the stream's own conversion, and
// every unit reported is a start code and at least a header byte.
TEST(StreamConverter, StartCodesWithoutAUnitAreLeftOut) {
  const Bytes plain = engine_test::ReadFile(engine_test::Fixture("main.264"));
  RecordingFrontend frontend;
  const engine_test::Run file = engine_test::ConvertFixture("main.264", frontend);
  ASSERT_TRUE(file.done()) << file.result.message;
  const std::vector<Bytes> units = stream::SplitUnits(plain);
  ASSERT_GT(units.size(), 3u);
  Bytes input;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i == 0 || i == 2) input.insert(input.end(), {0, 0, 0, 1});
    input.insert(input.end(), {0, 0, 0, 1});
    input.insert(input.end(), units[i].begin(), units[i].end());
  }
  input.insert(input.end(), {0, 0, 1});
  struct Bounded final : cadmere::StreamOutput {
    Bytes bytes;
    std::vector<size_t> ends;
    bool Write(const uint8_t* data, size_t size) override {
      bytes.insert(bytes.end(), data, data + size);
      return true;
    }
    void UnitDone(int, const cadmere::PictureOut*) override { ends.push_back(bytes.size()); }
  } out;
  cadmere::StreamConverter engine(cadmere::Options(), frontend, &out);
  for (size_t at = 0; at < input.size(); at += 7)
    if (!engine.Push(input.data() + at, std::min(size_t(7), input.size() - at))) break;
  EXPECT_EQ(engine.Finish().status, cadmere::Status::Done);
  EXPECT_EQ(out.bytes, file.output);
  size_t start = 0;
  for (const size_t end : out.ends) {
    EXPECT_GT(end, start + 4) << "a unit of no bytes at output byte " << start;
    start = end;
  }
  EXPECT_EQ(start, out.bytes.size());
  EXPECT_EQ(stream::SplitUnits(out.bytes).size(), out.ends.size());
}

#ifdef __linux__
// Bytes this process has read, as the kernel counts them.
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST(FileConversion, ReadsItsInputOnce) {
  engine_test::TempDir dir;
  const Bytes one = engine_test::ReadFile(engine_test::Fixture("long.264"));
  Bytes input;
  for (int i = 0; i < 40; ++i) input.insert(input.end(), one.begin(), one.end());
  ASSERT_TRUE(engine_test::WriteFile(dir.File("in.264"), input));
  RecordingFrontend frontend;
  const uint64_t before = BytesRead();
  const engine_test::Run run = engine_test::ConvertTo(dir.File("in.264"), dir.File("out.264"), frontend);
  const uint64_t read = BytesRead() - before - run.output.size();  // the test reads the output back
  ASSERT_TRUE(run.done()) << run.result.message;
  EXPECT_GE(read, input.size());
  EXPECT_LT(read, input.size() + 64 * 1024) << "read " << read << " bytes of a " << input.size() << "-byte input";
}
#endif

}  // namespace
