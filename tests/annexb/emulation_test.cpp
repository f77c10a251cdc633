#include "annexb/emulation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/stream_builder.h"
#include "support/test_frontend.h"

using stream_builder::Bytes;

namespace {

class EmulationTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

Bytes Removed(Bytes unit, int start = 1) {
  const int n = RemoveEmulationPrevention(unit.data(), int(unit.size()), start);
  EXPECT_GE(n, 0);
  EXPECT_LE(size_t(n), unit.size());
  unit.resize(size_t(n));
  return unit;
}

Bytes Inserted(Bytes unit) {
  const size_t len = unit.size();
  unit.resize(len + len / 2 + 2, 0xEE);
  const int n = InsertEmulationPrevention(unit.data(), int(len));
  EXPECT_LE(size_t(n), unit.size());
  unit.resize(size_t(n));
  return unit;
}

Bytes EscapedInto(const Bytes& unit) {
  Bytes out(size_t(EscapedRoom(int(unit.size()))), 0xEE);
  const Bytes before = unit;
  const int n = EscapeInto(unit.data(), int(unit.size()), out.data());
  EXPECT_EQ(unit, before);  // the source stays as it was
  EXPECT_LE(size_t(n), out.size());
  out.resize(size_t(n));
  return out;
}

// The removal loop as plainly stated: a zero counter, a 0x03 removed when the
// counter is exactly 2, the byte after it copied without a test, a final
// removable 0x03 dropped.
Bytes ReferenceRemoved(const Bytes& in, int start) {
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
    EXPECT_EQ(ReferenceRemoved(c.in, 1), c.out) << testing::PrintToString(c.in);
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
  const uint8_t alphabet[] = {0, 0, 0, 0, 1, 2, 3, 3, 4, 0x80, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    const size_t len = rng() % 40;
    Bytes in(len);
    for (uint8_t& b : in) b = alphabet[rng() % sizeof alphabet];
    const int start = len ? int(rng() % 2) : 1;
    ASSERT_EQ(Removed(in, start), ReferenceRemoved(in, start)) << testing::PrintToString(in) << " start " << start;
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

TEST_F(EmulationTest, InsertionMatchesTheStandardsRuleOnRandomData) {
  std::mt19937 rng(7);
  const uint8_t alphabet[] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 0x80, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    Bytes in(1 + rng() % 48);
    for (uint8_t& b : in) b = alphabet[rng() % sizeof alphabet];
    in[0] = uint8_t(0x01 + rng() % 0x7F);  // a header byte that is not zero
    const Bytes want = stream_builder::Escape(in);
    ASSERT_EQ(Inserted(in), want) << testing::PrintToString(in);
    ASSERT_EQ(EscapedInto(in), want) << testing::PrintToString(in);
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
