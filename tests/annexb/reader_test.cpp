// AnnexbReader over streams in files, held against the plain splitter and
// unescaper of support/layers_annexb.h, with its emulation prevention
// bytes dropped while gathering and afterwards.
#include "annexb/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/layers_annexb.h"
#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace {

using layers::Bytes;
using layers::Hex;
using layers::NaiveEscape;
using layers::NaiveUnescape;

struct Unit {
  Bytes escaped;  // as Next returned it, without the start code (drop off only)
  Bytes rbsp;     // after RemoveEmulationPrevention
  Bytes behind;   // the buffer behind rbsp up to the unit's escaped length
  int nal_unit_type, nal_ref_idc, forbidden_zero_bit;
};

std::vector<Unit> ReadAll(const Bytes& stream, bool drop) {
  layers::TempFile file(stream);
  layers::RecordingDiagnostics diag;
  AnnexbReader reader(diag, drop);
  reader.Start(file.get());
  std::vector<Unit> units;
  NALU nalu;
  int got;
  while ((got = reader.Next(nalu)) == 1) {
    Unit u;
    EXPECT_EQ(Bytes(nalu.buf, nalu.buf + 3), (Bytes{0, 0, 1}));
    nalu.buf += kStartCodeLen;
    nalu.len -= kStartCodeLen;
    if (!drop) u.escaped.assign(nalu.buf, nalu.buf + nalu.len);
    const int escaped_len = nalu.len;
    nalu.len = reader.RemoveEmulationPrevention(nalu);
    u.rbsp.assign(nalu.buf, nalu.buf + nalu.len);
    u.behind.assign(nalu.buf + nalu.len, nalu.buf + escaped_len);
    u.nal_unit_type = nalu.nal_unit_type;
    u.nal_ref_idc = nalu.nal_ref_idc;
    u.forbidden_zero_bit = nalu.forbidden_zero_bit;
    units.push_back(std::move(u));
  }
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(reader.Ended() || units.empty());
  EXPECT_TRUE(diag.warnings.empty());
  return units;
}

// Both ways of reading give the plain splitter's units, unescaped plainly,
// and leave the same bytes behind each unit.
void ExpectUnitsOf(const Bytes& stream) {
  const std::vector<Bytes> want = layers::SplitAnnexB(stream);
  const std::vector<Unit> copied = ReadAll(stream, false);
  const std::vector<Unit> dropped = ReadAll(stream, true);
  ASSERT_EQ(copied.size(), want.size());
  ASSERT_EQ(dropped.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    const Bytes rbsp = NaiveUnescape(want[i]);
    ASSERT_TRUE(layers::SameBytes(copied[i].escaped, want[i]));
    ASSERT_TRUE(layers::SameBytes(copied[i].rbsp, rbsp));
    ASSERT_TRUE(layers::SameBytes(dropped[i].rbsp, rbsp));
    ASSERT_TRUE(layers::SameBytes(dropped[i].behind, copied[i].behind));
    const int header = want[i].empty() ? 0 : want[i][0];
    EXPECT_EQ(copied[i].nal_unit_type, header & 0x1F);
    EXPECT_EQ(copied[i].nal_ref_idc, (header >> 5) & 3);
    EXPECT_EQ(copied[i].forbidden_zero_bit, header >> 7);
    EXPECT_EQ(dropped[i].nal_unit_type, header & 0x1F);
  }
}

