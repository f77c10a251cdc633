// Emulation prevention, removed and inserted, and the NAL unit writer, held
// against the plain versions of support/layers_annexb.h on random data.
#include "annexb/emulation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "annexb/writer.h"
#include "support/layers_annexb.h"
#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace {

using layers::Bytes;
using layers::Hex;

// Data of three kinds: zero-heavy with 03 bytes close together, mostly
// non-zero with a pattern now and then, and runs of zeros.
Bytes RandomData(std::mt19937& rng, size_t n, int kind) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = rng() % 64;
    // Half the bytes are 0 and a quarter are 1 to 3 (r = 32 gives 1 + 2 = 3); the rest take a
    // whole random byte.
    if (kind == 0) {
      out[i] = r < 32 ? 0 : r < 48 ? uint8_t(1 + r % 3) : uint8_t(rng());
    } else if (kind == 1) {
      // From 0x10 up, so in this kind zeros and low bytes come from the pattern below, save for
      // its own last byte being 0 to 3.
      out[i] = uint8_t(0x10 + rng() % 0xF0);
      // About one position in 64 starts 00 00 0x; the bound leaves at least one byte after the
      // pattern.
      if (r == 0 && i + 3 < n) {
        out[i] = out[i + 1] = 0;
        out[i + 2] = uint8_t(rng() % 4);
        // Three bytes were written; the loop's own ++i steps past the third.
        i += 2;
      }
    } else {
      // 60 to 63 give 0 to 3, so 61 values of r in 64 make a zero.
      out[i] = r < 60 ? 0 : uint8_t(r % 4);
    }
  }
  return out;
}

std::string Describe(const Bytes& data) {
  return data.size() <= 64 ? Hex(data) : std::to_string(data.size()) + " bytes";
}

std::vector<Bytes> Samples() {
  // The fixed seed gives every test the same samples on every run.
  std::mt19937 rng(9);
  std::vector<Bytes> samples;
  // Length 0 is included, so each test also meets empty input.
  for (size_t n = 0; n < 40; ++n)
    for (int kind = 0; kind < 3; ++kind) samples.push_back(RandomData(rng, n, kind));
  for (int i = 0; i < 300; ++i) samples.push_back(RandomData(rng, 40 + rng() % 600, i % 3));
  // Sizes just below, at and above 4096, then far larger ones.
  for (size_t n : {4095u, 4096u, 4097u, 70000u, 300000u})
    for (int kind = 0; kind < 3; ++kind) samples.push_back(RandomData(rng, n, kind));
  return samples;
}

TEST(EmulationPrevention, RemovalInPlace) {
  for (const Bytes& data : Samples()) {
    Bytes buf = data;
    const int len = RemoveEmulationPrevention(buf.data(), int(buf.size()), 1);
    ASSERT_TRUE(layers::SameBytes(Bytes(buf.begin(), buf.begin() + len), layers::NaiveUnescape(data))) << Describe(data);
  }
}

TEST(EmulationPrevention, EscapeIntoAndInsertion) {
  for (const Bytes& data : Samples()) {
    const Bytes want = layers::NaiveEscape(data);
    Bytes out(size_t(EscapedRoom(int(data.size()))) + 1, 0xEE);
    const int n = EscapeInto(data.data(), int(data.size()), out.data());
    ASSERT_TRUE(layers::SameBytes(Bytes(out.begin(), out.begin() + n), want)) << Describe(data);
    ASSERT_LE(n, EscapedRoom(int(data.size())));
    Bytes in_place = data;
    // Insertion lengthens the data where it lies, so the buffer grows to the bound first; the call
    // still gets the unescaped length.
    in_place.resize(size_t(EscapedRoom(int(data.size()))));
    const int m = InsertEmulationPrevention(in_place.data(), int(data.size()));
    ASSERT_TRUE(layers::SameBytes(Bytes(in_place.begin(), in_place.begin() + m), want)) << Describe(data);
  }
}

TEST(EmulationPrevention, FindRbspStopBit) {
  struct Case {
    // The expected value is the length up to and including the last non-zero byte: 12 80 00 00
    // gives 2, and empty or all-zero data gives 0.
    Bytes data;
    int expected;
  } cases[] = {{{}, 0}, {{0, 0}, 0}, {{0x80}, 1}, {{0x12, 0x80, 0, 0}, 2}, {{0, 0, 1, 0}, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(FindRbspStopBit(c.data.data(), int(c.data.size())), c.expected) << Hex(c.data);
}

// Units and raw bytes written in turn come out in order, each unit behind a
// four-byte start code and escaped, whatever its length.
TEST(NaluWriter, WritesEscapedUnitsInOrder) {
  layers::TempFile file;
  NaluWriter writer;
  writer.Start(file.get());
  Bytes want;
  int i = 0;
  for (const Bytes& data : Samples()) {
    // Every seventh sample goes out raw, expected with neither start code nor escaping.
    if (++i % 7 == 0) {
      writer.WriteBytes(data.data(), data.size());
      want.insert(want.end(), data.begin(), data.end());
      continue;
    }
    writer.WriteUnit(data.data(), data.size());
    want.insert(want.end(), {0, 0, 0, 1});
    const Bytes escaped = layers::NaiveEscape(data);
    want.insert(want.end(), escaped.begin(), escaped.end());
  }
  const Bytes got = file.Contents();
  // Equal sizes first, so the loop below can index both.
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "at byte " << k;
}

}  // namespace
