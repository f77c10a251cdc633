// pic_timing() read from payloads written bit by bit, and the payloads
// that WritePicTimingPayload makes of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sei/pic_timing.h"
#include "sei/pic_timing_writer.h"
#include "support/layers_bits.h"
#include "support/layers_syntax.h"

using namespace cadmere::detail;

namespace {

using layers::Bytes;

struct Read {
  PicTiming t;
  int64_t end = 0;
};

// Read intact, ending on the payload's alignment (if any), and written
// back as it was.
Read ReadAndWriteBack(const Bytes& payload, const PicTimingLayout& layout) {
  Read read;
  BitReader br(payload.data(), payload.size());
  SyntaxReader r(br);
  // The payload carries no field lengths, so the read and the write below must use the same
  // layout.
  pic_timing(r, read.t, layout);
  read.end = br.position();
  EXPECT_TRUE(layers::Intact(r, br));
  EXPECT_TRUE(layers::EndsWithStopBit(payload, br.position(), br.byte_aligned()));
  Bytes out;
  WritePicTimingPayload(read.t, layout, out);
  EXPECT_TRUE(layers::SameBytes(out, payload));
  return read;
}

// Adds a 1 bit and then zeros up to the byte boundary, but only off a boundary: 49 bits become 56,
// while 48 stay 48. An unconditional call would append a whole 0x80 byte to an aligned payload.
void Align(BitWriter& w) {
  if (!w.byte_aligned()) w.trailing_bits();
}

// Odd lengths make the second delay and pic_struct straddle bytes; the 32-bit values have their
// top bit set, so a narrowed read would show.
TEST(PicTiming, DelaysOfUnalignedLengths) {
  struct Case {
    int cpb_len, dpb_len;
    uint32_t cpb, dpb;
    bool pic_struct_present;
    size_t bytes;  // of the payload
  } cases[] = {
      {24, 25, 0xA5C30F, 0x1ABCDEF, false, 7},  // 49 bits and the alignment
      {23, 24, 0x7FFFFF, 0x000001, false, 6},   // 47 bits and the stop bit
      {24, 24, 0xFFFFFF, 0x123456, false, 6},   // aligned: nothing after
      {32, 32, 0xFFFFFFFF, 0x80000001, false, 8},
      {10, 7, 2, 8, false, 3},
      {24, 25, 0xA5C30F, 0x1ABCDEF, true, 7},   // 49 + 4 + 2 bits and the stop bit
      {23, 24, 0x7FFFFF, 0x000001, true, 7},    // 47 + 4 + 2 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cpb_len << " and " << c.dpb_len << " bits"
                                    << (c.pic_struct_present ? ", pic_struct 3" : ""));
    PicTimingLayout layout;
    layout.CpbDpbDelaysPresentFlag = true;
    layout.cpb_removal_delay_length = c.cpb_len;
    layout.dpb_output_delay_length = c.dpb_len;
    layout.pic_struct_present_flag = c.pic_struct_present;
    Bytes payload;
    BitWriter w(payload);
    w.u(c.cpb_len, c.cpb);
    w.u(c.dpb_len, c.dpb);
    // pic_struct 3 calls for two timestamps, hence two clock_timestamp_flag bits, both 0. With
    // delays of 23 and 24 bits that makes 53 bits; the stop bit and two zeros fill 7 bytes.
    if (c.pic_struct_present) {
      w.u(4, 3);
      w.flag(0);
      w.flag(0);
    }
    Align(w);
    ASSERT_EQ(payload.size(), c.bytes);
    const Read read = ReadAndWriteBack(payload, layout);
    EXPECT_EQ(read.t.cpb_removal_delay, c.cpb);
    EXPECT_EQ(read.t.dpb_output_delay, c.dpb);
    EXPECT_EQ(read.t.pic_struct, c.pic_struct_present ? 3u : 0u);
  }
}

