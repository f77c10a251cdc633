// The reader's word that a unit's escaping is canonical lets a conversion
// write the unit as it was read instead of unescaping and escaping it
// again: it must never be given where escaping the unit's RBSP would give
// other bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "annexb/emulation.h"
#include "annexb/reader.h"
#include "support/layers_annexb.h"
#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace {

using layers::Bytes;

Bytes Escaped(const Bytes& rbsp) {
  Bytes out(size_t(EscapedRoom(int(rbsp.size()))));
  out.resize(size_t(EscapeInto(rbsp.data(), int(rbsp.size()), out.data())));
  return out;
}

// A unit: zero-heavy random bytes, escaped as escaping does, then (for
// some) spoiled the ways streams spoil it.
Bytes MakeUnit(std::mt19937& rng, size_t size) {
  Bytes rbsp(size);
  for (uint8_t& b : rbsp) b = rng() % 3 == 0 ? 0 : uint8_t(rng() % 6);
  rbsp[0] = 0x41;
  rbsp.back() = 0x80;
  Bytes unit = Escaped(rbsp);
  switch (rng() % 6) {
    case 0: {  // a 03 that nothing needs: 00 00 03 05
      const size_t at = 1 + rng() % (unit.size() - 1);
      const Bytes extra = {0, 0, 3, 5};
      unit.insert(unit.begin() + long(at), extra.begin(), extra.end());
      break;
    }
    case 1: {  // a raw 00 00 02 or 00 00 00 inside
      const size_t at = 1 + rng() % (unit.size() - 1);
      const Bytes raw = {0x11, 0, 0, uint8_t(rng() % 2 ? 2 : 0), 0x22};
      unit.insert(unit.begin() + long(at), raw.begin(), raw.end());
      break;
    }
    case 2: {  // 03 behind three zeros
      const size_t at = 1 + rng() % (unit.size() - 1);
      const Bytes raw = {0x11, 0, 0, 0, 3, 0x22};
      unit.insert(unit.begin() + long(at), raw.begin(), raw.end());
      break;
    }
    default:
      break;
  }
  return unit;
}

TEST(CanonicalEscaping, OnlyWhereEscapingGivesTheUnitBack) {
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    Bytes stream;
    std::vector<Bytes> units;
    // Units up to 100 KB, so that many cross the reader's block edges.
    while (stream.size() < 1500000) {
      const size_t size = rng() % 4 == 0 ? 2 + rng() % 40 : 2 + rng() % 100000;
      units.push_back(MakeUnit(rng, size));
      const Bytes code = rng() % 2 ? Bytes{0, 0, 1} : Bytes{0, 0, 0, 1};
      stream.insert(stream.end(), code.begin(), code.end());
      stream.insert(stream.end(), units.back().begin(), units.back().end());
    }
    layers::TempFile file(stream);
    layers::RecordingDiagnostics diag;
    AnnexbReader reader(diag, false);
    reader.Start(file.get());
    NALU nalu;
    size_t canonical = 0, read = 0;
    while (reader.Next(nalu) == 1) {
      nalu.buf += kStartCodeLen;
      nalu.len -= kStartCodeLen;
      const Bytes escaped(nalu.buf, nalu.buf + nalu.len);
      const bool said = reader.CanonicalEscaping();
      nalu.len = reader.RemoveEmulationPrevention(nalu);
      const Bytes again = Escaped(Bytes(nalu.buf, nalu.buf + nalu.len));
      if (said) {
        ++canonical;
        ASSERT_EQ(again, escaped) << "unit " << read;
      }
      // The units escaping made and nobody spoiled are known as such.
      if (read < units.size() && escaped == units[read] && again == escaped) {
        EXPECT_TRUE(said) << "unit " << read;
      }
      ++read;
    }
    EXPECT_EQ(read, units.size());
    EXPECT_GT(canonical, 0u);
  }
}

}  // namespace
