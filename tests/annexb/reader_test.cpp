#include "annexb/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "annexb/emulation.h"
#include "annexb/plain_loops.h"
#include "engine/conversion.h"
#include "support/stream_builder.h"
#include "support/test_frontend.h"

using stream_builder::Bytes;
using stream_builder::Cat;
using stream_builder::Repeat;

namespace {

// One call of GetAnnexbNALU: its result and, for 1, the unit as handed out
// (the three start-code bytes included).
struct Call {
  int result = 0;
  Bytes unit;
  int nal_unit_type = -1, nal_ref_idc = -1, forbidden_zero_bit = -1;
  bool room_after_unit = false;  // NalBuffer holds at least one byte behind the unit
};

// Feeds input to the reader as a pass does and calls GetAnnexbNALU until it
// has returned 0 twice (or max_calls calls).
std::vector<Call> ReadAll(const Bytes& input, int max_calls = 64) {
  std::FILE* f = std::tmpfile();
  if (!input.empty()) std::fwrite(input.data(), 1, input.size(), f);
  std::rewind(f);
  Reader.file = f;
  ResetStreamState();
  FillInputBuffer();
  std::vector<Call> calls;
  int zeros = 0;
  while (int(calls.size()) < max_calls && zeros < 2) {
    NALU nalu;
    Call c;
    c.result = GetAnnexbNALU(nalu);
    if (c.result == 1) {
      EXPECT_EQ(nalu.start_code_len, 3);
      EXPECT_EQ(nalu.buf, Reader.NalBuffer.data());
      c.unit.assign(nalu.buf, nalu.buf + nalu.len);
      c.nal_unit_type = nalu.nal_unit_type;
      c.nal_ref_idc = nalu.nal_ref_idc;
      c.forbidden_zero_bit = nalu.forbidden_zero_bit;
      c.room_after_unit = Reader.NalBuffer.size() > size_t(nalu.len);
    }
    if (c.result == 0) ++zeros;
    calls.push_back(std::move(c));
  }
  Reader.file = nullptr;
  std::fclose(f);
  return calls;
}

// The units of the calls that returned 1, without their start codes; the
// calls must end with 0, 0.
std::vector<Bytes> UnitsOf(const std::vector<Call>& calls) {
  std::vector<Bytes> units;
  for (const Call& c : calls) {
    if (c.result != 1) continue;
    EXPECT_GE(c.unit.size(), 3u);
    EXPECT_EQ(Bytes(c.unit.begin(), c.unit.begin() + 3), (Bytes{0, 0, 1}));
    units.emplace_back(c.unit.begin() + 3, c.unit.end());
  }
  return units;
}

class AnnexbReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

TEST_F(AnnexbReaderTest, CutsStreamsIntoUnits) {
  struct Case {
    const char* what;
    Bytes input;
    std::vector<Bytes> units;
  } cases[] = {
      {"empty input", {}, {}},
      {"four-byte start codes", {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41, 0xBB}, {{0x65, 0xAA}, {0x41, 0xBB}}},
      {"three-byte start codes", {0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x41, 0xBB}, {{0x65, 0xAA}, {0x41, 0xBB}}},
      {"mixed start codes", {0, 0, 1, 0x65, 0, 0, 0, 1, 0x41, 0, 0, 1, 0x06}, {{0x65}, {0x41}, {0x06}}},
      {"80 00 00 01 ends the unit at 80", {0, 0, 1, 0x65, 0x80, 0, 0, 1, 0x41}, {{0x65, 0x80}, {0x41}}},
      {"80 00 00 00 01", {0, 0, 1, 0x65, 0x80, 0, 0, 0, 1, 0x41}, {{0x65, 0x80}, {0x41}}},
      {"80 00 00 00 00 00 01", {0, 0, 1, 0x65, 0x80, 0, 0, 0, 0, 0, 1, 0x41}, {{0x65, 0x80}, {0x41}}},
      {"bytes before the first start code", {0xFF, 0x00, 0x12, 0x00, 0x00, 0x01, 0x65, 0x01}, {{0x65, 0x01}}},
      {"zeros before the first start code", {0, 0, 0, 0, 0, 0, 0, 1, 0x67}, {{0x67}}},
      {"00 00 01 straddling the first bytes", {0x00, 0x01, 0x00, 0x00, 0x01, 0x68}, {{0x68}}},
      {"back to back 00 00 01 00 00 01", {0, 0, 1, 0, 0, 1, 0x65}, {{}, {0x65}}},
      {"back to back 00 00 01 00 00 00 01", {0, 0, 1, 0, 0, 0, 1, 0x65}, {{}, {0x65}}},
      {"last unit keeps its trailing zeros", {0, 0, 0, 1, 0x65, 0x80, 0, 0}, {{0x65, 0x80, 0, 0}}},
      {"last unit keeps one trailing zero", {0, 0, 1, 0x65, 0x00}, {{0x65, 0x00}}},
      {"start code at the very end gives an empty unit", {0, 0, 1, 0x65, 0x88, 0, 0, 1}, {{0x65, 0x88}, {}}},
      {"a lone start code", {0, 0, 0, 1}, {{}}},
      {"escapes and 00 00 02 stay inside the unit",
       {0, 0, 1, 0x65, 0, 0, 3, 1, 0, 0, 2, 0, 0, 3, 0, 0, 0, 0x7F},
       {{0x65, 0, 0, 3, 1, 0, 0, 2, 0, 0, 3, 0, 0, 0, 0x7F}}},
      {"no start code at all", {0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x00}, {}},
      {"only zeros", {0, 0, 0, 0, 0}, {}},
      {"00 01 is not a start code", {0x11, 0x00, 0x01, 0x22}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetForTest();
    const std::vector<Call> calls = ReadAll(c.input);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 1].result, 0);
    EXPECT_EQ(calls[calls.size() - 2].result, 0);
    for (const Call& call : calls) EXPECT_NE(call.result, -1);
    EXPECT_EQ(UnitsOf(calls), c.units);
    EXPECT_TRUE(Frontend.warnings.empty());
  }
}

