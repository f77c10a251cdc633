/*
 * Holds BitWriter's output against bit strings written by hand, against BitReader and against the
 * source bits of a copy. A writer appends to a byte vector the test owns, so the tests read that
 * vector directly, without a closing call. Its position counts bits while the vector grows in
 * whole bytes, and both are checked, since a wrong length can hide in the padding of the last
 * byte.
 */
#include "bitstream/bit_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace {

using layers::BitAt;
using layers::Bytes;
using layers::FromBits;

TEST(BitWriter, WritesTheExpectedBits) {
  struct Case {
    const char* what;
    void (*write)(BitWriter&);
    // Spaces only group the digits. FromBits pads with zeros to a whole byte, so "10011 1"
    // compares as 10011100.
    const char* bits;
  } cases[] = {
      {"ue 0", [](BitWriter& w) { w.ue(0); }, "1"},
      {"ue 1", [](BitWriter& w) { w.ue(1); }, "010"},
      {"ue 2", [](BitWriter& w) { w.ue(2); }, "011"},
      {"ue 3", [](BitWriter& w) { w.ue(3); }, "00100"},
      {"ue 2^32-2", [](BitWriter& w) { w.ue(0xFFFFFFFEu); }, "0000000000000000000000000000000 1 1111111111111111111111111111111"},
      {"se 1, -1, 2, -2", [](BitWriter& w) { w.se(1), w.se(-1), w.se(2), w.se(-2); }, "010 011 00100 00101"},
      {"u 5 of 0x13, flag", [](BitWriter& w) { w.u(5, 0x13), w.flag(1); }, "10011 1"},
      {"u 0 writes nothing", [](BitWriter& w) { w.u(0, 1), w.flag(0); }, "0"},
      {"trailing bits mid-byte", [](BitWriter& w) { w.u(3, 5), w.trailing_bits(); }, "101 1 0000"},
      {"trailing bits on a byte boundary", [](BitWriter& w) { w.u(8, 0xAB), w.trailing_bits(); }, "10101011 10000000"},
  };
  for (const Case& c : cases) {
    Bytes out;
    BitWriter w(out);
    c.write(w);
    EXPECT_EQ(out, FromBits(c.bits)) << c.what;
    // The byte comparison can't tell written zeros from padding; the position can: "10011 1" must
    // end at 6, not 8.
    EXPECT_EQ(w.position(), layers::BitCount(c.bits)) << c.what;
  }
}

TEST(BitWriter, RoundTripsWithBitReader) {
  struct Element {
    char kind;  // 'u', 'e' (ue), 's' (se)
    int n;
    // 64 bits wide, so that one field holds both 0xFFFFFFFE and negative values.
    int64_t value;
  } elements[] = {
      {'e', 0, 0},          {'e', 0, 1},         {'u', 3, 5},           {'e', 0, 2},
      {'e', 0, 0x7FFFFFFE}, {'s', 0, -1},        {'s', 0, -2},          {'u', 32, 0xFFFFFFFF},
      {'s', 0, 1},          {'e', 0, 0xFFFFFFFE}, {'s', 0, INT32_MIN + 1}, {'u', 17, 0x1ABCD},
      {'s', 0, INT32_MAX},  {'u', 1, 1},         {'s', 0, -1000},       {'e', 0, 255},
      {'u', 32, 0},         {'e', 0, 65535},     {'s', 0, 0},           {'u', 7, 0x40},
  };
  Bytes out;
  BitWriter w(out);
  // The writer's position after each element; a code word of wrong length then fails at its own
  // element instead of garbling later ones.
  std::vector<int64_t> ends;
  for (const Element& e : elements) {
    if (e.kind == 'u') w.u(e.n, uint32_t(e.value));
    if (e.kind == 'e') w.ue(uint32_t(e.value));
    if (e.kind == 's') w.se(int32_t(e.value));
    ends.push_back(w.position());
  }
  BitReader br(out.data(), out.size());
  for (size_t i = 0; i < std::size(elements); ++i) {
    const Element& e = elements[i];
    const int64_t got = e.kind == 'u' ? int64_t(br.u(e.n)) : e.kind == 'e' ? int64_t(br.ue()) : int64_t(br.se());
    EXPECT_EQ(got, e.value) << "element " << i;
    EXPECT_EQ(br.position(), ends[i]) << "element " << i;
  }
  EXPECT_FALSE(br.overrun());
}

TEST(BitWriter, CopyBitsAtUnalignedOffsets) {
  std::mt19937 rng(11);
  Bytes src(40);
  for (uint8_t& b : src) b = uint8_t(rng());
  // Lead and from together pair each bit offset in the output byte with each in the source byte.
  // The furthest read ends at bit 15 + 250 = 265 of the 320 in src.
  for (int lead = 0; lead < 8; ++lead) {
    for (int64_t from = 0; from < 16; ++from) {
      for (int64_t count : {0, 1, 7, 8, 9, 15, 16, 64, 100, 250}) {
        Bytes out;
        BitWriter w(out);
        for (int i = 0; i < lead; ++i) w.flag(1);
        // The last argument is the end position in src, not a count.
        w.copy_bits(src.data(), from, from + count);
        ASSERT_EQ(w.position(), lead + count);
        // Rounded up to whole bytes: lead 5 and count 9 make 14 bits in 2 bytes, with 2 bits left
        // clear.
        ASSERT_EQ(out.size(), size_t((lead + count + 7) / 8));
        for (int i = 0; i < lead; ++i) ASSERT_EQ(BitAt(out.data(), i), 1);
        for (int64_t i = 0; i < count; ++i)
          ASSERT_EQ(BitAt(out.data(), lead + i), BitAt(src.data(), from + i))
              << "lead " << lead << " from " << from << " count " << count << " bit " << i;
        // The bits after the copy in the last byte stay clear.
        for (int64_t p = lead + count; p < int64_t(out.size()) * 8; ++p) ASSERT_EQ(BitAt(out.data(), p), 0);
      }
    }
  }
}

}  // namespace
