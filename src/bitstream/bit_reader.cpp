#include "bitstream/bit_reader.h"

namespace {

inline int BitAt(const uint8_t* data, int64_t pos) {
  return (data[pos >> 3] >> (7 - (pos & 7))) & 1;
}

// Last bit position that a read may take: the last bit of byte byte_len.
inline int64_t LastReadableBit(const BitReader& br) {
  return int64_t(br.byte_len) * 8 + 7;
}

// Code number of an Exp-Golomb word; false when it runs past the limit or has
// more than 31 leading zeros.
bool ReadCodeNum(BitReader& br, uint32_t& k) {
  int64_t pos = br.bit_pos;
  const int64_t last = LastReadableBit(br);
  if (pos < 0) return false;
  int z = 0;
  while (pos <= last && !BitAt(br.data, pos)) {
    ++z;
    ++pos;
  }
  if (pos > last || z > 31) return false;
  // pos is the 1 bit; the z info bits follow it and must stay within the limit.
  if (pos + z > last) return false;
  uint32_t info = 0;
  for (int i = 0; i < z; ++i) info = (info << 1) | uint32_t(BitAt(br.data, pos + 1 + i));
  k = ((uint32_t(1) << z) - 1) + info;
  br.bit_pos = int32_t(pos + z + 1);
  return true;
}

}  // namespace

uint32_t ReadUE(const char*, BitReader& br) {
  uint32_t k = 0;
  return ReadCodeNum(br, k) ? k : 0;
}

int32_t ReadSE(const char*, BitReader& br) {
  uint32_t k = 0;
  if (!ReadCodeNum(br, k)) return 0;
  if (k & 1) return int32_t((k >> 1) + 1);
  return -int32_t(k >> 1);
}

uint32_t ReadBits(int n, const char*, BitReader& br) {
  if (n <= 0) return 0;
  const int64_t pos = br.bit_pos;
  // The move after the last bit must not enter byte byte_len + 1.
  if (pos < 0 || n > 32 || pos + n > LastReadableBit(br)) return 0;
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 1) | uint32_t(BitAt(br.data, pos + i));
  br.bit_pos = int32_t(pos + n);
  return value;
}

uint32_t ReadFlag(const char* label, BitReader& br) { return ReadBits(1, label, br); }

int MoreRbspData(const uint8_t* data, int32_t bit_pos, int32_t byte_len) {
  const int32_t byte = bit_pos >> 3;
  if (byte < byte_len - 1) return 1;
  if (bit_pos < 0 || byte > byte_len) return 0;
  if (!BitAt(data, bit_pos)) return 1;
  for (int32_t p = bit_pos + 1; p < (byte + 1) * 8; ++p)
    if (BitAt(data, p)) return 1;
  return 0;
}

int WriteBitsInPlace(uint8_t* data, int32_t bit_pos, uint32_t value, int32_t byte_len, int n) {
  if (n <= 0) return 0;
  int64_t pos = bit_pos;
  if (pos < 0 || (pos >> 3) > byte_len) return -1;
  for (int i = n - 1; i >= 0; --i) {
    const int bit = (value >> i) & 1;
    uint8_t& b = data[pos >> 3];
    const uint8_t mask = uint8_t(0x80 >> (pos & 7));
    b = bit ? uint8_t(b | mask) : uint8_t(b & ~mask);
    ++pos;
    if ((pos & 7) == 0 && (pos >> 3) > byte_len) return -1;
  }
  return 0;
}