TEST(AnnexbReader, SmallStreams) {
  struct Case {
    const char* what;
    Bytes stream;
    size_t units;
  } cases[] = {
      {"start codes of 3 and 4 bytes", {0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x64, 0, 0x1F, 0, 0, 1, 0x68, 0xEE}, 3},
      {"bytes before the first start code", {0xFF, 0, 0x12, 0, 0, 1, 0x09, 0x10}, 1},
      {"zeros before a start code", {0, 0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 0, 0, 1, 0x41, 0x9A}, 2},
      {"zeros at the end of the stream", {0, 0, 1, 0x65, 0x88, 0x80, 0, 0, 0, 0}, 1},
      {"emulation prevention", {0, 0, 1, 0x06, 0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 3, 0x80}, 1},
      {"the byte after a dropped 03 is not looked at", {0, 0, 1, 0x06, 0, 0, 3, 3, 0, 0, 3, 0x80}, 1},
      {"03 ending a unit", {0, 0, 1, 0x0C, 0x11, 0, 0, 3, 0, 0, 1, 0x09, 0x10}, 2},
      {"03 behind three zeros is kept", {0, 0, 1, 0x0C, 0x11, 0, 0, 0, 3, 0x22}, 1},
      {"a header byte 00 is no zero of a pair", {0, 0, 1, 0x00, 0, 3, 1, 0x22, 0, 0, 1, 0x09, 0x10}, 2},
      {"start code at the very end", {0, 0, 1, 0x09, 0x10, 0, 0, 1}, 2},
      {"forbidden bit", {0, 0, 1, 0xE5, 0x10}, 1},
      {"no start code", {0xFF, 0xFF, 0x01, 0xFF}, 0},
      {"zeros only", {0, 0, 0, 0, 0}, 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(layers::SplitAnnexB(c.stream).size(), c.units);
    ExpectUnitsOf(c.stream);
  }
}

// Random bytes, half of them zero and many others 01..03, so that escapes
// come close together.
Bytes ZeroHeavy(std::mt19937& rng, size_t n) {
  Bytes out(n);
  for (uint8_t& b : out) {
    const uint32_t r = rng() % 16;
    b = r < 8 ? 0 : r < 12 ? uint8_t(1 + r % 3) : uint8_t(rng());
  }
  return out;
}

// A unit as a stream carries it: a header byte that is not zero, the body
// escaped.
Bytes EscapedUnit(std::mt19937& rng, size_t body) {
  Bytes rbsp = ZeroHeavy(rng, body);
  rbsp.insert(rbsp.begin(), uint8_t(0x20 | (1 + rng() % 31)));
  return NaiveEscape(rbsp);
}

void AppendStartCode(Bytes& s, int length) {
  for (int i = 0; i + 1 < length; ++i) s.push_back(0);
  s.push_back(1);
}

// A start code, emulation prevention bytes and zeros before a start code,
// at each offset around the end of the first input block.
TEST(AnnexbReader, PatternsAcrossTheBlockEdge) {
  const Bytes patterns[] = {
      {0, 0, 1, 0x41, 0x9A},        // a start code
      {0, 0, 0, 1, 0x41, 0x9A},     // a four-byte one
      {0, 0, 0, 0, 0, 1, 0x41},     // zeros before a start code
      {0, 0, 3, 1, 0x55},           // an emulation prevention byte within a unit
      {0, 0, 3, 0, 0, 3, 0, 0, 1},  // two, the second ending the unit
      {0, 0, 3, 3, 0x55},
  };
  std::mt19937 rng(3);
  for (const Bytes& pattern : patterns) {
    for (uint32_t back = 0; back < 10; ++back) {
      SCOPED_TRACE(Hex(pattern) + " at " + std::to_string(back) + " bytes before the block end");
      Bytes s = {0, 0, 0, 1, 0x65};
      while (s.size() < kInputBlockSize - back - 64) s.push_back(uint8_t(0x10 + rng() % 0xE0));
      const Bytes escaped = EscapedUnit(rng, 40);  // zeros up to the pattern
      s.insert(s.end(), escaped.begin() + 1, escaped.end());
      while (s.size() < kInputBlockSize - back) s.push_back(0x77);
      s.insert(s.end(), pattern.begin(), pattern.end());
      s.insert(s.end(), {0x88, 0x99, 0, 0, 1, 0x09, 0x10});
      ExpectUnitsOf(s);
    }
  }
}

TEST(AnnexbReader, RandomStreamsWithLargeUnits) {
  std::mt19937 rng(5);
  Bytes s = {0x00, 0xFF};  // not a unit
  for (int i = 0; i < 300; ++i) {
    AppendStartCode(s, 3 + int(rng() % 2));
    const uint32_t r = rng() % 100;
    const size_t body = r < 3 ? 300000 + rng() % 400000 : r < 20 ? rng() % 6000 : rng() % 200;
    const Bytes unit = EscapedUnit(rng, body);
    s.insert(s.end(), unit.begin(), unit.end());
    s.insert(s.end(), rng() % 4, 0);  // trailing zeros
  }
  ExpectUnitsOf(s);
}

}  // namespace
