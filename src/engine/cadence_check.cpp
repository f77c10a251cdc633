#include "engine/cadence_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cadmere::detail {

int FieldsShown(int pic_struct) {
  static const int kFields[9] = {2, 1, 1, 2, 2, 3, 3, 4, 6};
  return pic_struct >= 0 && pic_struct <= 8 ? kFields[pic_struct] : 0;
}

int64_t FirstBreakOfPattern(const std::vector<int8_t>& ps, const std::vector<uint8_t>& idr, int lo, int hi,
                            int window, int fields) {
  const int64_t n = int64_t(ps.size());
  int64_t run_start = 0;  // where the windows start
  int64_t last_idr = 0;
  int shown = 0;  // fields of the last up to window pictures since run_start
  // Whether the run from the IDR picture at k holds window pictures.
  const auto long_run = [&](int64_t k) {
    for (int64_t j = k + 1; j < k + window; ++j)
      if (j >= n || idr[size_t(j)]) return false;
    return true;
  };
  for (int64_t k = 0; k < n; ++k) {
    if (k > 0 && idr[size_t(k)]) {
      if (k - last_idr >= window || long_run(k)) {
        run_start = k;
        shown = 0;
      }
      last_idr = k;
    }
    const int v = ps[size_t(k)];
    if (v < lo || v > hi) return k;
    shown += FieldsShown(v);
    if (k - run_start >= window) shown -= FieldsShown(ps[size_t(k - window)]);
    if (k - run_start >= window - 1 && shown != fields) return k;
  }
  return -1;
}

namespace {

struct Pattern {
  const char* name;
  std::vector<int8_t> values;
};

const std::vector<Pattern>& Patterns() {
  static const std::vector<Pattern> kPatterns = [] {
    std::vector<Pattern> p;
    for (const Cadence& c : Cadences()) {
      p.push_back({c.name, c.pattern});
      // (2:2 with the bottom field first, lest a few pictures of it be
      // taken for a stretch of euro.)
      for (const std::vector<int8_t>& also : c.also_found) p.push_back({c.name, also});
    }
    p.push_back({"2332", {3, 5, 6, 3}});
    return p;
  }();
  return kPatterns;
}

// The field a picture shows first and last: 0 top, 1 bottom, -1 none
// (a progressive frame, or no pic_struct).
int FirstField(int v) {
  switch (v) {
    case 1: case 3: case 5: return 0;
    case 2: case 4: case 6: return 1;
    default: return -1;
  }
}
int LastField(int v) {
  switch (v) {
    case 1: case 4: case 5: return 0;
    case 2: case 3: case 6: return 1;
    default: return -1;
  }
}

// The phase of p that the pictures from k on follow the longest, within
// two periods ahead; the most matches among them break a tie. Counting
// matches alone, a break a few pictures on would pull the phase over to
// what follows it and make breaks of every picture before it.
size_t BestPhase(const std::vector<int8_t>& shown, int64_t k, const std::vector<int8_t>& p) {
  const size_t n = p.size();
  const int64_t look = std::min<int64_t>(int64_t(2 * n + 2), int64_t(shown.size()) - k);
  size_t best = 0;
  int64_t best_run = -1, best_matches = -1;
  for (size_t j = 0; j < n; ++j) {
    int64_t run = 0, matches = 0;
    bool followed = true;
    for (int64_t i = 0; i < look; ++i) {
      const bool match = shown[size_t(k + i)] == p[(j + size_t(i)) % n];
      matches += match;
      followed = followed && match;
      run += followed;
    }
    if (run > best_run || (run == best_run && matches > best_matches)) {
      best_run = run;
      best_matches = matches;
      best = j;
    }
  }
  return best;
}

CadenceFinding WithFilm(CadenceFinding f, const std::vector<int8_t>& shown, const std::vector<uint8_t>& idr) {
  const Cadence* flags = CadenceOfFlags(f.name);
  const bool named = flags && flags->undo;
  // 3:2 tells what else is lost.
  const FilmFields& rule = named ? *flags->undo : *CadenceOf(CadenceId::ThreeTwo).undo;
  f.lo = rule.lo;
  f.hi = rule.hi;
  f.window = rule.window;
  f.fields = rule.fields;
  f.lost = FirstBreakOfPattern(shown, idr, f.lo, f.hi, f.window, f.fields);
  if (named && f.lost < 0) f.film = flags;
  return f;
}

}  // namespace

std::vector<int64_t> ParityBreaks(const std::vector<int8_t>& shown) {
  std::vector<int64_t> breaks;
  for (size_t k = 1; k < shown.size(); ++k) {
    const int last = LastField(shown[k - 1]), first = FirstField(shown[k]);
    if (last >= 0 && first >= 0 && last == first) breaks.push_back(int64_t(k));
  }
  return breaks;
}

CadenceFinding NameCadence(const std::vector<int8_t>& shown, const std::vector<uint8_t>& idr) {
  // Frames that say pic_struct 0 are shown as they are: no cadence, and
  // nothing breaks.
  if (std::find(shown.begin(), shown.end(), 0) != shown.end() &&
      std::all_of(shown.begin(), shown.end(), [](int8_t v) { return v <= 0; }))
    return CadenceFinding{"frames (pic_struct 0)", {}};
  CadenceFinding best{"other", {}};
  size_t best_count = SIZE_MAX, best_period = SIZE_MAX;
  const std::vector<int64_t> parity = ParityBreaks(shown);
  for (const Pattern& p : Patterns()) {
    std::vector<int64_t> breaks;
    size_t phase = shown.empty() ? 0 : BestPhase(shown, 0, p.values);
    size_t next_parity = 0;
    for (int64_t k = 0; k < int64_t(shown.size()); ++k) {
      while (next_parity < parity.size() && parity[next_parity] < k) ++next_parity;
      const bool parity_breaks = next_parity < parity.size() && parity[next_parity] == k;
      if (shown[size_t(k)] != p.values[phase % p.values.size()]) {
        phase = BestPhase(shown, k, p.values);
        breaks.push_back(k);
      } else if (parity_breaks) {
        breaks.push_back(k);
      }
      ++phase;
      // More breaks than the best so far: this pattern is not taken.
      if (breaks.size() > best_count) break;
    }
    // Of patterns as good, the shortest: a few pictures of 8 are triple,
    // not the 8 of 6:4.
    if (breaks.size() < best_count || (breaks.size() == best_count && p.values.size() < best_period)) {
      best_count = breaks.size();
      best_period = p.values.size();
      best = CadenceFinding{p.name, breaks};
    }
  }
  // A pattern that most pictures do not follow is no cadence.
  // No pictures show none.
  if (best_count * 4 > shown.size() || shown.empty()) best = CadenceFinding{"other", parity};
  return WithFilm(best, shown, idr);
}

}  // namespace cadmere::detail