TEST_F(AnnexbReaderTest, DecodesTheHeaderByte) {
  struct Case {
    uint8_t header;
    int forbidden_zero_bit, nal_ref_idc, nal_unit_type;
  } cases[] = {
      {0x67, 0, 3, 7}, {0x65, 0, 3, 5}, {0x41, 0, 2, 1}, {0x01, 0, 0, 1}, {0x0B, 0, 0, 11},
      {0x1F, 0, 0, 31}, {0x80, 1, 0, 0}, {0xE5, 1, 3, 5}, {0x00, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ResetForTest();
    const std::vector<Call> calls = ReadAll({0, 0, 0, 1, c.header, 0x80});
    ASSERT_EQ(calls[0].result, 1) << int(c.header);
    EXPECT_EQ(calls[0].forbidden_zero_bit, c.forbidden_zero_bit) << int(c.header);
    EXPECT_EQ(calls[0].nal_ref_idc, c.nal_ref_idc) << int(c.header);
    EXPECT_EQ(calls[0].nal_unit_type, c.nal_unit_type) << int(c.header);
  }
}

TEST_F(AnnexbReaderTest, BackToBackStartCodesGiveAUnitOfType0) {
  const std::vector<Call> calls = ReadAll({0, 0, 0, 1, 0, 0, 1, 0x65, 0x88});
  ASSERT_EQ(calls[0].result, 1);
  EXPECT_EQ(calls[0].unit.size(), 3u);  // len 3: the start code alone
  EXPECT_EQ(calls[0].nal_unit_type, 0);
  EXPECT_EQ(calls[0].nal_ref_idc, 0);
  EXPECT_EQ(calls[0].forbidden_zero_bit, 0);
  ASSERT_EQ(calls[1].result, 1);
  EXPECT_EQ(calls[1].nal_unit_type, 5);
}

// Inputs around the size of the reader's blocks. The bytes 0x5A hold no
// zero, so they never form a start code.
constexpr size_t kBlock = kInputBlockSize;

TEST_F(AnnexbReaderTest, UnitCrossingABlockBoundaryComesOutWhole) {
  // The 01 of the second start code lands at these input offsets; the zeros
  // before it (two, three or five) straddle the boundary in various ways.
  struct Case {
    size_t one_at;
    size_t zeros;
  } cases[] = {
      {kBlock - 3, 2}, {kBlock - 2, 2}, {kBlock - 1, 2}, {kBlock, 2}, {kBlock + 1, 2}, {kBlock + 2, 2},
      {kBlock - 1, 3}, {kBlock, 3}, {kBlock + 1, 5}, {kBlock + 3, 5}, {kBlock + 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "01 at " << c.one_at << ", zeros " << c.zeros);
    ResetForTest();
    const size_t body = c.one_at - c.zeros - 4;  // after 00 00 01 65
    const Bytes input = Cat({{0, 0, 1, 0x65}, Repeat(0x5A, body), Repeat(0, c.zeros), {1, 0x41, 0xCC, 0x80}});
    const std::vector<Bytes> units = UnitsOf(ReadAll(input));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].size(), body + 1);
    EXPECT_EQ(units[0], Cat({{0x65}, Repeat(0x5A, body)}));
    EXPECT_EQ(units[1], (Bytes{0x41, 0xCC, 0x80}));
  }
}

