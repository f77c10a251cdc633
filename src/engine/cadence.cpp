/*
 * Holds the table of cadences and the lookups that search it. The table is built at its first use
 * and then kept, so pointers and references to its rows stay valid while the program runs. A name
 * or a frame rate that matches nothing gives nullptr, whereas an id without a row falls back to
 * the first one.
 */
#include "engine/cadence.h"

#include <cmath>

namespace cadmere::detail {

namespace {

// The fields add up to 3 + 22 + 3 + 22 = 50. Each three-field picture flips the parity: after the
// 5 the pictures start with the bottom field, after the 6 with the top one again, so the pattern
// repeats without a parity break.
std::vector<int8_t> Euro() {
  // 24 film frames as 50 fields: one frame in every twelve shown for three.
  std::vector<int8_t> p = {5};
  p.insert(p.end(), 11, 4);
  p.push_back(6);
  p.insert(p.end(), 11, 3);
  return p;
}

const std::vector<Cadence>& Table() {
  // In each rate, time_scale / num_units_in_tick is the input rate times the average fields a
  // picture: for "32", 24000/1001 * 10/4 = 60000/1001. Keep this true when adding a row.
  static const std::vector<Cadence> kTable = {
      {CadenceId::ThreeTwo, "32", {5, 4, 6, 3}, {{24000, 1001, 1001, 60000}}, "23.976", ".pulldown", "3:2 pulldown",
       "23.976 film", {}, false, FilmFields{3, 6, 4, 10}},
      {CadenceId::TwoTwo, "22", {3}, {{25, 1, 1, 50}, {30000, 1001, 1001, 60000}}, "25 or 29.97", ".pulldown-22",
       "2:2 pulldown", "at 25 or 29.97 fps", {{4}}, false, std::nullopt},
      {CadenceId::SixFour, "64", {7, 8}, {{24000, 1001, 1001, 120000}}, "23.976", ".pulldown-64",
       "pulldown (--pulldown 64)", "at 23.976 fps", {}, true, FilmFields{7, 8, 2, 10}},
      {CadenceId::Double, "double", {7}, {{30000, 1001, 1001, 120000}, {25, 1, 1, 100}}, "29.97 or 25",
       ".pulldown-double", "pulldown (--pulldown double)", "at 29.97 or 25 fps", {}, false, FilmFields{7, 7, 1, 4}},
      {CadenceId::Triple, "triple", {8}, {{24000, 1001, 1001, 144000}, {20000, 1001, 1001, 120000}},
       "23.976 or 19.98", ".pulldown-triple", "pulldown (--pulldown triple)", "at 23.976 or 19.98 fps", {}, false,
       FilmFields{8, 8, 1, 6}},
      {CadenceId::Euro, "euro", Euro(), {{24, 1, 1, 50}}, "24", ".pulldown-euro", "pulldown (--pulldown euro)",
       "at 24 fps", {}, false, FilmFields{3, 6, 24, 50}},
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

const Cadence& CadenceOf(CadenceId id) {
  for (const Cadence& c : Table())
    if (c.id == id) return c;
  return Table().front();
}

// "2332" has no row of its own, so it is mapped before the search by name.
const Cadence* CadenceOfFlags(const std::string& found_name) {
  return found_name == "2332" ? &CadenceOf(CadenceId::ThreeTwo) : FindCadence(found_name);
}

// The result points into c, which must outlive it. 23.976 matches 24000/1001, but 24 is 0.024 away
// and does not.
const CadenceRate* MatchRate(const Cadence& c, double fps) {
  for (const CadenceRate& r : c.rates)
    if (std::isfinite(fps) && std::fabs(fps - double(r.frame_num) / double(r.frame_den)) <= 0.001) return &r;
  return nullptr;
}

std::string RateArgument(const CadenceRate& r) {
  return r.frame_den == 1 ? std::to_string(r.frame_num) : std::to_string(r.frame_num) + "/" + std::to_string(r.frame_den);
}

}  // namespace cadmere::detail
