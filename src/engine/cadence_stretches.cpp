/*
 * Cuts a stream's pic_struct values into stretches that each keep one cadence, and decides whether
 * the result is a real mix. From each position the rules are tried in turn and the longest
 * sufficient run is taken; where none suffices, a single picture goes to "other" and the search
 * moves on by one. Neighbours of the same name are joined as they are added. The mix test then
 * weighs these stretches against the breaks of the single cadence found for the whole stream.
 */
#include "engine/cadence_stretches.h"

#include <algorithm>
#include <set>

#include "engine/cadence_check.h"

namespace cadmere::detail {

namespace {

// The same bounds and window as FilmFields, kept apart because "22" needs a rule here while its
// row in the cadence table has none.
struct StretchRule {
  const char* name;
  int lo, hi, window, fields;
};
// The longest window first, so that euro is not cut into stretches of
// 2:2 before it is tried.
constexpr StretchRule kRules[] = {{"euro", 3, 6, 24, 50}, {"32", 3, 6, 4, 10},   {"22", 3, 4, 1, 2},
                                  {"64", 7, 8, 2, 10},    {"double", 7, 7, 1, 4}, {"triple", 8, 8, 1, 6}};

// 0 is top, 1 bottom, -1 no parity. Single fields (1 and 2) count as -1 here, so they break no
// parity.
int FirstField(int v) { return v == 3 || v == 5 ? 0 : v == 4 || v == 6 ? 1 : -1; }
int LastField(int v) { return v == 4 || v == 5 ? 0 : v == 3 || v == 6 ? 1 : -1; }

// How many pictures from k on keep rule and the field parity.
int64_t RunOf(const std::vector<int8_t>& shown, int64_t k, const StretchRule& rule) {
  const int64_t n = int64_t(shown.size());
  int sum = 0;
  int64_t j = k;
  for (; j < n; ++j) {
    const int v = shown[size_t(j)];
    if (v < rule.lo || v > rule.hi) break;
    if (j > k) {
      const int last = LastField(shown[size_t(j - 1)]), first = FirstField(v);
      if (last >= 0 && first >= 0 && last == first) break;
    }
    // sum covers the last window pictures: the newest is added and the one that falls out of the
    // window is taken off.
    sum += FieldsShown(v);
    if (j - k >= rule.window) sum -= FieldsShown(shown[size_t(j - rule.window)]);
    // The picture that completes a failing window is left out of the run. If the first window
    // fails, the result is window - 1, which the caller must reject as too short.
    if (j - k >= rule.window - 1 && sum != rule.fields) break;
  }
  return j - k;
}

}  // namespace

std::vector<CadenceStretch> NameStretches(const std::vector<int8_t>& shown, const std::vector<int64_t>& shown_at,
                                          double seconds_per_unit) {
  std::vector<CadenceStretch> out;
  const int64_t n = int64_t(shown.size());
  const auto at = [&](int64_t k) {
    return size_t(k) < shown_at.size() ? double(shown_at[size_t(k)] - shown_at[0]) * seconds_per_unit : 0.0;
  };
  // A stretch goes on into the next of its name but where the field
  // parity breaks between them.
  const auto add = [&](std::string name, int64_t first, int64_t end) {
    // Two top or two bottom fields in a row keep stretches of one name apart, so an edit within a
    // cadence stays visible.
    const bool parity_breaks = first > 0 && LastField(shown[size_t(first - 1)]) >= 0 &&
                               LastField(shown[size_t(first - 1)]) == FirstField(shown[size_t(first)]);
    if (!out.empty() && out.back().name == name && !parity_breaks) {
      out.back().end = end;
      out.back().to = at(end);
      return;
    }
    out.push_back(CadenceStretch{std::move(name), first, end, at(first), at(end)});
  };
  int64_t k = 0;
  while (k < n) {
    const StretchRule* best = nullptr;
    int64_t best_run = 0;
    for (const StretchRule& rule : kRules) {
      const int64_t run = RunOf(shown, k, rule);
      // A run below one window has not had its field count checked. The minimum of four also keeps
      // three lone pictures of 3 from passing as "22".
      if (run >= std::max<int64_t>(rule.window, 4) && run > best_run) best = &rule, best_run = run;
    }
    if (!best) {
      add("other", k, k + 1);
      ++k;
      continue;
    }
    // 3:2 or 2:3:3:2, as the flags line would name it.
    const std::vector<int8_t> run(shown.begin() + k, shown.begin() + k + best_run);
    // NameCadence indexes idr by picture, so it needs an entry for each one in the run.
    std::vector<uint8_t> idr(run.size(), 0);
    idr[0] = 1;
    const std::string name = NameCadence(run, idr).name;
    // The rule "32" also admits 3, 5, 6, 3, which NameCadence tells apart as "2332". If it finds
    // no pattern, the rule's own name stands.
    add(name == "other" ? best->name : name, k, k + best_run);
    k += best_run;
  }
  return out;
}

bool MixesCadences(const std::vector<CadenceStretch>& stretches, const CadenceFinding& one) {
  std::set<std::string> names;
  int64_t other = 0, pictures = 0;
  for (const CadenceStretch& s : stretches) {
    pictures += s.end - s.first;
    if (s.name == "other")
      other += s.end - s.first;
    else
      names.insert(s.name);
  }
  // With 100 pictures, 25 in "other" still pass and 26 do not. Stretches number one more than the
  // changes between them, so <= here means fewer changes than breaks.
  return names.size() >= 2 && other * 4 <= pictures && (one.name == "other" || stretches.size() <= one.breaks.size());
}

bool MixesCadences(const std::vector<int8_t>& shown, const CadenceFinding& one) {
  // Running field counts serve as display times, with one more entry for the end. The scale of 0
  // does no harm, as the test reads positions and names, not seconds.
  std::vector<int64_t> at{0};
  at.reserve(shown.size() + 1);
  for (int8_t v : shown) at.push_back(at.back() + FieldsShown(v));
  return MixesCadences(NameStretches(shown, at, 0), one);
}

// A name not listed here, "other" included, reads as no cadence.
std::string StretchWords(const std::string& name) {
  if (name == "32") return "3:2 pulldown";
  if (name == "2332") return "2:3:3:2 pulldown";
  if (name == "22") return "two fields a picture";
  if (name == "64") return "6:4 pulldown";
  if (name == "double") return "frame doubling";
  if (name == "triple") return "frame tripling";
  if (name == "euro") return "euro pulldown";
  return "no cadence";
}

}  // namespace cadmere::detail
