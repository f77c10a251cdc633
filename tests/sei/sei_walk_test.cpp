/*
 * Checks the walk over the messages of an SEI unit and the coding of their type and size numbers.
 * The units are byte strings that start with the NAL header byte, and a table gives the verdict
 * and the message list WalkSei must produce for each. The second test goes the other way: it codes
 * numbers with AppendSeiNumber and has WalkSei read them back, so the two must agree.
 */
#include "sei/sei_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/layers_bits.h"

using namespace cadmere::detail;

namespace {

using layers::Bytes;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A comparable, printable copy of a SeiMessage. Offsets count from the header byte: in 06 FF 01 01
// 32 80 the type starts at 1, the size at 3 and the payload at 4.
struct Message {
  uint32_t type;
  size_t start, size_start, payload, size;
  bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << "{type " << m.type << ", start " << m.start << ", size_start " << m.size_start << ", payload "
            << m.payload << ", size " << m.size << "}";
}

TEST(WalkSei, MessagesOfAUnit) {
  const Bytes big(512, 0x5A);
  struct Case {
    const char* what;
    Bytes unit;
    // The verdict and the list are separate: messages completed before the fault stay listed when
    // the walk returns false. A payload must leave a byte after it, so 06 01 02 32 80 lists
    // nothing.
    bool well_formed;
    std::vector<Message> messages;
  } cases[] = {
      {"one message", {0x06, 0x01, 0x01, 0x32, 0x80}, true, {{1, 1, 2, 3, 1}}},
      {"two messages", {0x06, 0x00, 0x02, 0xAA, 0xBB, 0x01, 0x01, 0x32, 0x80}, true,
       {{0, 1, 2, 3, 2}, {1, 5, 6, 7, 1}}},
      {"type FF 05 (260) and size FF FF 02 (512)",
       Concat({{0x06, 0xFF, 0x05, 0xFF, 0xFF, 0x02}, big, {0x01, 0x01, 0x32, 0x80}}), true,
       {{260, 1, 3, 6, 512}, {1, 518, 519, 520, 1}}},
      {"type FF 01 is 256", {0x06, 0xFF, 0x01, 0x01, 0x32, 0x80}, true, {{256, 1, 3, 4, 1}}},
      {"empty payload", {0x06, 0x01, 0x00, 0x80}, true, {{1, 1, 2, 3, 0}}},
      {"0x80 at a boundary with data after it is payloadType 128", {0x06, 0x05, 0x01, 0xAA, 0x80, 0x01, 0xBB, 0x80},
       true, {{5, 1, 2, 3, 1}, {128, 4, 5, 6, 1}}},
      {"0x80 as the last byte is the trailing bits", {0x06, 0x05, 0x01, 0xAA, 0x80}, true, {{5, 1, 2, 3, 1}}},
      {"trailing bits then zero bytes", {0x06, 0x05, 0x01, 0xAA, 0x80, 0x00, 0x00}, true, {{5, 1, 2, 3, 1}}},
      {"payloadType 128 running past the unit", {0x06, 0x01, 0x01, 0x32, 0x80, 0x05, 0x01, 0xAA, 0x80}, false,
       {{1, 1, 2, 3, 1}}},
      {"payload reaching the last byte", {0x06, 0x01, 0x02, 0x32, 0x80}, false, {}},
      {"payload running past the unit", {0x06, 0x01, 0x05, 0x32, 0x80}, false, {}},
      {"second message running past the unit", {0x06, 0x01, 0x01, 0x32, 0x05, 0x09, 0xAA, 0x80}, false,
       {{1, 1, 2, 3, 1}}},
      {"no 0x80 at the end", {0x06, 0x05, 0x01, 0xAA, 0x05}, false, {{5, 1, 2, 3, 1}}},
      {"type bytes running out", {0x06, 0xFF, 0xFF}, false, {}},
      {"no size byte", {0x06, 0x01}, false, {}},
      {"header byte only", {0x06}, false, {}},
  };
  for (const Case& c : cases) {
    // WalkSei must replace the list, not add to it, even when it finds no message.
    std::vector<SeiMessage> found = {SeiMessage{}};  // what a walk before left
    EXPECT_EQ(WalkSei(c.unit.data(), c.unit.size(), found), c.well_formed) << c.what;
    std::vector<Message> got;
    for (const SeiMessage& m : found) got.push_back({m.payloadType, m.start, m.size_start, m.payload, m.payloadSize});
    EXPECT_EQ(got, c.messages) << c.what;
  }
}

TEST(AppendSeiNumber, CodesWhatWalkSeiReads) {
  struct Case {
    // Each FF adds 255 and the first other byte ends the number, so multiples of 255 above 0 close
    // with 00. 1000 is 3 * 255 + 235, hence FF FF FF EB.
    size_t value;
    Bytes coded;
  } cases[] = {{0, {0x00}},         {1, {0x01}},       {254, {0xFE}},       {255, {0xFF, 0x00}},
               {256, {0xFF, 0x01}}, {300, {0xFF, 0x2D}}, {509, {0xFF, 0xFE}}, {510, {0xFF, 0xFF, 0x00}},
               {1000, {0xFF, 0xFF, 0xFF, 0xEB}}};
  for (const Case& c : cases) {
    Bytes coded;
    AppendSeiNumber(coded, c.value);
    EXPECT_EQ(coded, c.coded) << c.value;
    // As the type and the size of a message.
    Bytes unit = {0x06};
    AppendSeiNumber(unit, c.value);
    AppendSeiNumber(unit, c.value);
    unit.insert(unit.end(), c.value, 0x11);
    unit.push_back(0x80);
    std::vector<SeiMessage> messages;
    ASSERT_TRUE(WalkSei(unit.data(), unit.size(), messages)) << c.value;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payloadType, c.value);
    EXPECT_EQ(messages[0].payloadSize, c.value);
    // The header byte and two coded numbers come first: for 510, coded in three bytes, the payload
    // starts at 7.
    EXPECT_EQ(messages[0].payload, 1 + 2 * c.coded.size());
  }
}

}  // namespace
