#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "support/bit_writer.h"
#include "support/stream_run.h"

namespace {

// Bytes from a '0'/'1' string, zero-padded to whole bytes.
std::vector<uint8_t> FromBits(const std::string& s) {
  BitWriter w;
  w.bits(s);
  while (w.pos() % 8) w.u(1, 0);
  return w.bytes();
}

// A reader over bytes held in a heap block of exactly byte_len + 1 bytes:
// byte byte_len is the one byte a read may look at behind the data.
struct GuardedReader {
  GuardedReader(const std::vector<uint8_t>& data_and_next, int byte_len, int bit_pos = 0)
      : buffer(data_and_next) {
    EXPECT_EQ(data_and_next.size(), size_t(byte_len) + 1);
    br.data = buffer.data.get();
    br.byte_len = byte_len;
    br.bit_pos = bit_pos;
  }
  GuardedBuffer buffer;
  BitReader br;
};

TEST(BitReader, ExpGolombCodeWords) {
  struct Case {
    const char* bits;
    uint32_t ue;
    int32_t se;
    int length;
  } cases[] = {
      {"1", 0, 0, 1},
      {"010", 1, 1, 3},
      {"011", 2, -1, 3},
      {"00100", 3, 2, 5},
      {"00101", 4, -2, 5},
      {"0001000", 7, 4, 7},
      {"000010001", 16, -8, 9},
  };
  for (const Case& c : cases) {
    // Data: the code word, then ones, so that a mis-sized word shows.
    std::vector<uint8_t> bytes = FromBits(std::string(c.bits) + "11111111111111111111111");
    bytes.resize(4);
    GuardedReader g(bytes, 3);
    EXPECT_EQ(ReadUE("SPS: test", g.br), c.ue) << c.bits;
    EXPECT_EQ(g.br.bit_pos, c.length) << c.bits;
    g.br.bit_pos = 0;
    EXPECT_EQ(ReadSE("SPS: test", g.br), c.se) << c.bits;
    EXPECT_EQ(g.br.bit_pos, c.length) << c.bits;
  }
}

TEST(BitReader, ExpGolombWithThirtyOneLeadingZerosFillsThirtyTwoBits) {
  // 31 zeros, the 1, 31 ones: k = 2^31 - 1 + 2^31 - 1.
  std::vector<uint8_t> bytes =
      FromBits(std::string(31, '0') + "1" + std::string(31, '1') + "1");  // 64 bits
  bytes.push_back(0);
  GuardedReader g(bytes, 8);
  EXPECT_EQ(ReadUE("SPS: test", g.br), 4294967294u);
  EXPECT_EQ(g.br.bit_pos, 63);
}

TEST(BitReader, ExpGolombOfThirtyTwoOrMoreLeadingZerosFailsInPlace) {
  for (int zeros : {32, 33, 40, 63}) {
    std::vector<uint8_t> bytes = FromBits(std::string(size_t(zeros), '0') + "1" + std::string(70, '0'));
    const int byte_len = int(bytes.size()) - 1;
    GuardedReader g(bytes, byte_len, 0);
    ReadUE("SPS: test", g.br);
    EXPECT_EQ(g.br.bit_pos, 0) << zeros;
    ReadSE("SPS: test", g.br);
    EXPECT_EQ(g.br.bit_pos, 0) << zeros;
    // The reader still works after the failed read.
    g.br.bit_pos = zeros;
    EXPECT_EQ(ReadUE("SPS: test", g.br), 0u);
    EXPECT_EQ(g.br.bit_pos, zeros + 1);
  }
}

TEST(BitReader, NoReadLooksPastTheByteBehindTheData) {
  // All zeros up to and including byte byte_len: the leading-zero scan must
  // stop at the end of byte byte_len (AddressSanitizer reports any access
  // beyond the block).
  for (int byte_len : {0, 1, 2, 5, 17}) {
    for (int start = 0; start <= byte_len * 8 + 7; start += 3) {
      GuardedReader g(std::vector<uint8_t>(size_t(byte_len) + 1, 0), byte_len, start);
      EXPECT_EQ(ReadUE("SH: test", g.br), 0u);
      EXPECT_EQ(g.br.bit_pos, start);
      EXPECT_EQ(ReadSE("SH: test", g.br), 0);
      EXPECT_EQ(g.br.bit_pos, start);
      EXPECT_EQ(ReadBits(32, "SH: test", g.br), 0u);
      MoreRbspData(g.br.data, g.br.bit_pos, g.br.byte_len);
    }
  }
  // A cursor already beyond the data reads nothing.
  GuardedReader g(std::vector<uint8_t>(3, 0xff), 2, 24);
  EXPECT_EQ(ReadBits(1, "SH: test", g.br), 0u);
  EXPECT_EQ(ReadUE("SH: test", g.br), 0u);
  EXPECT_EQ(g.br.bit_pos, 24);
  g.br.bit_pos = 1000;
  EXPECT_EQ(ReadFlag("SH: test", g.br), 0u);
  EXPECT_EQ(ReadUE("SH: test", g.br), 0u);
  EXPECT_EQ(g.br.bit_pos, 1000);
  EXPECT_EQ(MoreRbspData(g.br.data, g.br.bit_pos, g.br.byte_len), 0);
}

TEST(BitReader, LimitRules) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // byte_len + 1 bytes
    int byte_len;
    int bit_pos;
    int kind;  // 0: ReadBits(n), 1: ReadUE
    int n;
    uint32_t value;
    int end_pos;  // bit_pos after the read (the start when it fails)
  } cases[] = {
      {"n 0", {0xff, 0xff}, 1, 3, 0, 0, 0, 3},
      {"ends on the last bit of byte byte_len-1", {0xAB, 0xCD, 0x00}, 2, 8, 0, 8, 0xCD, 16},
      {"seven bits of byte byte_len", {0xAB, 0xCD}, 1, 8, 0, 7, 0x66, 15},
      {"all eight bits of byte byte_len fail", {0xAB, 0xCD}, 1, 8, 0, 8, 0, 8},
      {"32 bits crossing into byte byte_len", {0x12, 0x34, 0x56, 0x78, 0x9A}, 4, 4, 0, 32, 0x23456789, 36},
      {"32 bits ending on its last bit fail", {0x12, 0x34, 0x56, 0x78, 0x9A}, 4, 8, 0, 32, 0, 8},
      {"one bit at the last bit of byte byte_len fails", {0x00, 0x01}, 1, 15, 0, 1, 0, 15},
      // 0x03 = 0000 0011: "011" at bits 13..15 of byte byte_len is ue 2.
      {"Exp-Golomb may end on the last bit of byte byte_len", {0x00, 0x03}, 1, 13, 1, 0, 2, 16},
      {"Exp-Golomb info bits past byte byte_len fail", {0x00, 0x01}, 1, 0, 1, 0, 0, 0},
      {"Exp-Golomb 1 bit on the last bit, no info bits", {0x00, 0x01}, 1, 15, 1, 0, 0, 16},
      // "01" on the last two bits of byte byte_len: its info bit would be
      // the first bit of byte byte_len + 1, outside the block.
      {"Exp-Golomb info bit one past byte byte_len fails", {0x01}, 0, 6, 1, 0, 0, 6},
  };
  for (const Case& c : cases) {
    GuardedReader g(c.bytes, c.byte_len, c.bit_pos);
    const uint32_t v = c.kind == 0 ? ReadBits(c.n, "SPS: test", g.br) : ReadUE("SPS: test", g.br);
    EXPECT_EQ(v, c.value) << c.what;
    EXPECT_EQ(g.br.bit_pos, c.end_pos) << c.what;
  }
}

