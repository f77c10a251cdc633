/*
 * Runs SyntaxReader over hand-made bits and checks the values it stores, the range failure it
 * keeps and the positions it notes for watched fields. It reads through a BitReader that the test
 * also holds, so position and overrun are asked of that one. ok() turns false on a range failure
 * as well as on an overrun, while failure() tells of the range failure alone.
 */
#include "bitstream/syntax.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace {

using layers::Bytes;
using layers::FromBits;

TEST(SyntaxReader, FirstRangeFailureIsRecordedValuesClampedReadingGoesOn) {
  // ue 40 (0..31), ue 5 (0..3), u(4) 9 (0..12), se -7 (-3..3), ue 6 (unbounded).
  const Bytes data = FromBits("00000101001 00110 1001 0001111 00111");
  BitReader br(data.data(), data.size());
  SyntaxReader r(br);
  uint32_t a = 0, b = 0, c = 0, e = 0;
  int32_t d = 0;
  r.ue("a", a, 0, 31);
  r.ue("b", b, 0, 3);
  r.u("c", 4, c, 0, 12);
  r.se("d", d, -3, 3);
  r.ue("e", e);
  // Four values are in question and a, b and d are out of range, yet the record stays with a and
  // its raw value 40, not the clamped 31.
  EXPECT_STREQ(r.failure().name, "a");
  EXPECT_EQ(r.failure().field, &a);
  EXPECT_EQ(r.failure().value, 40);
  EXPECT_EQ(r.failure().lo, 0);
  EXPECT_EQ(r.failure().hi, 31);
  EXPECT_EQ(a, 31u);
  EXPECT_EQ(b, 3u);
  EXPECT_EQ(c, 9u);
  EXPECT_EQ(d, -3);
  EXPECT_EQ(e, 6u);
  // Clamping changes the stored value only; each code word is still consumed in full, or e would
  // not come out as 6.
  EXPECT_EQ(br.position(), 11 + 5 + 4 + 7 + 5);
  EXPECT_FALSE(br.overrun());
  EXPECT_FALSE(r.ok());
}

TEST(SyntaxReader, ValueBelowItsRangeIsClampedUp) {
  const Bytes data = FromBits("011 1");  // se -1, then a flag
  BitReader br(data.data(), data.size());
  SyntaxReader r(br);
  int32_t v = 0;
  uint32_t f = 0;
  r.se("v", v, 2, 9);
  r.flag("f", f);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(f, 1u);
  EXPECT_EQ(r.failure().field, &v);
  EXPECT_EQ(r.failure().value, -1);
}

// The 0 that an overrun read returns is not a value of the stream: it is no
// range failure, though the read is not ok.
TEST(SyntaxReader, OverrunIsNoRangeFailure) {
  const Bytes data = FromBits("1");
  BitReader br(data.data(), data.size());
  SyntaxReader r(br);
  uint32_t a = 0, b = 0;
  // Only 8 bits are there, so this read overruns. Its 0 lies below the minimum of 1 and would
  // count as a range failure if it were tested.
  r.u("a", 16, a, 1, 10);
  r.ue("b", b, 1, 10);
  EXPECT_EQ(r.failure().name, nullptr);
  EXPECT_TRUE(br.overrun());
  EXPECT_FALSE(r.ok());
}

TEST(SyntaxReader, WatchedFieldsReportWhereTheyBegin) {
  const Bytes data = FromBits("101 1 00100 0000000000001111 1");
  BitReader br(data.data(), data.size());
  SyntaxReader r(br);
  uint32_t a = 0, flag = 0, b = 0, c = 0, unread = 0, unwatched = 0, fifth = 0;
  r.watch(&flag);
  r.watch(&b);
  r.watch(&c);
  r.watch(&unread);
  r.watch(&fifth);  // one more than the reader keeps
  r.u("a", 3, a);
  r.flag("flag", flag);
  r.ue("b", b);
  r.u("c", 16, c);
  r.flag("unwatched", unwatched);
  // Reads a padding bit behind the 26 given, so nothing overruns and ok() holds. The field was
  // read, but its watch was not kept, hence the -1 below.
  r.flag("fifth", fifth);
  EXPECT_EQ(r.position_of(&flag), 3);
  EXPECT_EQ(r.position_of(&b), 4);
  EXPECT_EQ(r.position_of(&c), 9);
  EXPECT_EQ(r.position_of(&unread), -1);
  EXPECT_EQ(r.position_of(&unwatched), -1);
  EXPECT_EQ(r.position_of(&fifth), -1);
  EXPECT_EQ(b, 3u);
  EXPECT_EQ(c, 15u);
  EXPECT_TRUE(r.ok());
}

}  // namespace
