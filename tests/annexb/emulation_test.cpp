#include "annexb/emulation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "annexb/plain_loops.h"
#include "support/stream_builder.h"
#include "support/test_frontend.h"

using stream_builder::Bytes;

namespace {

class EmulationTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

// The unit's bytes at offset align of a fresh area, so that the scans meet
// them at every alignment; the area has room for escaping.
struct Placed {
  Placed(const Bytes& unit, size_t align) : store(align + size_t(EscapedRoom(int(unit.size()))) + 16, 0xEE) {
    at = store.data() + align;
    if (!unit.empty()) std::memcpy(at, unit.data(), unit.size());
  }
  Bytes store;
  uint8_t* at;
};

Bytes Removed(const Bytes& unit, int start = 1, size_t align = 0) {
  Placed p(unit, align);
  const int n = RemoveEmulationPrevention(p.at, int(unit.size()), start);
  EXPECT_GE(n, 0);
  EXPECT_LE(size_t(n), unit.size());
  return Bytes(p.at, p.at + n);
}

Bytes Inserted(const Bytes& unit, size_t align = 0) {
  Placed p(unit, align);
  const int n = InsertEmulationPrevention(p.at, int(unit.size()));
  EXPECT_LE(n, EscapedRoom(int(unit.size())));
  return Bytes(p.at, p.at + n);
}

Bytes EscapedInto(const Bytes& unit, size_t align = 0) {
  const Placed p(unit, align);
  Bytes out(size_t(EscapedRoom(int(unit.size()))), 0xEE);
  const int n = EscapeInto(p.at, int(unit.size()), out.data());
  EXPECT_TRUE(unit.empty() || std::memcmp(p.at, unit.data(), unit.size()) == 0);  // the source stays as it was
  EXPECT_LE(size_t(n), out.size());
  out.resize(size_t(n));
  return out;
}

// The escaping rule as documented, byte by byte: a 0x03 before a byte 00..03
// that follows two zeros (from index 3 on, zeros counted since the last
// insertion), and after a final zero byte.
Bytes PlainEscaped(const Bytes& in) {
  Bytes out;
  int z = 0;
  for (size_t j = 0; j < in.size(); ++j) {
    if (z >= 2 && in[j] <= 3 && j >= 3) {
      out.push_back(3);
      z = 0;
    }
    out.push_back(in[j]);
    z = in[j] == 0 ? z + 1 : 0;
  }
  if (!in.empty() && in.back() == 0) out.push_back(3);
  return out;
}

// Random units of every mix, mostly short (a few vector rounds), now and
// then long; now and then the header byte is random too, zero included.
Bytes RandomUnit(std::mt19937& rng, int round) {
  const size_t len = rng() % (round % 50 == 0 ? 5000 : 400);
  Bytes b = plain::RandomBytes(rng, len, plain::kMixes[round % 4]);
  if (!b.empty() && round % 3 == 0) b[0] = uint8_t(rng());
  return b;
}

TEST_F(EmulationTest, RemovesEmulationPrevention) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{0x65, 0, 0, 3, 1}, {0x65, 0, 0, 1}},
      {{0x65, 0, 0, 3}, {0x65, 0, 0}},  // a final 0x03 after two zeros goes
      {{0x65, 0, 0, 3, 4}, {0x65, 0, 0, 4}},
      {{0x65, 0, 0, 3, 3}, {0x65, 0, 0, 3}},  // the byte after a removed 03 is not tested
      {{0x65, 0, 0, 3, 3, 0x77}, {0x65, 0, 0, 3, 0x77}},
      {{0x65, 0, 0, 0, 3}, {0x65, 0, 0, 0, 3}},  // three zeros: stays
      {{0x65, 0, 0, 0, 3, 1}, {0x65, 0, 0, 0, 3, 1}},
      {{0x65, 0, 0, 3, 0, 0, 3, 1}, {0x65, 0, 0, 0, 0, 1}},
      {{0x65, 0, 0, 3, 0, 3}, {0x65, 0, 0, 0, 3}},  // zeros count again only after the removal
      {{0x65, 0, 0, 3, 0, 0, 3}, {0x65, 0, 0, 0, 0}},
      {{0x65, 0, 0, 3, 0, 0, 0, 3}, {0x65, 0, 0, 0, 0, 0, 3}},
      {{0x65, 0, 0, 3, 3, 0, 0, 3}, {0x65, 0, 0, 3, 0, 0}},
      {{0x65, 0, 3, 0, 3}, {0x65, 0, 3, 0, 3}},
      {{0x65, 3, 3, 3}, {0x65, 3, 3, 3}},
      {{0x00, 0, 3, 1}, {0x00, 0, 3, 1}},  // the header byte is no part of a zero run
      {{0x00, 0, 0, 3, 1}, {0x00, 0, 0, 1}},
      {{0x65}, {0x65}},
      {{0x03}, {0x03}},
      {{}, {}},
      {{0x65, 0x88, 0x84, 0, 0, 3, 0, 0x10, 0, 0, 3, 2, 0xFF}, {0x65, 0x88, 0x84, 0, 0, 0, 0x10, 0, 0, 2, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Removed(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(plain::Removed(c.in, 1), c.out) << testing::PrintToString(c.in);
  }
}

TEST_F(EmulationTest, RemovalHonoursTheStartIndex) {
  // From index 0 the first bytes count; below start nothing is looked at.
  EXPECT_EQ(Removed({0, 0, 3, 1}, 0), (Bytes{0, 0, 1}));
  EXPECT_EQ(Removed({0, 0, 3, 1, 0, 0, 3, 1}, 4), (Bytes{0, 0, 3, 1, 0, 0, 1}));
  EXPECT_EQ(Removed({0x65, 0}, 3), (Bytes{0x65, 0}));  // len below start: unchanged
}

TEST_F(EmulationTest, RemovalMatchesThePlainLoopOnRandomData) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 20000; ++round) {
    const Bytes in = RandomUnit(rng, round);
    const int start = in.empty() ? 1 : int(rng() % 2);
    ASSERT_EQ(Removed(in, start, rng() % 64), plain::Removed(in, start))
        << testing::PrintToString(in) << " start " << start;
  }
}