TEST_F(AnnexbReaderTest, UnitsLargerThanABlockComeOutWhole) {
  for (size_t size : {kBlock - 3, kBlock - 2, kBlock + 500000, 2 * kBlock + 17}) {
    SCOPED_TRACE(size);
    ResetForTest();
    Bytes big = Repeat(0x5A, size);
    big[0] = 0x65;
    big[size / 2] = 0x00;  // a zero pair in the middle, not a start code
    big[size / 2 + 1] = 0x00;
    big.back() = 0x80;
    const std::vector<Call> calls = ReadAll(Cat({{0, 0, 0, 1}, big, {0, 0, 1, 0x41, 0x80}, {0, 0, 1}, big}));
    const std::vector<Bytes> units = UnitsOf(calls);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_TRUE(units[0] == big);
    EXPECT_EQ(units[1], (Bytes{0x41, 0x80}));
    EXPECT_TRUE(units[2] == big);  // the last unit, running to the end of the input
  }
}

// The three ways a pass takes a unit's emulation prevention away: in place
// after reading, from the bytes the reader noted while it gathered the
// unit, or dropped on the way into the NAL buffer (the conversion run).
enum class Removal { kInPlace, kNoted, kDropped };

// A unit as read (for kInPlace) and as a parser then has it: the RBSP, and
// the bytes behind it up to the unit's end as read and one more (but for the
// last unit), which a parser may look at.
struct ReadUnit {
  Bytes as_read, rbsp, behind;
};

std::vector<ReadUnit> ReadAndRemove(const Bytes& input, Removal way) {
  std::FILE* f = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), f);
  std::rewind(f);
  Reader.file = f;
  ResetStreamState();
  Reader.RemovesEmulationPrevention = way == Removal::kDropped;
  FillInputBuffer();
  std::vector<ReadUnit> units;
  NALU nalu;
  while (GetAnnexbNALU(nalu) == 1) {
    ReadUnit u;
    nalu.buf += 3;
    nalu.len -= 3;
    if (way == Removal::kInPlace) u.as_read.assign(nalu.buf, nalu.buf + nalu.len);
    const int n = way == Removal::kInPlace ? RemoveEmulationPrevention(nalu.buf, nalu.len, 1)
                                           : RemoveReadUnitEmulationPrevention(nalu);
    u.rbsp.assign(nalu.buf, nalu.buf + n);
    u.behind.assign(nalu.buf + n, nalu.buf + nalu.len + (Reader.StreamEnded ? 0 : 1));
    units.push_back(std::move(u));
  }
  Reader.RemovesEmulationPrevention = 0;
  Reader.file = nullptr;
  std::fclose(f);
  return units;
}

