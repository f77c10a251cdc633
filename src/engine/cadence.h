// The cadences: a pattern of pic_struct values in display order, the
// input rates each takes and the timing it writes for each. 5, 4, 6, 3 is
// one row of the table, and the default.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cadmere::detail {

struct CadenceRate {
  uint32_t frame_num, frame_den;  // the input's frame rate, num/den
  uint32_t num_units_in_tick, time_scale;  // the output's timing
};

struct Cadence {
  const char* name;              // as --pulldown names it
  std::vector<int8_t> pattern;   // pic_struct in display order, repeated
  std::vector<CadenceRate> rates;
  const char* rates_text;        // "25 or 29.97"
};

// nullptr for a name not in the table.
const Cadence* FindCadence(const std::string& name);
// Every cadence, in the order --help lists them.
const std::vector<Cadence>& Cadences();

inline int8_t CadencePicStruct(const Cadence& c, int64_t display_position) {
  const int64_t n = int64_t(c.pattern.size());
  return c.pattern[size_t(((display_position % n) + n) % n)];
}

// The row of c whose input rate is fps within 0.001 fps; nullptr if none.
const CadenceRate* MatchRate(const Cadence& c, double fps);
// "24000/1001" or "25": how --fps writes the rate.
std::string RateArgument(const CadenceRate& r);

}  // namespace cadmere::detail
