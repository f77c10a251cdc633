// Writes and reads H.264 syntax bit by bit for test streams: u(n), ue(v),
// se(v), rbsp_trailing_bits. Independent of the engine's own bit access,
// so that the tests do not check the engine against itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace stream {

using Bytes = std::vector<uint8_t>;

class BitWriter {
 public:
  void u(int n, uint64_t value) {
    for (int i = n - 1; i >= 0; --i) Bit(int((value >> i) & 1));
  }
  void flag(uint32_t v) { u(1, v ? 1 : 0); }
  void ue(uint64_t k) {
    const uint64_t code = k + 1;  // k up to 2^64 - 2
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    u(bits, 0);
    u(bits + 1, code);
  }
  void se(int64_t v) { ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
  // A string of '0' and '1'; any other character is skipped.
  void bits(const std::string& s) {
    for (char c : s)
      if (c == '0' || c == '1') Bit(c - '0');
  }
  void trailing() {
    Bit(1);
    while (pos_ % 8) Bit(0);
  }
  int64_t pos() const { return pos_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  void Bit(int b) {
    if (pos_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> (pos_ % 8));
    ++pos_;
  }
  Bytes bytes_;
  int64_t pos_ = 0;
};

// n bits of d from bit pos on (most significant first).
inline uint64_t BitsAt(const Bytes& d, int64_t pos, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((d[size_t(pos >> 3)] >> (7 - (pos & 7))) & 1);
  return v;
}

// The first bits of an RBSP, then new trailing bits: the RBSP cut after
// its element that ends at bit bits.
inline Bytes CutRbsp(const Bytes& rbsp, int64_t bits) {
  BitWriter w;
  for (int64_t p = 0; p < bits; ++p) w.u(1, BitsAt(rbsp, p, 1));
  w.trailing();
  return w.bytes();
}

}  // namespace stream
