// Fixed-width and Exp-Golomb reads over an RBSP or an SEI payload.
//
// A read that would take a bit past the end returns 0 and marks the reader
// overrun; every later read returns 0 too, so a parse that runs out of data
// can look once, at its end, whether it did.
#pragma once
#include <cstddef>
#include <cstdint>

namespace cadmere::detail {

class BitReader {
 public:
  BitReader() = default;
  BitReader(const uint8_t* data, size_t size) : data_(data), end_(int64_t(size) * 8) {}

  uint32_t u(int n) {
    if (n <= 0) return 0;
    if (overrun_ || n > 32 || pos_ + n > end_) return Overrun();
    uint32_t value = 0;
    int64_t p = pos_;
    const int64_t stop = p + n;
    // Whole bytes where the position is aligned, single bits at the edges.
    while (p < stop && (p & 7)) value = (value << 1) | Bit(p++);
    while (stop - p >= 8) {
      value = (value << 8) | data_[p >> 3];
      p += 8;
    }
    while (p < stop) value = (value << 1) | Bit(p++);
    pos_ = stop;
    return value;
  }
  uint32_t flag() { return u(1); }
  // ue(v); a code with more than 31 leading zeros is taken as an overrun.
  uint32_t ue() {
    if (overrun_) return 0;
    int z = 0;
    while (pos_ + z < end_ && !Bit(pos_ + z)) {
      if (++z > 31) return Overrun();
    }
    if (pos_ + 2 * int64_t(z) + 1 > end_) return Overrun();
    pos_ += z + 1;
    const uint32_t info = z ? u(z) : 0;
    return uint32_t((uint64_t(1) << z) - 1 + info);
  }
  int32_t se() {
    const uint32_t k = ue();
    if (k & 1) return int32_t((k >> 1) + 1);
    return -int32_t(k >> 1);
  }

  // more_rbsp_data(): data remains before the rbsp_stop_one_bit, which is
  // the last 1 bit of the data.
  bool more_rbsp_data() const {
    if (overrun_ || pos_ >= end_) return false;
    int64_t last = end_ - 1;
    while (last >= pos_ && !Bit(last)) --last;
    return last > pos_;
  }
  bool byte_aligned() const { return (pos_ & 7) == 0; }

  int64_t position() const { return pos_; }
  int64_t size_bits() const { return end_; }
  bool overrun() const { return overrun_; }
  const uint8_t* data() const { return data_; }

 private:
  uint32_t Bit(int64_t p) const { return (data_[p >> 3] >> (7 - (p & 7))) & 1; }
  uint32_t Overrun() {
    overrun_ = true;
    pos_ = end_;
    return 0;
  }

  const uint8_t* data_ = nullptr;
  int64_t pos_ = 0;
  int64_t end_ = 0;
  bool overrun_ = false;
};

}  // namespace cadmere::detail