TEST(PicTiming, ClockTimestamps) {
  for (int time_offset_length : {24, 5, 0}) {
    SCOPED_TRACE(testing::Message() << "time_offset_length " << time_offset_length);
    PicTimingLayout layout;
    layout.pic_struct_present_flag = true;
    layout.time_offset_length = time_offset_length;
    // -5 in two's complement, cut to the field's width: 0xFFFFFB at 24 bits, 27 (11011) at 5. At
    // width 0 the mask is 1 - 1 = 0, and so is the value.
    const uint32_t offset_bits = uint32_t(-5) & ((uint32_t(1) << time_offset_length) - 1);
    Bytes payload;
    BitWriter w(payload);
    w.u(4, 8);  // pic_struct 8: three timestamps
    w.flag(1);  // the first in full
    // In order: ct_type, nuit_field_based_flag, counting_type, full_timestamp_flag,
    // discontinuity_flag, cnt_dropped_flag, n_frames. Because full_timestamp_flag is 1, seconds,
    // minutes and hours follow without flags of their own.
    w.u(2, 2), w.flag(1), w.u(5, 4), w.flag(1), w.flag(0), w.flag(1), w.u(8, 23);
    w.u(6, 59), w.u(6, 7), w.u(5, 23);
    w.u(time_offset_length, offset_bits);
    w.flag(0);  // the second absent
    w.flag(1);  // the third with seconds and minutes
    w.u(2, 1), w.flag(0), w.u(5, 0), w.flag(0), w.flag(1), w.flag(0), w.u(8, 0);
    // With full_timestamp_flag 0 each part is announced by a flag, and the flags nest: hours_flag
    // is present because minutes_flag is 1, and its 0 leaves the hours out.
    w.flag(1), w.u(6, 30), w.flag(1), w.u(6, 59), w.flag(0);
    w.u(time_offset_length, 3);
    Align(w);
    const Read read = ReadAndWriteBack(payload, layout);
    const PicTiming& t = read.t;
    EXPECT_EQ(t.pic_struct, 8u);
    const ClockTimestamp& a = t.clock[0];
    EXPECT_EQ(a.clock_timestamp_flag, 1u);
    EXPECT_EQ(a.ct_type, 2u);
    EXPECT_EQ(a.nuit_field_based_flag, 1u);
    EXPECT_EQ(a.counting_type, 4u);
    EXPECT_EQ(a.full_timestamp_flag, 1u);
    EXPECT_EQ(a.cnt_dropped_flag, 1u);
    EXPECT_EQ(a.n_frames, 23u);
    EXPECT_EQ(a.seconds_value, 59u);
    EXPECT_EQ(a.minutes_value, 7u);
    EXPECT_EQ(a.hours_value, 23u);
    EXPECT_EQ(uint32_t(a.time_offset), offset_bits);
    EXPECT_EQ(t.clock[1].clock_timestamp_flag, 0u);
    const ClockTimestamp& c = t.clock[2];
    EXPECT_EQ(c.clock_timestamp_flag, 1u);
    EXPECT_EQ(c.ct_type, 1u);
    EXPECT_EQ(c.discontinuity_flag, 1u);
    EXPECT_EQ(c.seconds_flag, 1u);
    EXPECT_EQ(c.seconds_value, 30u);
    EXPECT_EQ(c.minutes_flag, 1u);
    EXPECT_EQ(c.minutes_value, 59u);
    EXPECT_EQ(c.hours_flag, 0u);
    // At length 0 the payload has no offset bits, so the 3 given to the writer does not come back.
    EXPECT_EQ(c.time_offset, time_offset_length ? 3 : 0);
  }
}

TEST(PicTiming, NumClockTS) {
  // Indexed by pic_struct; the reserved values 9 to 15 have no timestamps.
  const int expected[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t ps = 0; ps < 16; ++ps) EXPECT_EQ(NumClockTS(ps), expected[ps]) << ps;
}

TEST(PicTiming, ReservedPicStructEndsTheWalk) {
  PicTimingLayout layout;
  layout.pic_struct_present_flag = true;
  for (uint32_t ps = 9; ps < 16; ++ps) {
    // pic_struct fills the top four bits and the bits after it are all 1 (0x9F, 0xFF for 9), so a
    // reader that went on would meet set clock_timestamp_flags and move past bit 4.
    const Bytes payload = {uint8_t(ps << 4 | 0x0F), 0xFF};
    BitReader br(payload.data(), payload.size());
    SyntaxReader r(br);
    PicTiming t;
    pic_timing(r, t, layout);
    // The failure identifies the field by address, so it must point into this very t.
    EXPECT_EQ(r.failure().field, &t.pic_struct) << ps;
    EXPECT_EQ(r.failure().value, int64_t(ps));
    EXPECT_EQ(br.position(), 4) << "clock timestamps read after reserved pic_struct " << ps;
  }
}

// The messages synthesized for a stream without timing of its own: no
// delays, pic_struct, clock_timestamp_flag 0 for each timestamp, the
// alignment.
TEST(WritePicTimingPayload, SynthesizedBytes) {
  // pic_struct 3 has two timestamps: 0011 00, then 10 as alignment, gives 0x32. pic_struct 5 has
  // three: 0101 000, then 1, gives 0x51.
  const uint8_t expected[] = {0x32, 0x42, 0x51, 0x61, 0x72, 0x81};
  PicTimingLayout layout;
  layout.pic_struct_present_flag = true;
  for (uint32_t ps = 3; ps <= 8; ++ps) {
    PicTiming t;
    t.pic_struct = ps;
    Bytes out;
    WritePicTimingPayload(t, layout, out);
    EXPECT_EQ(out, Bytes{expected[ps - 3]}) << ps;
  }
}

TEST(WritePicTimingPayload, NoAlignmentAfterAPayloadEndingOnAByte) {
  PicTimingLayout layout;
  layout.CpbDpbDelaysPresentFlag = true;
  // Two delay bits, four of pic_struct and two flags make exactly 8, so a needless stop bit would
  // show up as an extra byte.
  layout.cpb_removal_delay_length = 1;
  layout.dpb_output_delay_length = 1;
  layout.pic_struct_present_flag = true;
  PicTiming t;
  t.cpb_removal_delay = 1;
  t.pic_struct = 3;
  Bytes out = {0xEE};  // appended to what is there
  WritePicTimingPayload(t, layout, out);
  EXPECT_EQ(out, (Bytes{0xEE, 0x8C}));  // 1 0 0011 00
}

}  // namespace
