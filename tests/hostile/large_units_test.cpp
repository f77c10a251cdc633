// NAL units far larger than the reader's blocks, generated here (never
// committed): they pass through whole, the buffers that grow for them are
// never read or written past their ends, and a unit over 1 GiB is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "annexb/reader.h"
#include "hostile/hostile_streams.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"
#include "support/stream_annexb.h"
#include "support/stream_bits.h"
#include "support/stream_units.h"

using namespace cadmere::detail;

namespace hostile {
namespace {

stream::SpsFields FlaggedTinySps() {
  stream::SpsFields s = TinySps();
  s.vui.num_units_in_tick = 1001;
  s.vui.time_scale = 60000;
  s.vui.pic_struct_present_flag = 1;
  return s;
}

Bytes Sei(uint8_t payload) { return {0x06, 0x01, 0x01, payload, 0x80}; }

// SPS, PPS, [a filler unit], the IDR picture, three P pictures; the large
// unit is the filler, or the IDR slice with its data run long. Its body of
// 0xA5 bytes needs no escaping. The output holds every unit whole, the SPS
// flagged, a picture-timing unit before each picture.
TEST(LargeUnits, PassWhole) {
  constexpr size_t kBody = size_t(20) << 20;
  for (bool filler : {true, false}) {
    SCOPED_TRACE(filler ? "20 MiB filler unit" : "20 MiB slice");
    Bytes big;
    if (filler) {
      big = {0x0C};
    } else {
      big = TinySlice(0);
      big.pop_back();  // its trailing byte: the 0xA5 body ends the RBSP instead
    }
    big.resize(big.size() + kBody, 0xA5);
    std::vector<Bytes> in = {stream::SpsUnit(TinySps()), stream::PpsUnit(TinyPps())};
    std::vector<Bytes> out = {stream::SpsUnit(FlaggedTinySps()), stream::PpsUnit(TinyPps())};
    if (filler) {
      in.push_back(big);
      out.push_back(big);
    }
    const uint8_t payloads[4] = {0x51, 0x42, 0x61, 0x32};
    for (uint64_t k = 0; k < 4; ++k) {
      const Bytes picture = k == 0 && !filler ? big : TinySlice(k);
      in.push_back(picture);
      out.push_back(Sei(payloads[k]));
      out.push_back(picture);
    }
    RecordingFrontend frontend;
    const engine_test::Run run = engine_test::ConvertBytes(stream::Stream(in), frontend);
    ASSERT_TRUE(run.done()) << run.result.message;
    EXPECT_TRUE(frontend.warnings.empty());
    EXPECT_TRUE(run.output == stream::Stream(out)) << "output of " << run.output.size() << " bytes";
  }
}

// The rbsp with n bits from bit at replaced by value.
Bytes Patched(Bytes rbsp, int64_t at, uint64_t value, int n) {
  for (int i = 0; i < n; ++i, ++at) {
    const uint8_t mask = uint8_t(0x80 >> (at & 7));
    if ((value >> (n - 1 - i)) & 1)
      rbsp[size_t(at >> 3)] |= mask;
    else
      rbsp[size_t(at >> 3)] &= uint8_t(~mask);
  }
  return rbsp;
}

// The stream is the tiny one of one picture, then 00 00 01 and the set
// again as its last unit, sized to end the file where the reader's blocks
// end (and a byte before and after): the tiny set, then bytes of 0xA5 to the
// end of the unit. Pass 2 writes the set anew and copies every bit behind
// it as it came, to the unit's very last byte; the reads of both passes must
// stay inside the buffers. (Without a picture ahead of it the stream would
// be refused before pass 2.)
TEST(LargeUnits, LastUnitFillingTheBlocksIsReadWithinThem) {
  const size_t block = kInputBlockSize;
  std::vector<size_t> totals;
  for (size_t size : {block, 2 * block})
    for (size_t t : {size - 1, size, size + 1}) totals.push_back(t);
  totals.push_back(32 * block);
  totals.push_back(8000000);
  stream::SpsLayout at;
  const Bytes tiny = stream::SpsRbsp(TinySps(), &at);
  const Bytes head = stream::Stream(TinyUnits(1));
  engine_test::TempDir dir;
  RecordingFrontend head_frontend;
  const engine_test::Run head_run = engine_test::ConvertBytesIn(dir, head, head_frontend);
  ASSERT_TRUE(head_run.done()) << head_run.result.message;
  for (size_t total : totals) {
    SCOPED_TRACE("file of " + std::to_string(total) + " bytes");
    Bytes rbsp(tiny.begin(), tiny.begin() + long((at.end + 7) / 8));
    // The bits of the last byte behind the set: whatever they are, they come
    // back as they were.
    rbsp.resize(total - head.size() - 4, 0xA5);
    const Bytes unit = stream::NalUnit(3, 7, rbsp);
    ASSERT_EQ(stream::Escape(unit), unit);
    Bytes file = head;
    file.insert(file.end(), {0, 0, 1});
    file.insert(file.end(), unit.begin(), unit.end());
    ASSERT_EQ(file.size(), total);

    RecordingFrontend frontend;
    const engine_test::Run run = engine_test::ConvertBytesIn(dir, file, frontend);
    ASSERT_TRUE(run.done()) << run.result.message;
    Bytes flagged = Patched(rbsp, at.num_units_in_tick, 1001, 32);
    flagged = Patched(flagged, at.time_scale, 60000, 32);
    flagged = Patched(flagged, at.pic_struct_present_flag, 1, 1);
    Bytes expected = head_run.output;
    const Bytes last = stream::Stream({stream::NalUnit(3, 7, flagged)});
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_TRUE(run.output == expected) << "output of " << run.output.size() << " bytes";
  }
}

// Slow, and named so for a run that leaves it out (ctest -E Slow): a few
// seconds, 1 GiB of disk and 1.5 GiB of memory for a moment. A file of
// 00 00 01 65 and 1 GiB of 0xFF: the unit is refused once it passes 1 GiB.
TEST(SlowLargeUnits, UnitOverOneGibibyteIsRefused) {
  engine_test::TempDir dir;
  const std::filesystem::path input = dir.File("huge.264");
  {
    std::FILE* f = std::fopen(input.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const Bytes head = {0, 0, 1, 0x65};
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    const Bytes block(size_t(1) << 20, 0xFF);
    for (size_t written = 0; ok && written <= kMaxNalUnitSize; written += block.size())
      ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    ASSERT_TRUE(std::fclose(f) == 0 && ok) << "cannot write " << input;
  }
  RecordingFrontend frontend;
  const cadmere::Result r = cadmere::Convert(input, cadmere::Options(), frontend);
  EXPECT_EQ(r.status, cadmere::Status::Refused);
  EXPECT_EQ(r.message, "NAL unit too large (over 1 GiB)");
  EXPECT_EQ(r.caption, "Error");
}

}  // namespace
}  // namespace hostile