TEST(BitReader, ReadFlagIsOneBit) {
  GuardedReader g({0xA0, 0x00}, 1);
  EXPECT_EQ(ReadFlag("SPS: a", g.br), 1u);
  EXPECT_EQ(ReadFlag("SPS: b", g.br), 0u);
  EXPECT_EQ(ReadFlag("SPS: c", g.br), 1u);
  EXPECT_EQ(g.br.bit_pos, 3);
}

TEST(BitReader, MoreRbspData) {
  struct Case {
    std::vector<uint8_t> bytes;
    int byte_len;
    int bit_pos;
    int expected;
  } cases[] = {
      {{0x80, 0}, 1, 0, 0},  // the stop bit itself
      {{0x80, 0}, 1, 1, 1},  // a 0 bit counts as more data
      {{0xC0, 0}, 1, 0, 1},
      {{0xC0, 0}, 1, 1, 0},
      {{0x01, 0}, 1, 7, 0},
      {{0x81, 0}, 1, 0, 1},
      {{0x80, 0x80, 0}, 2, 0, 1},
      {{0x80, 0x80, 0}, 2, 7, 1},
      {{0x00, 0x80, 0}, 2, 3, 1},
      {{0x00, 0x80, 0}, 2, 8, 0},
      {{0x00, 0x40, 0}, 2, 8, 1},
  };
  for (const Case& c : cases) {
    GuardedBuffer b(c.bytes);
    EXPECT_EQ(MoreRbspData(b.data.get(), c.bit_pos, c.byte_len), c.expected)
        << "byte " << int(c.bytes[size_t(c.bit_pos / 8)]) << " pos " << c.bit_pos;
  }
}

