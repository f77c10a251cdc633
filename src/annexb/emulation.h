// Emulation prevention (removal and insertion) and the RBSP stop bit.
#pragma once
#include <cstdint>

// Removes emulation_prevention_three_byte bytes from buf[start..len) in place;
// returns the new length.
int RemoveEmulationPrevention(uint8_t* buf, int len, int start);
// Bytes from data[0] up to and including the last byte holding a 1 bit.
int FindRbspStopBit(const uint8_t* data, int length);
// Escapes data[0..len) in place and returns the new length; data must have
// room for the added bytes (at most len / 2 + 1).
int InsertEmulationPrevention(uint8_t* data, int len);
// The escaped form of data[0..len) into out (room for len + len / 2 + 1
// bytes); returns its length. data is left as it was.
int EscapeInto(const uint8_t* data, int len, uint8_t* out);
// Room that escaping a unit of len bytes may need.
constexpr int EscapedRoom(int len) { return len + len / 2 + 2; }
