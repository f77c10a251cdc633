// The byte-stream rules written plainly, byte by byte, for the tests to hold
// the engine's scans against, and the kinds of bytes that stress those scans.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace plain {

using Bytes = std::vector<uint8_t>;

// The first i in [from, limit - 2) that starts 00 00 0x with x <= 3; limit
// when there is none.
inline size_t FindZeroTriple(const uint8_t* d, size_t from, size_t limit) {
  for (size_t i = from; i + 2 < limit; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] <= 3) return i;
  return limit;
}

// The removal loop: a zero counter, a 0x03 removed when the counter is
// exactly 2, the byte after it copied without a test, a final removable 0x03
// dropped. Bytes before start are kept and not looked at.
inline Bytes Removed(const Bytes& in, int start) {
  if (int(in.size()) < start) return in;
  Bytes out(in.begin(), in.begin() + start);
  int z = 0;
  for (size_t j = size_t(start); j < in.size(); ++j) {
    if (z == 2 && in[j] == 3) {
      if (j == in.size() - 1) break;
      ++j;
      z = 0;
    }
    out.push_back(in[j]);
    z = in[j] == 0 ? z + 1 : 0;
  }
  return out;
}

// The units of a byte stream: the bytes after each 00 00 01 up to the
// zeros before the next one; the last unit runs to the end of the stream.
inline std::vector<Bytes> Units(const Bytes& s) {
  std::vector<size_t> starts;  // indexes behind each 00 00 01
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = s.size();
    if (k + 1 < starts.size()) {
      end = starts[k + 1] - 3;
      while (end > starts[k] && s[end - 1] == 0) --end;
    }
    units.emplace_back(s.begin() + long(starts[k]), s.begin() + long(end));
  }
  return units;
}

// Byte mixes that the scans find hard in different ways.
enum class Mix {
  kZeroHeavy,   // four in ten bytes zero, the rest mostly 01..04: triples every few bytes
  kLargeThirds, // zero pairs everywhere, followed by 04..FF; a triple one in 2,000 pairs
  kZeroRuns,    // long zero runs ending in any byte
  kNoZeros,     // random bytes 01..FF
};
constexpr Mix kMixes[] = {Mix::kZeroHeavy, Mix::kLargeThirds, Mix::kZeroRuns, Mix::kNoZeros};

inline Bytes RandomBytes(std::mt19937& rng, size_t len, Mix mix) {
  Bytes b(len);
  switch (mix) {
    case Mix::kZeroHeavy: {
      static const uint8_t alphabet[] = {0, 0, 0, 0, 1, 2, 3, 3, 4, 0x80};
      for (uint8_t& x : b) x = alphabet[rng() % sizeof alphabet];
      break;
    }
    case Mix::kLargeThirds:
      for (size_t i = 0; i < len; ++i) {
        if (i >= 2 && b[i - 2] == 0 && b[i - 1] == 0)
          b[i] = rng() % 2000 == 0 ? uint8_t(rng() % 4) : uint8_t(4 + rng() % 252);
        else
          b[i] = rng() % 8 < 3 ? 0 : uint8_t(1 + rng() % 255);
      }
      break;
    case Mix::kZeroRuns:
      for (size_t i = 0; i < len;) {
        size_t run = rng() % 40;
        for (; run && i < len; --run) b[i++] = 0;
        if (i < len) b[i++] = uint8_t(rng());
      }
      break;
    case Mix::kNoZeros:
      for (uint8_t& x : b) x = uint8_t(1 + rng() % 255);
      break;
  }
  return b;
}

}  // namespace plain