TEST(BitReader, WriteBitsInPlace) {
  {
    GuardedBuffer b({0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
    EXPECT_EQ(WriteBitsInPlace(b.data.get(), 8, 1001, 5, 32), 0);
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{0xff, 0x00, 0x00, 0x03, 0xE9, 0xff}));
  }
  {
    GuardedBuffer b({0x00, 0x00});
    EXPECT_EQ(WriteBitsInPlace(b.data.get(), 3, 1, 1, 1), 0);
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{0x10, 0x00}));
  }
  {
    // 60000 off the byte grid keeps every other bit.
    GuardedBuffer b({0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
    EXPECT_EQ(WriteBitsInPlace(b.data.get(), 5, 60000, 5, 32), 0);
    // 11111 then 00000000 00000000 11101010 01100000 then 111
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{0xF8, 0x00, 0x07, 0x53, 0x07, 0xff}));
  }
  {
    GuardedBuffer b({0x5A, 0x5A});
    EXPECT_EQ(WriteBitsInPlace(b.data.get(), 2, 0, 1, 0), 0);
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{0x5A, 0x5A}));
  }
  {
    // byte_len 1: bits of byte 1 may be written; the write stops when it
    // would enter byte 2, which lies outside the block.
    GuardedBuffer b({0x00, 0x00});
    EXPECT_EQ(WriteBitsInPlace(b.data.get(), 0, 0xFFF, 1, 12), 0);
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{0xff, 0xf0}));
    EXPECT_EQ(WriteBitsInPlace(b.data.get(), 4, 0xFFFFFF, 1, 24), -1);
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{0xff, 0xff}));
    EXPECT_EQ(WriteBitsInPlace(b.data.get(), 16, 0, 1, 8), -1);
    EXPECT_EQ(WriteBitsInPlace(b.data.get(), 4000, 0, 1, 32), -1);
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{0xff, 0xff}));
  }
  {
    // Written then read back at the same position.
    GuardedBuffer b({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    EXPECT_EQ(WriteBitsInPlace(b.data.get(), 11, 0xDEADBEEF, 5, 32), 0);
    BitReader br;
    br.data = b.data.get();
    br.byte_len = 5;
    br.bit_pos = 11;
    EXPECT_EQ(ReadBits(32, "VUI: test", br), 0xDEADBEEFu);
    br.bit_pos = 0;
    EXPECT_EQ(ReadBits(11, "VUI: test", br), 0x12u << 3 | 1u);
  }
}

}  // namespace
