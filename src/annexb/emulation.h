// Emulation prevention (removal and insertion) and the RBSP stop bit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "annexb/zero_pair.h"

namespace cadmere::detail {

// Removes emulation_prevention_three_byte bytes from buf[start..len) in place;
// returns the new length.
int RemoveEmulationPrevention(uint8_t* buf, int len, int start);
// Bytes from data[0] up to and including the last byte holding a 1 bit.
int FindRbspStopBit(const uint8_t* data, int length);
// Escapes data[0..len) in place and returns the new length; data must have
// room for the added bytes (at most len / 2 + 1).
int InsertEmulationPrevention(uint8_t* data, int len);
// The escaped form of data[0..len) into out (room for len + len / 2 + 1
// bytes); returns its length. data is left as it was.
int EscapeInto(const uint8_t* data, int len, uint8_t* out);
// Room that escaping a unit of len bytes may need.
constexpr int EscapedRoom(int len) { return len + len / 2 + 2; }

// The escaped form of d[0..len) as it is built: run(from, count) for each
// stretch of source bytes and insert() for each 0x03 put in, in order.
// A 0x03 goes before a byte 00..03 that follows two zero bytes (from index 3
// on, counting zeros only since the last insertion), and after a final zero
// byte.
template <class Run, class Insert>
void ForEachEscapedPiece(const uint8_t* d, int len, Run run, Insert insert) {
  if (len <= 0) return;
  const size_t n = size_t(len);
  size_t seg = 0;  // first source byte not yet handed on
  size_t pos = 0;  // next place to look for a triple; zeros before it do not count
  for (;;) {
    // 00 00 0x (x <= 3) inside the unit; the 03 goes before the 0x.
    const size_t t = FindZeroTriple(d, pos, n);
    if (t >= n) break;
    if (t == 0) {  // ends at index 2: not escaped
      pos = 1;
      continue;
    }
    const size_t j = t + 2;
    run(d + seg, j - seg);
    insert();
    seg = j;
    pos = j;
  }
  run(d + seg, n - seg);
  if (d[n - 1] == 0) insert();
}

}  // namespace cadmere::detail
