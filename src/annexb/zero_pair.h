// The scan that every Annex B pattern starts with: two zero bytes followed
// by 00, 01, 02 or 03. Start codes (00 00 01), emulation prevention bytes
// (00 00 03) and the places where one has to be inserted (00 00 0x) are all
// such triples, and in coded data they are rare, so the reader and both
// emulation prevention conversions look for them a block at a time and
// test the few they find byte by byte. Zero pairs alone are not rare: in
// near-lossless coded data a pair comes every 200 bytes or so, but hardly
// any is followed by such a byte, so the vector loops test the third byte
// as well and stop only for the triples.
#pragma once
#include <cstddef>
#include <cstdint>

namespace cadmere::detail {

// The block scan behind FindZeroTriple.
size_t FindZeroTripleInBlocks(const uint8_t* d, size_t from, size_t limit);

// The first i in [from, limit - 2) with d[i] == 0, d[i + 1] == 0 and
// d[i + 2] <= 3 (all three bytes lie before limit); limit when there is
// none. Nothing before from or from limit on is read. Triples come in runs
// where there are zero runs, so the first few places are looked at here
// before the block scan starts.
inline size_t FindZeroTriple(const uint8_t* d, size_t from, size_t limit) {
  const size_t near = from + 8 < limit ? from + 8 : limit;
  for (size_t i = from; i + 2 < near; ++i)
    if ((d[i] | d[i + 1]) == 0 && d[i + 2] <= 3) return i;
  if (near == limit) return limit;
  return FindZeroTripleInBlocks(d, near - 2, limit);
}

// The block scans that this build and processor can run, fastest first and
// ending with an entry without find; the last real one is the portable word
// loop. FindZeroTripleInBlocks uses the first. Listed for the tests, which
// hold each of them against a plain byte loop.
struct ZeroTripleScan {
  const char* name;
  size_t (*find)(const uint8_t* d, size_t from, size_t limit);
};
const ZeroTripleScan* ZeroTripleScans();

}  // namespace cadmere::detail
