// The two walkers of a syntax description. Each syntax structure is one
// function template over a walker RW (see paramsets/sps_syntax.h): walked
// by SyntaxReader it fills the structure from the bits and checks every
// element against the range H.264 gives it; walked by SyntaxWriter it emits
// the same bits from the structure.
#pragma once
#include <cstdint>
#include <limits>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"

namespace cadmere::detail {

// The first element of a read that fell outside its range.
struct RangeFailure {
  const char* name = nullptr;  // nullptr: none
  const void* field = nullptr;
  int64_t value = 0;
  int64_t lo = 0;
  int64_t hi = 0;
};

class SyntaxReader {
 public:
  static constexpr bool kReading = true;
  explicit SyntaxReader(BitReader& br) : br_(br) {}

  template <class T>
  void u(const char* name, int n, T& field, int64_t lo = 0, int64_t hi = std::numeric_limits<uint32_t>::max()) {
    const int64_t at = br_.position();
    Store(name, field, br_.u(n), lo, hi, at);
  }
  template <class T>
  void flag(const char* name, T& field) {
    (void)name;
    Note(&field, br_.position());
    field = T(br_.flag());
  }
  template <class T>
  void ue(const char* name, T& field, int64_t lo = 0, int64_t hi = std::numeric_limits<uint32_t>::max() - 1) {
    const int64_t at = br_.position();
    Store(name, field, br_.ue(), lo, hi, at);
  }
  template <class T>
  void se(const char* name, T& field, int64_t lo = std::numeric_limits<int32_t>::min() + 1,
          int64_t hi = std::numeric_limits<int32_t>::max()) {
    const int64_t at = br_.position();
    Store(name, field, br_.se(), lo, hi, at);
  }
  // more_rbsp_data(), remembered in present for the writer.
  bool more_rbsp_data(bool& present) {
    present = br_.more_rbsp_data();
    return present;
  }
  bool byte_aligned() const { return br_.byte_aligned(); }
  bool ok() const { return !br_.overrun() && !failure_.name; }

  // Where the element stored in field begins, once read; up to four fields
  // can be watched, for callers that patch a value in place.
  void watch(const void* field) {
    if (watched_ < kWatch) watch_[watched_++] = Watch{field, -1};
  }
  int64_t position_of(const void* field) const {
    for (int i = 0; i < watched_; ++i)
      if (watch_[i].field == field) return watch_[i].position;
    return -1;
  }

  const RangeFailure& failure() const { return failure_; }
  BitReader& bits() { return br_; }

 private:
  template <class T>
  void Store(const char* name, T& field, int64_t value, int64_t lo, int64_t hi, int64_t at) {
    Note(&field, at);
    if (value < lo || value > hi) {
      if (!failure_.name && !br_.overrun()) failure_ = RangeFailure{name, &field, value, lo, hi};
      value = value < lo ? lo : hi;
    }
    field = T(value);
  }
  void Note(const void* field, int64_t after) {
    for (int i = 0; i < watched_; ++i)
      if (watch_[i].field == field) watch_[i].position = after;
  }

  static constexpr int kWatch = 4;
  struct Watch {
    const void* field;
    int64_t position;
  };
  BitReader& br_;
  RangeFailure failure_;
  Watch watch_[kWatch] = {};
  int watched_ = 0;
};

// Signed reads of se(v) go through int64_t; the stored types are 32-bit.
class SyntaxWriter {
 public:
  static constexpr bool kReading = false;
  explicit SyntaxWriter(BitWriter& bw) : bw_(bw) {}

  template <class T>
  void u(const char*, int n, T& field, int64_t = 0, int64_t = 0) {
    bw_.u(n, uint32_t(field));
  }
  template <class T>
  void flag(const char*, T& field) {
    bw_.flag(uint32_t(field));
  }
  template <class T>
  void ue(const char*, T& field, int64_t = 0, int64_t = 0) {
    bw_.ue(uint32_t(field));
  }
  template <class T>
  void se(const char*, T& field, int64_t = 0, int64_t = 0) {
    bw_.se(int32_t(field));
  }
  bool more_rbsp_data(bool& present) { return present; }
  bool byte_aligned() const { return bw_.byte_aligned(); }
  bool ok() const { return true; }
  BitWriter& bits() { return bw_; }

 private:
  BitWriter& bw_;
};

}  // namespace cadmere::detail
