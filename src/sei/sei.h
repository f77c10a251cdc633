// SEI units: the message walker, recovery point, and the picture-timing
// parse with the rewritten unit of the writing pass.
#pragma once
#include <cstdint>
#include <vector>

// The SEI unit (header byte included, no emulation prevention) rebuilt with
// its picture-timing messages rewritten; built only during the current
// ParseSEI call.
struct ReplacementSeiUnit {
  std::vector<uint8_t> data;
  int len = 0;
  int built = 0;
};
extern ReplacementSeiUnit ReplacementSei;

// 1 when the unit carried a picture-timing message and its message list
// ended on the byte 0x80 at a message boundary, else 0.
int ParseSEI(const uint8_t* nal, int len);
void ParseRecoveryPoint(const uint8_t* payload, int payloadSize);
void ParsePicTiming(const uint8_t* payload, int payloadSize);
