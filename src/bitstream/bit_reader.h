// Exp-Golomb and fixed-width reads over an RBSP or SEI payload, the
// more_rbsp_data test and overwriting bits in place.
//
// Reads are bounded by byte_len but may take bits of the byte at index
// byte_len (one past the data, which the callers guarantee exists). A read
// that runs out leaves bit_pos unchanged and returns 0.
#pragma once
#include <cstdint>

struct BitReader {
  int32_t bit_pos = 0;
  int32_t byte_len = 0;
  const uint8_t* data = nullptr;
};

// The label names the syntax element at the call site; the reads ignore it.
uint32_t ReadUE(const char* label, BitReader& br);
int32_t ReadSE(const char* label, BitReader& br);
uint32_t ReadBits(int n, const char* label, BitReader& br);
uint32_t ReadFlag(const char* label, BitReader& br);
int MoreRbspData(const uint8_t* data, int32_t bit_pos, int32_t byte_len);
// Overwrites n bits (MSB first) at bit_pos; 0, or -1 when stopped at the limit.
int WriteBitsInPlace(uint8_t* data, int32_t bit_pos, uint32_t value, int32_t byte_len, int n);
