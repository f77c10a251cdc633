// Fixed-width and Exp-Golomb writes, the counterpart of BitReader, into a
// byte vector.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cadmere::detail {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  void u(int n, uint32_t value) {
    for (int i = n - 1; i >= 0; --i) Put((value >> i) & 1);
  }
  void flag(uint32_t value) { Put(value & 1); }
  void ue(uint32_t value) {
    const uint64_t code = uint64_t(value) + 1;
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    for (int i = 0; i < bits; ++i) Put(0);
    for (int i = bits; i >= 0; --i) Put(uint32_t(code >> i) & 1);
  }
  void se(int32_t value) {
    ue(value > 0 ? uint32_t(2 * int64_t(value) - 1) : uint32_t(-2 * int64_t(value)));
  }
  // Copies bits [from, to) of data.
  void copy_bits(const uint8_t* data, int64_t from, int64_t to) {
    int64_t p = from;
    while (p < to && (bits_ & 7)) Put((data[p >> 3] >> (7 - (p & 7))) & 1), ++p;
    if ((p & 7) == 0 && (bits_ & 7) == 0) {
      while (to - p >= 8) {
        out_.push_back(data[p >> 3]);
        bits_ += 8;
        p += 8;
      }
    }
    for (; p < to; ++p) Put((data[p >> 3] >> (7 - (p & 7))) & 1);
  }
  // rbsp_trailing_bits(), or the alignment of an SEI payload: a 1, then
  // zeros up to the byte boundary.
  void trailing_bits() {
    Put(1);
    while (bits_ & 7) Put(0);
  }
  bool byte_aligned() const { return (bits_ & 7) == 0; }
  int64_t position() const { return bits_; }

 private:
  void Put(uint32_t bit) {
    if ((bits_ & 7) == 0) out_.push_back(0);
    if (bit) out_.back() |= uint8_t(0x80 >> (bits_ & 7));
    ++bits_;
  }

  std::vector<uint8_t>& out_;
  int64_t bits_ = 0;
};

}  // namespace cadmere::detail
