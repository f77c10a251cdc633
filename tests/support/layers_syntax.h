// Checks of a syntax structure walked by SyntaxReader and SyntaxWriter.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "bitstream/syntax.h"
#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace layers {

// A read that met no range failure and did not run out.
inline testing::AssertionResult Intact(const SyntaxReader& r, const BitReader& br) {
  if (r.failure().name)
    return testing::AssertionFailure() << r.failure().name << " is " << r.failure().value << ", outside "
                                       << r.failure().lo << " to " << r.failure().hi;
  if (br.overrun()) return testing::AssertionFailure() << "the read ran past the end";
  return testing::AssertionSuccess();
}

// Bits [from, end of data) are a 1 and then zeros up to the end of the last
// byte (rbsp_trailing_bits, or an SEI payload's alignment). With
// may_be_empty, from may also stand at the very end.
inline testing::AssertionResult EndsWithStopBit(const Bytes& data, int64_t from, bool may_be_empty = false) {
  const int64_t bits = int64_t(data.size()) * 8;
  if (may_be_empty && from == bits) return testing::AssertionSuccess();
  if (from >= bits || bits - from > 8 || !BitAt(data.data(), from))
    return testing::AssertionFailure() << "the read ended at bit " << from << " of " << bits
                                       << ", not on the stop bit in the last byte";
  for (int64_t p = from + 1; p < bits; ++p)
    if (BitAt(data.data(), p)) return testing::AssertionFailure() << "bit " << p << " after the stop bit is set";
  return testing::AssertionSuccess();
}

// Reads body (an RBSP without its header byte, up to its stop bit) with
// walk, expects it intact and ending on the trailing bits, then writes the
// fields with walk again, the bits behind them copied as they came, and
// expects body back.
template <class Walk>
void ExpectRbspRoundTrip(const Bytes& body, Walk&& walk) {
  BitReader br(body.data(), body.size());
  SyntaxReader r(br);
  walk(r);
  ASSERT_TRUE(Intact(r, br));
  EXPECT_TRUE(EndsWithStopBit(body, br.position()));
  Bytes out;
  BitWriter bw(out);
  SyntaxWriter w(bw);
  walk(w);
  EXPECT_EQ(bw.position(), br.position());
  bw.copy_bits(body.data(), br.position(), int64_t(body.size()) * 8);
  EXPECT_TRUE(layers::SameBytes(out, body));
}

}  // namespace layers
