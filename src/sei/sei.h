// SEI units: the message walker, recovery point, and the picture-timing
// parse with the rewritten unit of the writing pass.
#pragma once
#include <cstdint>
#include <vector>

// The SEI unit (header byte included, no emulation prevention) rebuilt with
// its picture-timing messages rewritten: every other byte of the unit (the
// other messages in order, the trailing bits) as it was read. built is set
// only by a ParseSEI call that rewrote a message of its unit and returned 1,
// and cleared at the start of every call.
struct ReplacementSeiUnit {
  std::vector<uint8_t> data;
  int len = 0;
  int built = 0;
};
extern ReplacementSeiUnit ReplacementSei;

// The payload that ParsePicTiming made of the message it was last handed
// (writing pass only): the delays, the planned pic_struct, NumClockTS
// clock_timestamp_flag bits of 0 and the payload's byte alignment.
constexpr int kMaxPicTimingPayload = 16;
struct PicTimingRewrite {
  uint8_t payload[kMaxPicTimingPayload] = {};
  int size = 0;
  int built = 0;
};
extern PicTimingRewrite RewrittenPicTiming;

// 1 when the unit carried a picture-timing message and its message list
// ended on the byte 0x80 at a message boundary, else 0.
int ParseSEI(const uint8_t* nal, int len);
void ParseRecoveryPoint(const uint8_t* payload, int payloadSize);
void ParsePicTiming(const uint8_t* payload, int payloadSize);

// Builds the rewritten payload: bits [0, P) of payload, then pic_struct ps
// in four bits, NumClockTS zero flags, and unless that ends on a byte
// boundary a 1 bit and zeros up to it. Returns the new size (at most kMaxPicTimingPayload; P <= 64).
int BuildPicTimingPayload(const uint8_t* payload, int P, int ps, uint8_t* out);
