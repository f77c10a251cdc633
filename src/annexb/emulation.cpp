#include "annexb/emulation.h"

#include <cstring>
#include <vector>

#include "annexb/zero_pair.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define CADMERE_HAVE_AVX2 1
#else
#define CADMERE_HAVE_AVX2 0
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace cadmere::detail {

namespace {

// Index of the lowest set bit of a non-zero mask.
inline int LowestBit(uint64_t mask) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctzll(mask);
#elif defined(_MSC_VER)
  unsigned long k;
  _BitScanForward64(&k, mask);
  return int(k);
#else
  int k = 0;
  while (!((mask >> k) & 1)) ++k;
  return k;
#endif
}

}  // namespace

namespace {

size_t FindZeroTripleBytes(const uint8_t* d, size_t i, size_t limit) {
  for (; i + 2 < limit; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] <= 3) return i;
  return limit;
}

// Eight places a round: a word without a zero byte starts no triple.
size_t FindZeroTripleWords(const uint8_t* d, size_t i, size_t limit) {
  while (i + 10 <= limit) {
    uint64_t w;
    std::memcpy(&w, d + i, 8);
    if (((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0) {
      const size_t k = FindZeroTripleBytes(d, i, i + 10);
      if (k < i + 10) return k;
    }
    i += 8;
  }
  return FindZeroTripleBytes(d, i, limit);
}

// A lane of d[k] | d[k + 1] is zero where a zero pair starts, and of that
// | (d[k + 2] & ~3) where a triple starts; the smallest lane of a round tells
// whether the round holds one. Most rounds hold no pair, and only those that
// do have their third bytes looked at.
#if defined(__SSE2__) || defined(_M_X64)
size_t FindZeroTripleSse2(const uint8_t* d, size_t i, size_t limit) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i three = _mm_set1_epi8(3);
  const auto at = [d](size_t j) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + j)); };
  const auto pairs16 = [at](size_t k) { return _mm_or_si128(at(k), at(k + 1)); };
  const auto triples16 = [at, three](__m128i pairs, size_t k) {
    return _mm_or_si128(pairs, _mm_andnot_si128(three, at(k + 2)));
  };
  const auto lowest_is_zero = [zero](__m128i a, __m128i b, __m128i c, __m128i e) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, e)), zero)) != 0;
  };
  // A round reads up to d[i + 65] (a 16-lane step up to d[i + 17]).
  while (i + 66 <= limit) {
    const __m128i p0 = pairs16(i), p1 = pairs16(i + 16), p2 = pairs16(i + 32), p3 = pairs16(i + 48);
    if (lowest_is_zero(p0, p1, p2, p3)) {
      const __m128i t0 = triples16(p0, i), t1 = triples16(p1, i + 16), t2 = triples16(p2, i + 32),
                    t3 = triples16(p3, i + 48);
      if (lowest_is_zero(t0, t1, t2, t3)) {
        const uint64_t mask = uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(t0, zero)))) |
                              uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(t1, zero)))) << 16 |
                              uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(t2, zero)))) << 32 |
                              uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(t3, zero)))) << 48;
        return i + size_t(LowestBit(mask));
      }
    }
    i += 64;
  }
  while (i + 18 <= limit) {
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(triples16(pairs16(i), i), zero));
    if (mask) return i + size_t(LowestBit(uint64_t(uint32_t(mask))));
    i += 16;
  }
  return FindZeroTripleBytes(d, i, limit);
}
#endif