// A pattern at each place around the first block edge, followed by raw
// zero-heavy bytes (start codes, emulation prevention bytes, zero runs and
// pairs followed by larger bytes, unescaped) that run across the next edge:
// the units are those of a plain byte loop, and every way of removing the
// emulation prevention gives the plain loop's RBSP and the same bytes behind it.
TEST_F(AnnexbReaderTest, ZeroHeavyStreamsAcrossBlockEdges) {
  const Bytes patterns[] = {
      {0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}, {0, 0, 3, 1}, {0, 0, 3, 0, 0, 3}, {0, 0, 0, 3},
      {0, 0, 2, 0}, {0, 0, 4, 0, 0, 3}, {0, 0, 3, 3, 0, 0, 1}, {0, 0, 3},
  };
  const plain::Mix mixes[] = {plain::Mix::kZeroHeavy, plain::Mix::kLargeThirds, plain::Mix::kZeroRuns};
  std::mt19937 rng(17);
  int round = 0;
  for (const Bytes& pattern : patterns) {
    for (size_t before_edge = 0; before_edge <= 6; ++before_edge, ++round) {
      const plain::Mix mix = mixes[round % 3];
      SCOPED_TRACE(testing::Message() << "pattern " << testing::PrintToString(pattern) << " from "
                                      << before_edge << " bytes before the edge, mix " << int(mix));
      ResetForTest();
      const Bytes input = Cat({{0, 0, 1, 0x65}, Repeat(0x5A, kBlock - before_edge - 4), pattern,
                               plain::RandomBytes(rng, kBlock + rng() % 1000, mix)});
      const std::vector<Bytes> want = plain::Units(input);
      const std::vector<ReadUnit> in_place = ReadAndRemove(input, Removal::kInPlace);
      ASSERT_EQ(in_place.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) {
        ASSERT_TRUE(in_place[k].as_read == want[k]) << "unit " << k;
        ASSERT_TRUE(in_place[k].rbsp == plain::Removed(want[k], 1)) << "unit " << k;
      }
      for (const Removal way : {Removal::kNoted, Removal::kDropped}) {
        const std::vector<ReadUnit> got = ReadAndRemove(input, way);
        ASSERT_EQ(got.size(), want.size()) << int(way);
        for (size_t k = 0; k < want.size(); ++k) {
          ASSERT_TRUE(got[k].rbsp == in_place[k].rbsp) << "way " << int(way) << ", unit " << k;
          ASSERT_TRUE(got[k].behind == in_place[k].behind) << "way " << int(way) << ", unit " << k;
        }
      }
    }
  }
}

TEST_F(AnnexbReaderTest, InputOfExactlyWholeBlocks) {
  for (size_t total : {kBlock, 2 * kBlock}) {
    SCOPED_TRACE(total);
    ResetForTest();
    Bytes input = Cat({{0, 0, 1, 0x65}, Repeat(0x5A, total - 5), {0x80}});
    ASSERT_EQ(input.size(), total);
    std::vector<Bytes> units = UnitsOf(ReadAll(input));
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].size(), total - 3);
    EXPECT_EQ(units[0].back(), 0x80);

    // The same size ending in a start code: an empty last unit.
    ResetForTest();
    input = Cat({{0, 0, 1, 0x65}, Repeat(0x5A, total - 7), {0, 0, 1}});
    ASSERT_EQ(input.size(), total);
    units = UnitsOf(ReadAll(input));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].size(), total - 6);
    EXPECT_TRUE(units[1].empty());
  }
}

// The bit reader may look at the byte right behind a unit's data, so the NAL
// buffer always keeps one byte behind the unit, also when a unit fills the
// buffer to its last byte.
TEST_F(AnnexbReaderTest, KeepsAByteBehindEveryUnit) {
  for (size_t total : {size_t(64), kBlock, kBlock + 3, 2 * kBlock}) {
    SCOPED_TRACE(total);
    ResetForTest();
    Reader = AnnexbReader();  // the buffers as a fresh process has them
    const Bytes input = Cat({{0, 0, 1, 0x67}, Repeat(0x5A, total - 5), {0x81}});
    for (const Call& c : ReadAll(input)) {
      if (c.result == 1) {
        EXPECT_TRUE(c.room_after_unit) << c.unit.size();
      }
    }
  }
}

