// Bytes and bits for the tests of the layers below the engine: bit strings
// written out by hand, and a Diagnostics that keeps what it is told.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bitstream/diagnostics.h"

using namespace cadmere::detail;

namespace layers {

using Bytes = std::vector<uint8_t>;

// Bytes from a string of '0' and '1' (other characters are spaces for the
// reader), zero-padded to whole bytes.
inline Bytes FromBits(const std::string& bits) {
  Bytes out;
  int n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// The bits in such a string.
inline int64_t BitCount(const std::string& bits) {
  int64_t n = 0;
  for (char c : bits) n += c == '0' || c == '1';
  return n;
}

// Bit p of data, counted from the most significant bit of data[0].
inline int BitAt(const uint8_t* data, int64_t p) { return (data[p >> 3] >> (7 - (p & 7))) & 1; }

// A byte string of data for messages: "00 00 03 01".
inline std::string Hex(const Bytes& data) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

// a == b, or where they first differ, with a few bytes of each from there.
inline testing::AssertionResult SameBytes(const Bytes& a, const Bytes& b) {
  if (a == b) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const auto around = [i](const Bytes& v) {
    const size_t from = i < 4 ? 0 : i - 4;
    return Hex(Bytes(v.begin() + long(std::min(from, v.size())), v.begin() + long(std::min(i + 8, v.size()))));
  };
  return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                     << i << ": " << around(a) << " | " << around(b) << " (from byte "
                                     << (i < 4 ? 0 : i - 4) << ")";
}

class RecordingDiagnostics : public Diagnostics {
 public:
  void Warning(const char* format, ...) override {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    warnings.emplace_back(buf);
  }
  std::vector<std::string> warnings;
};

}  // namespace layers