#if CADMERE_HAVE_AVX2
__attribute__((target("avx2"))) size_t FindZeroTripleAvx2(const uint8_t* d, size_t i, size_t limit) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i three = _mm256_set1_epi8(3);
  const auto at = [d](size_t j) __attribute__((target("avx2"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + j));
  };
  const auto pairs32 = [at](size_t k) __attribute__((target("avx2"))) { return _mm256_or_si256(at(k), at(k + 1)); };
  const auto triples32 = [at, three](__m256i pairs, size_t k) __attribute__((target("avx2"))) {
    return _mm256_or_si256(pairs, _mm256_andnot_si256(three, at(k + 2)));
  };
  const auto lowest_is_zero = [zero](__m256i a, __m256i b, __m256i c, __m256i e) __attribute__((target("avx2"))) {
    const __m256i low = _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, e));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)) != 0;
  };
  // A round reads up to d[i + 129].
  while (i + 130 <= limit) {
    const __m256i p0 = pairs32(i), p1 = pairs32(i + 32), p2 = pairs32(i + 64), p3 = pairs32(i + 96);
    if (lowest_is_zero(p0, p1, p2, p3)) {
      const __m256i t0 = triples32(p0, i), t1 = triples32(p1, i + 32), t2 = triples32(p2, i + 64),
                    t3 = triples32(p3, i + 96);
      if (lowest_is_zero(t0, t1, t2, t3)) {
        const uint64_t m01 = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(t0, zero)))) |
                             uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(t1, zero)))) << 32;
        if (m01) return i + size_t(LowestBit(m01));
        const uint64_t m23 = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(t2, zero)))) |
                             uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(t3, zero)))) << 32;
        return i + 64 + size_t(LowestBit(m23));
      }
    }
    i += 128;
  }
  // The rest with 16-byte lanes; leaving the 256-bit state clean first
  // spares the SSE code (and whatever runs next) a costly transition.
  _mm256_zeroupper();
  return FindZeroTripleSse2(d, i, limit);
}
#endif

const ZeroTripleScan* MakeZeroTripleScans() {
  static ZeroTripleScan scans[4] = {};
  int n = 0;
#if CADMERE_HAVE_AVX2
  if (__builtin_cpu_supports("avx2")) scans[n++] = {"avx2", FindZeroTripleAvx2};
#endif
#if defined(__SSE2__) || defined(_M_X64)
  scans[n++] = {"sse2", FindZeroTripleSse2};
#endif
  scans[n++] = {"words", FindZeroTripleWords};
  return scans;
}

}  // namespace

const ZeroTripleScan* ZeroTripleScans() {
  static const ZeroTripleScan* const scans = MakeZeroTripleScans();
  return scans;
}

size_t FindZeroTripleInBlocks(const uint8_t* d, size_t from, size_t limit) {
  static const auto find = ZeroTripleScans()[0].find;
  return find(d, from, limit);
}

// A 0x03 is removed when exactly two zero bytes stand before it since the
// start or since the last removal; the byte after a removed 0x03 is copied
// without a test, and a final removable 0x03 is dropped. Every removable
// 0x03 ends a triple 00 00 03, so the scan goes from triple to triple; the
// runs between removals are moved in blocks, and nothing moves before the
// first removal.
int RemoveEmulationPrevention(uint8_t* buf, int len, int start) {
  if (len < start) return len;
  const size_t n = size_t(len);
  size_t out = size_t(start);  // write index
  size_t seg = out;            // first byte not yet moved; zero runs count from here
  size_t pos = out;            // where the next search for a triple begins
  for (;;) {
    // The triple found starts its zero run: a zero before it would have made
    // an earlier triple, and the byte before pos is not zero or lies before
    // seg, where zeros do not count.
    const size_t t = FindZeroTriple(buf, pos, n);
    if (t >= n) break;
    const size_t e = t + 2;
    if (buf[e] == 0) {
      // Three zeros or more: the byte behind the run is not removed.
      size_t end = e + 1;
      while (end < n && buf[end] == 0) ++end;
      pos = end + 1;
      continue;
    }
    if (buf[e] == 0x03) {
      if (out != seg) std::memmove(buf + out, buf + seg, e - seg);
      out += e - seg;
      if (e == n - 1) return int(out);
      seg = e + 1;
    }
    pos = e + 1;
  }
  if (out != seg) std::memmove(buf + out, buf + seg, n - seg);
  return int(out + (n - seg));
}

int FindRbspStopBit(const uint8_t* data, int length) {
  while (length > 0 && data[length - 1] == 0) --length;
  return length;
}

int EscapeInto(const uint8_t* d, int len, uint8_t* out) {
  size_t o = 0;
  ForEachEscapedPiece(
      d, len,
      [&](const uint8_t* from, size_t count) {
        std::memcpy(out + o, from, count);
        o += count;
      },
      [&] { out[o++] = 0x03; });
  return int(o);
}

int InsertEmulationPrevention(uint8_t* data, int len) {
  std::vector<uint8_t> escaped(size_t(EscapedRoom(len)));
  int n = EscapeInto(data, len, escaped.data());
  std::memcpy(data, escaped.data(), size_t(n));
  return n;
}

}  // namespace cadmere::detail
