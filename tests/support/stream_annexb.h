// Annex B framing for test streams, written plainly byte by byte so that
// the engine's reader and escaper are held against something else:
// emulation prevention, start codes, and the units of a stream cut apart
// again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace stream {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// emulation_prevention_three_byte before any 00..03 that follows two zero
// bytes, and after a final zero byte.
inline Bytes Escape(const Bytes& unit) {
  Bytes out;
  out.reserve(unit.size() + unit.size() / 64 + 1);
  int zeros = 0;
  for (uint8_t b : unit) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (!out.empty() && out.back() == 0) out.push_back(3);
  return out;
}

// Drops every 03 that follows two zero bytes.
inline Bytes Unescape(const Bytes& escaped) {
  Bytes out;
  out.reserve(escaped.size());
  int zeros = 0;
  for (uint8_t b : escaped) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Appends 00 00 00 01 and the escaped unit.
inline void AppendAnnexB(Bytes& stream, const Bytes& unit) {
  for (uint8_t b : {0, 0, 0, 1}) stream.push_back(b);
  const Bytes escaped = Escape(unit);
  stream.insert(stream.end(), escaped.begin(), escaped.end());
}

// The units escaped, each behind a four-byte start code.
inline Bytes Stream(const std::vector<Bytes>& units) {
  Bytes s;
  for (const Bytes& u : units) AppendAnnexB(s, u);
  return s;
}

// Where each unit of a stream lies, without its start code and without the
// zero bytes before the next one: the byte after each 00 00 01 up to the
// next 00 00 01 (or the end).
struct UnitSpan {
  size_t begin;
  size_t end;
};

inline std::vector<UnitSpan> UnitSpans(const Bytes& s) {
  std::vector<size_t> starts;  // the byte after each 00 00 01
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  std::vector<UnitSpan> spans;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;
    spans.push_back({starts[k], end});
  }
  return spans;
}

// The units of a stream, still escaped.
inline std::vector<Bytes> SplitUnits(const Bytes& s) {
  std::vector<Bytes> units;
  for (const UnitSpan& span : UnitSpans(s))
    units.emplace_back(s.begin() + long(span.begin), s.begin() + long(span.end));
  return units;
}

inline int UnitType(const Bytes& unit) { return unit.empty() ? -1 : unit[0] & 0x1F; }

// The units of a stream of one type left out; the rest as they stood, each
// behind a four-byte start code.
inline Bytes WithoutUnitsOfType(const Bytes& s, int nal_unit_type) {
  Bytes out;
  for (const Bytes& u : SplitUnits(s)) {
    if (UnitType(u) == nal_unit_type) continue;
    for (uint8_t b : {0, 0, 0, 1}) out.push_back(b);
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// The pic_struct of each picture-timing unit that the engine writes where a
// stream has none (the 5 bytes 06 01 01 xx 80, xx holding pic_struct in
// its high 4 bits), in stream order.
inline std::vector<int> SynthesizedPicStructs(const Bytes& s) {
  std::vector<int> v;
  for (const Bytes& u : SplitUnits(s))
    if (u.size() == 5 && u[0] == 0x06 && u[1] == 0x01 && u[2] == 0x01 && u[4] == 0x80) v.push_back(u[3] >> 4);
  return v;
}

// The display-order cadence from display position 0.
inline std::vector<int> Cadence(size_t pictures) {
  constexpr int kPattern[4] = {5, 4, 6, 3};
  std::vector<int> v(pictures);
  for (size_t i = 0; i < pictures; ++i) v[i] = kPattern[i % 4];
  return v;
}

}  // namespace stream
