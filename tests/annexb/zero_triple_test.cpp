#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "annexb/plain_loops.h"
#include "annexb/zero_pair.h"

using namespace cadmere::detail;

namespace {

using plain::Bytes;

// Every way to the triple scan: the inline entry, the block scan it calls,
// and each block scan this build and processor have, by itself.
struct Way {
  std::string name;
  size_t (*find)(const uint8_t* d, size_t from, size_t limit);
};

std::vector<Way> Ways() {
  std::vector<Way> ways = {{"FindZeroTriple", FindZeroTriple}, {"FindZeroTripleInBlocks", FindZeroTripleInBlocks}};
  for (const ZeroTripleScan* s = ZeroTripleScans(); s->find; ++s) ways.push_back({s->name, s->find});
  return ways;
}

bool HasWay(const std::vector<Way>& ways, const std::string& name) {
  for (const Way& w : ways)
    if (w.name == name) return true;
  return false;
}

// Bytes placed at a chosen distance from a 64-byte boundary, with zeros on
// both sides: a scan that looked before from or at limit and beyond would
// find triples there.
class Placed {
 public:
  Placed(const Bytes& bytes, size_t align) : store_(bytes.size() + 256, 0) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(store_.data()) + 64;
    data_ = store_.data() + 64 + (64 - at % 64) % 64 + align % 64;
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return data_; }

 private:
  Bytes store_;
  uint8_t* data_;
};

TEST(AnnexbZeroTripleScan, TheVectorScansAreTested) {
  const std::vector<Way> ways = Ways();
  EXPECT_TRUE(HasWay(ways, "words"));
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_TRUE(HasWay(ways, "sse2"));
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_TRUE(HasWay(ways, "avx2"));
  }
#endif
}

// One triple 00 00 0x at every place of buffers up to 2.5 rounds of the
// widest scan long, among pairs followed by larger bytes, at every
// alignment; searched from before it, from it and from behind it, up to
// the end of the bytes and to just short of the triple's end.
TEST(AnnexbZeroTripleScan, FindsATripleAtEveryPlace) {
  std::mt19937 rng(5);
  const std::vector<Way> ways = Ways();
  for (size_t len = 3; len <= 330; ++len) {
    Bytes base = plain::RandomBytes(rng, len, plain::Mix::kLargeThirds);
    for (size_t i = 2; i < len; ++i)  // no triple of its own
      if (base[i - 2] == 0 && base[i - 1] == 0 && base[i] <= 3) base[i] = 4;
    for (size_t p = 0; p + 2 < len; ++p) {
      Bytes b = base;
      b[p] = b[p + 1] = 0;
      b[p + 2] = uint8_t(p % 4);
      const Placed placed(b, len + p);
      const uint8_t* d = placed.data();
      const size_t froms[] = {0, p / 2, p, p + 1};
      const size_t limits[] = {len, p + 3, p + 2};
      for (const size_t from : froms) {
        for (const size_t limit : limits) {
          const size_t want = plain::FindZeroTriple(d, from, limit);
          for (const Way& w : ways) {
            ASSERT_EQ(w.find(d, from, limit), want)
                << w.name << ": length " << len << ", triple at " << p << ", from " << from << ", limit " << limit;
          }
        }
      }
    }
  }
}

// Every triple in turn, as the callers walk them, over random bytes of each
// mix, from and to random places.
TEST(AnnexbZeroTripleScan, WalksTheSameTriplesAsAPlainLoop) {
  std::mt19937 rng(20261222);
  const std::vector<Way> ways = Ways();
  for (int round = 0; round < 3000; ++round) {
    const plain::Mix mix = plain::kMixes[round % 4];
    const size_t len = rng() % (round % 10 == 0 ? 20000 : 700);
    const Bytes b = plain::RandomBytes(rng, len, mix);
    const Placed placed(b, rng());
    const uint8_t* d = placed.data();
    const size_t limit = len - (len ? rng() % (len < 4 ? len : 4) : 0);
    const size_t from = rng() % 3 == 0 ? rng() % (limit + 1) : 0;
    std::vector<size_t> want;
    for (size_t t = from; (t = plain::FindZeroTriple(d, t, limit)) < limit; ++t) want.push_back(t);
    for (const Way& w : ways) {
      std::vector<size_t> got;
      for (size_t t = from; (t = w.find(d, t, limit)) < limit; ++t) got.push_back(t);
      ASSERT_EQ(got, want) << w.name << ": mix " << int(mix) << ", length " << len << ", from " << from
                           << ", limit " << limit;
    }
  }
}

TEST(AnnexbZeroTripleScan, ShortAndEmptyRanges) {
  const Bytes zeros(8, 0);
  const Placed placed(zeros, 3);
  const uint8_t* d = placed.data();
  struct Case {
    size_t from, limit, want;
  } cases[] = {
      {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 0}, {2, 3, 3}, {1, 4, 1},
      {5, 5, 5}, {6, 5, 5},  // from at or past limit: none
  };
  for (const Way& w : Ways()) {
    for (const Case& c : cases) EXPECT_EQ(w.find(d, c.from, c.limit), c.want) << w.name << " " << c.from << " " << c.limit;
  }
}

}  // namespace