TEST_F(EmulationTest, InsertsEmulationPrevention) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{0x65, 0, 0, 0, 1}, {0x65, 0, 0, 3, 0, 1}},  // the escaped zero no longer counts
      {{0x65, 0, 0, 0}, {0x65, 0, 0, 3, 0, 3}},
      {{0x65, 0, 0, 4}, {0x65, 0, 0, 4}},
      {{0x65, 0, 0, 1, 0, 0, 2}, {0x65, 0, 0, 3, 1, 0, 0, 3, 2}},
      {{0x65, 0, 0, 0, 0, 1}, {0x65, 0, 0, 3, 0, 0, 3, 1}},
      {{0x65, 0, 0, 3}, {0x65, 0, 0, 3, 3}},
      {{0x65, 0, 0, 3, 0, 0}, {0x65, 0, 0, 3, 3, 0, 0, 3}},
      {{0x65, 0x80, 0, 0}, {0x65, 0x80, 0, 0, 3}},  // a final zero gets a 03
      {{0x65, 0x80, 0}, {0x65, 0x80, 0, 3}},
      {{0x65, 0x80, 0, 0, 0x80}, {0x65, 0x80, 0, 0, 0x80}},
      {{0x65, 0, 0, 0, 0, 0, 0}, {0x65, 0, 0, 3, 0, 0, 3, 0, 0, 3}},
      {{0x00, 0, 0, 1}, {0x00, 0, 0, 3, 1}},
      {{0x00, 0, 2, 5}, {0x00, 0, 2, 5}},  // a pattern ending at index 2 is not escaped
      {{0x00, 0, 1}, {0x00, 0, 1}},
      {{0x0A}, {0x0A}},
      {{0x65, 0}, {0x65, 0, 3}},
      {{0x65, 0, 0}, {0x65, 0, 0, 3}},
      {{0x00}, {0x00, 0x03}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Inserted(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(EscapedInto(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST_F(EmulationTest, InsertionMatchesThePlainRuleOnRandomData) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    const Bytes in = RandomUnit(rng, round);
    const Bytes want = PlainEscaped(in);
    if (!in.empty() && in[0] != 0) {
      ASSERT_EQ(want, stream_builder::Escape(in));  // the escaper the other tests build streams with
    }
    const size_t align = rng() % 64;
    ASSERT_EQ(Inserted(in, align), want) << testing::PrintToString(in);
    ASSERT_EQ(EscapedInto(in, align), want) << testing::PrintToString(in);
    ASSERT_LE(want.size(), size_t(EscapedRoom(int(in.size()))));
  }
}

TEST_F(EmulationTest, ZeroRunsNeedTheMostRoom) {
  for (size_t len = 1; len <= 64; ++len) {
    for (uint8_t header : {uint8_t(0x00), uint8_t(0x65)}) {
      Bytes in(len, 0);
      in[0] = header;
      const Bytes out = EscapedInto(in);
      EXPECT_EQ(Inserted(in), out) << len;
      EXPECT_LE(out.size(), size_t(EscapedRoom(int(len)))) << len;
    }
  }
}

TEST_F(EmulationTest, RemoveThenInsertGivesBackConformingUnits) {
  std::vector<Bytes> units = {
      {0x65, 0x88, 0x80},
      {0x65, 0x88, 0x00, 0x00, 0x03},              // ends in the escaped cabac_zero_word
      {0x65, 0x88, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03},  // two of them
      {0x65, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01},
      {0x65, 0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x03, 0x02},
      {0x06, 0x05, 0x00, 0x00, 0x03, 0x00, 0x80},
      {0x09, 0xF0},
      {0x0C},
  };
  std::mt19937 rng(99);
  const uint8_t alphabet[] = {0, 0, 0, 0, 1, 2, 3, 0x80, 0x5A};
  for (int round = 0; round < 5000; ++round) {
    Bytes rbsp(1 + rng() % 64);
    for (uint8_t& b : rbsp) b = alphabet[rng() % sizeof alphabet];
    rbsp[0] = uint8_t(0x01 + rng() % 0x7F);
    units.push_back(stream_builder::Escape(rbsp));
  }
  for (const Bytes& unit : units) {
    ASSERT_EQ(Inserted(Removed(unit)), unit) << testing::PrintToString(unit);
  }
}

TEST_F(EmulationTest, LargeUnitsAreEscapedWhole) {
  // Bigger than the fixed scratch areas: every third byte needs a 03.
  Bytes unit(9000000, 0);
  unit[0] = 0x65;
  for (size_t i = 3; i < unit.size(); i += 3) unit[i] = 1;
  const Bytes want = stream_builder::Escape(unit);
  EXPECT_TRUE(Inserted(unit) == want);
  EXPECT_TRUE(EscapedInto(unit) == want);
  EXPECT_TRUE(Removed(want) == unit);
}

TEST_F(EmulationTest, FindsTheRbspStopBit) {
  struct Case {
    Bytes data;
    int want;
  } cases[] = {
      {{0x65, 0x88, 0x80, 0x00, 0x00}, 3},
      {{0x65, 0x88, 0x81}, 3},
      {{0x01}, 1},
      {{0x80}, 1},
      {{0x80, 0x00}, 1},
      {{0x00, 0x00, 0x10, 0x00}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindRbspStopBit(c.data.data(), int(c.data.size())), c.want) << testing::PrintToString(c.data);
  }
  EXPECT_TRUE(Frontend.warnings.empty());
}

TEST_F(EmulationTest, AllZeroRbspWarns) {
  const std::vector<std::string> warned = {" Panic: All zero data sequence in RBSP"};
  const Bytes zeros = {0, 0, 0, 0};
  EXPECT_EQ(FindRbspStopBit(zeros.data(), 4), 0);
  EXPECT_EQ(WarningMessages(), warned);

  ResetForTest();
  EXPECT_EQ(FindRbspStopBit(zeros.data(), 0), 0);
  EXPECT_EQ(WarningMessages(), warned);

  // The search never looks before data[0].
  ResetForTest();
  const Bytes guarded = {0xFF, 0x00, 0x00};
  EXPECT_EQ(FindRbspStopBit(guarded.data() + 1, 2), 0);
  EXPECT_EQ(WarningMessages(), warned);
}

}  // namespace