TEST_F(AnnexbReaderTest, SearchWindowForTheFirstStartCode) {
  const size_t kWindow = 7999999;
  const char* kNoStartCode = "GetAnnexbNALU can't read start code";
  struct Case {
    const char* what;
    Bytes input;
    std::vector<int> results;  // the results of the calls in order
    std::vector<Bytes> units;
    int warnings;
  } cases[] = {
      {"no start code, one byte short of the window", Repeat(0xFF, kWindow - 1), {0, 0}, {}, 0},
      {"no start code, exactly the window", Repeat(0xFF, kWindow), {-1, 0, 0}, {}, 1},
      {"no start code, the window and one byte", Repeat(0xFF, kWindow + 1), {-1, 0, 0}, {}, 1},
      {"no start code, two windows", Repeat(0xFF, 2 * kWindow), {-1, -1, 0, 0}, {}, 2},
      {"start code ending on the window's last byte", Cat({Repeat(0xFF, kWindow - 3), {0, 0, 1, 0x65, 0x80}}),
       {1, 0, 0}, {{0x65, 0x80}}, 0},
      {"start code straddling the window's end is not seen",
       Cat({Repeat(0xFF, kWindow - 2), {0, 0, 1, 0x65, 0x80}}), {-1, 0, 0}, {}, 1},
      {"start code right after a full window", Cat({Repeat(0xFF, kWindow), {0, 0, 1, 0x65, 0x80}}),
       {-1, 1, 0, 0}, {{0x65, 0x80}}, 1},
      {"start code across the block boundary after a full window",
       Cat({Repeat(0xFF, kWindow), {0, 0, 0, 1, 0x65, 0x80, 0, 0, 1, 0x41}}), {-1, 1, 1, 0, 0},
       {{0x65, 0x80}, {0x41}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetForTest();
    const std::vector<Call> calls = ReadAll(c.input);
    std::vector<int> results;
    for (const Call& call : calls) results.push_back(call.result);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(UnitsOf(calls), c.units);
    EXPECT_EQ(WarningMessages(), std::vector<std::string>(size_t(c.warnings), kNoStartCode));
  }
}

TEST_F(AnnexbReaderTest, ReadInputByteHandsOutTheInputThenEnds) {
  for (size_t total : {size_t(0), size_t(5), kBlock, kBlock + 2}) {
    SCOPED_TRACE(total);
    Bytes input(total);
    for (size_t i = 0; i < total; ++i) input[i] = uint8_t(i * 7 + i / kBlock);
    std::FILE* f = std::tmpfile();
    if (total) std::fwrite(input.data(), 1, total, f);
    std::rewind(f);
    Reader.file = f;
    ResetStreamState();
    FillInputBuffer();
    size_t got = 0;
    bool same = true;
    uint8_t b = 0;
    while (ReadInputByte(b) == 0) {
      if (got >= total || b != input[got]) same = false;
      ++got;
      if (got > total) break;
    }
    EXPECT_EQ(got, total);
    EXPECT_TRUE(same);
    EXPECT_EQ(ReadInputByte(b), -1);  // stays ended
    Reader.file = nullptr;
    std::fclose(f);
  }
}

// A short block read is the last one: bytes that arrive in the file after it
// (a file still being written) are not read in this pass.
TEST_F(AnnexbReaderTest, AShortBlockEndsTheInput) {
  stream_builder::TempDir dir;
  const std::string name = (dir.path() / "growing.264").string();
  stream_builder::WriteFile(name, {0, 0, 1, 0x09, 0xF0});
  std::FILE* f = std::fopen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Reader.file = f;
  ResetStreamState();
  FillInputBuffer();
  NALU nalu;
  ASSERT_EQ(GetAnnexbNALU(nalu), 1);
  stream_builder::WriteFile(name, {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x0C, 0xFF, 0x80});
  uint8_t b = 0;
  EXPECT_EQ(ReadInputByte(b), -1);
  EXPECT_EQ(GetAnnexbNALU(nalu), 0);
  Reader.file = nullptr;
  std::fclose(f);
}

TEST_F(AnnexbReaderTest, ANewPassReadsFromTheStartAgain) {
  const Bytes input = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE};
  std::FILE* f = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), f);
  for (int pass = 0; pass < 2; ++pass) {
    std::rewind(f);
    Reader.file = f;
    ResetStreamState();
    FillInputBuffer();
    NALU nalu;
    ASSERT_EQ(GetAnnexbNALU(nalu), 1);
    EXPECT_EQ(nalu.nal_unit_type, 7);
    ASSERT_EQ(GetAnnexbNALU(nalu), 1);
    EXPECT_EQ(nalu.nal_unit_type, 8);
    EXPECT_EQ(GetAnnexbNALU(nalu), 0);
  }
  Reader.file = nullptr;
  std::fclose(f);
}

}  // namespace
