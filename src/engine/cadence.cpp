#include "engine/cadence.h"

#include <cmath>

namespace cadmere::detail {

namespace {

std::vector<int8_t> Euro() {
  // 24 film frames as 50 fields: one frame in every twelve shown for three.
  std::vector<int8_t> p = {5};
  p.insert(p.end(), 11, 4);
  p.push_back(6);
  p.insert(p.end(), 11, 3);
  return p;
}

const std::vector<Cadence>& Table() {
  static const std::vector<Cadence> kTable = {
      {"32", {5, 4, 6, 3}, {{24000, 1001, 1001, 60000}}, "23.976"},
      {"22", {3}, {{25, 1, 1, 50}, {30000, 1001, 1001, 60000}}, "25 or 29.97"},
      {"64", {7, 8}, {{24000, 1001, 1001, 120000}}, "23.976"},
      {"double", {7}, {{30000, 1001, 1001, 120000}, {25, 1, 1, 100}}, "29.97 or 25"},
      {"triple", {8}, {{24000, 1001, 1001, 144000}, {20000, 1001, 1001, 120000}}, "23.976 or 19.98"},
      {"euro", Euro(), {{24, 1, 1, 50}}, "24"},
  };
  return kTable;
}

}  // namespace

const std::vector<Cadence>& Cadences() { return Table(); }

const Cadence* FindCadence(const std::string& name) {
  for (const Cadence& c : Table())
    if (name == c.name) return &c;
  return nullptr;
}

const CadenceRate* MatchRate(const Cadence& c, double fps) {
  for (const CadenceRate& r : c.rates)
    if (std::isfinite(fps) && std::fabs(fps - double(r.frame_num) / double(r.frame_den)) <= 0.001) return &r;
  return nullptr;
}

std::string RateArgument(const CadenceRate& r) {
  return r.frame_den == 1 ? std::to_string(r.frame_num) : std::to_string(r.frame_num) + "/" + std::to_string(r.frame_den);
}

}  // namespace cadmere::detail
