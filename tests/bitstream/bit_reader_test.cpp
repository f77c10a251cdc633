#include "bitstream/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace {

using layers::BitAt;
using layers::Bytes;
using layers::FromBits;

// Skips n bits in reads of at most 32.
void Skip(BitReader& br, int64_t n) {
  while (n > 0) {
    const int step = n > 32 ? 32 : int(n);
    br.u(step);
    n -= step;
  }
}

TEST(BitReader, FixedWidthReadsAtEveryOffsetAndWidth) {
  std::mt19937 rng(7);
  Bytes data(10);
  for (uint8_t& b : data) b = uint8_t(rng());
  const int64_t bits = int64_t(data.size()) * 8;
  for (int64_t from = 0; from < bits; ++from) {
    for (int n = 1; n <= 32 && from + n <= bits; ++n) {
      BitReader br(data.data(), data.size());
      Skip(br, from);
      uint32_t want = 0;
      for (int i = 0; i < n; ++i) want = (want << 1) | uint32_t(BitAt(data.data(), from + i));
      ASSERT_EQ(br.u(n), want) << "from " << from << " width " << n;
      ASSERT_EQ(br.position(), from + n);
      ASSERT_FALSE(br.overrun());
    }
    BitReader br(data.data(), data.size());
    Skip(br, from);
    EXPECT_EQ(br.flag(), uint32_t(BitAt(data.data(), from))) << from;
  }
}

TEST(BitReader, ExpGolombCodeWordsAtEveryOffset) {
  struct Case {
    std::string bits;
    uint32_t ue;
    int32_t se;
  } cases[] = {
      {"1", 0, 0},
      {"010", 1, 1},
      {"011", 2, -1},
      {"00100", 3, 2},
      {"00101", 4, -2},
      {"0001000", 7, 4},
      {"000010001", 16, -8},
      // The longest words: 31 zeros, the 1, 31 info bits.
      {std::string(31, '0') + "1" + std::string(31, '1'), 0xFFFFFFFEu, INT32_MIN + 1},
      {std::string(31, '0') + "1" + std::string(30, '1') + "0", 0xFFFFFFFDu, INT32_MAX},
  };
  for (const Case& c : cases) {
    const std::string& word = c.bits;
    const int64_t length = layers::BitCount(word);
    for (int offset = 0; offset < 8; ++offset) {
      // Ones before the word and after it, so that a word read too long or
      // too short shows in its value or its end.
      const Bytes data = FromBits(std::string(size_t(offset), '1') + word + std::string(16, '1'));
      BitReader a(data.data(), data.size());
      a.u(offset);
      EXPECT_EQ(a.ue(), c.ue) << c.bits << " at " << offset;
      EXPECT_EQ(a.position(), offset + length) << c.bits << " at " << offset;
      BitReader b(data.data(), data.size());
      b.u(offset);
      EXPECT_EQ(b.se(), c.se) << c.bits << " at " << offset;
      EXPECT_EQ(b.position(), offset + length) << c.bits << " at " << offset;
      EXPECT_FALSE(a.overrun() || b.overrun());
    }
  }
}

// Every way a read can run past the end: it returns 0, the reader is overrun
// and stands at the end, and every read after it returns 0 as well.
TEST(BitReader, OverrunIsSticky) {
  struct Case {
    const char* what;
    std::string bits;  // the data, zero-padded to whole bytes
    int skip;          // bits read first, within the data
    char kind;         // 'u' (width n), 'e' ue, 's' se
    int n;
  } cases[] = {
      {"u one bit past the end", "10110011 1", 9, 'u', 8},
      {"u of 32 bits from the last bit", "11111111", 7, 'u', 32},
      {"u wider than 32 bits", "11111111 11111111 11111111 11111111 11111111", 0, 'u', 33},
      {"ue whose zeros reach the end", "11110000 00000000", 4, 'e', 0},
      {"ue whose info bits run past the end", "00000000 01011", 0, 'e', 0},
      {"se whose info bits run past the end", "00000000 01011", 0, 's', 0},
      {"ue with 32 leading zeros", "00000000 00000000 00000000 00000000 11111111 11111111 11111111 11111111 1", 0,
       'e', 0},
  };
  for (const Case& c : cases) {
    Bytes data = FromBits(c.bits);
    BitReader br(data.data(), data.size());
    br.u(c.skip);
    ASSERT_FALSE(br.overrun()) << c.what;
    const int64_t got = c.kind == 'u' ? br.u(c.n) : c.kind == 'e' ? br.ue() : br.se();
    EXPECT_EQ(got, 0) << c.what;
    EXPECT_TRUE(br.overrun()) << c.what;
    EXPECT_EQ(br.position(), br.size_bits()) << c.what;
    EXPECT_EQ(br.u(1), 0u) << c.what;
    EXPECT_EQ(br.flag(), 0u) << c.what;
    EXPECT_EQ(br.ue(), 0u) << c.what;
    EXPECT_EQ(br.se(), 0) << c.what;
    EXPECT_FALSE(br.more_rbsp_data()) << c.what;
    EXPECT_TRUE(br.overrun()) << c.what;
  }
}

TEST(BitReader, ReadsEndingOnTheLastBitDoNotOverrun) {
  const Bytes data = FromBits("10101010 00000011");  // ue 2 ("011") on the last three bits
  BitReader a(data.data(), data.size());
  EXPECT_EQ(a.u(16), 0xAA03u);
  EXPECT_FALSE(a.overrun());
  BitReader b(data.data(), data.size());
  b.u(13);
  EXPECT_EQ(b.ue(), 2u);
  EXPECT_EQ(b.position(), 16);
  EXPECT_FALSE(b.overrun());
  EXPECT_EQ(b.u(0), 0u);
  EXPECT_FALSE(b.overrun());
  // The next read is the first to overrun.
  EXPECT_EQ(b.flag(), 0u);
  EXPECT_TRUE(b.overrun());
}

TEST(BitReader, MoreRbspData) {
  struct Case {
    std::string bits;
    int pos;
    bool expected;
  } cases[] = {
      {"10000000", 0, false},  // at the stop bit
      {"11000000", 0, true},
      {"11000000", 1, false},
      {"01000000", 0, true},  // a 0 bit before the stop bit is data
      {"00000001", 7, false},
      {"10000001", 0, true},
      {"00000000 10000000", 3, true},
      {"00000000 10000000", 8, false},
      {"01000000 00000000 00000000", 0, true},  // zero bytes after the stop bit
      {"01000000 00000000 00000000", 1, false},
      {"00000000 00000000", 0, false},  // no stop bit at all
      {"11111111", 8, false},          // at the end
  };
  for (const Case& c : cases) {
    const Bytes data = FromBits(c.bits);
    BitReader br(data.data(), data.size());
    br.u(c.pos);
    EXPECT_EQ(br.more_rbsp_data(), c.expected) << c.bits << " at " << c.pos;
    EXPECT_EQ(br.position(), c.pos) << "more_rbsp_data moved the reader";
  }
}

}  // namespace
