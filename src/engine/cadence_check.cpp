#include "engine/cadence_check.h"

#include <cstddef>

int FieldsShown(int pic_struct) {
  static const int kFields[9] = {2, 1, 1, 2, 2, 3, 3, 4, 6};
  return pic_struct >= 0 && pic_struct <= 8 ? kFields[pic_struct] : 0;
}

int64_t FirstBreakOfPattern(const std::vector<int8_t>& ps, const std::vector<uint8_t>& idr, int lo, int hi,
                            int window, int fields) {
  const int64_t n = int64_t(ps.size());
  int64_t run_start = 0;
  int shown = 0;  // fields of the last up to window pictures of this run
  for (int64_t k = 0; k < n; ++k) {
    if (k > 0 && idr[size_t(k)]) {
      run_start = k;
      shown = 0;
    }
    const int v = ps[size_t(k)];
    if (v < lo || v > hi) return k;
    shown += FieldsShown(v);
    if (k - run_start >= window) shown -= FieldsShown(ps[size_t(k - window)]);
    if (k - run_start >= window - 1 && shown != fields) return k;
  }
  return -1;
}

const Cadence* ShownCadence(const std::vector<int8_t>& shown, const std::vector<uint8_t>& idr, int64_t& lost) {
  struct Rule {
    const char* name;
    int lo, hi, window, fields;
  };
  static const Rule kRules[] = {{"32", 3, 6, 4, 10}, {"euro", 3, 6, 24, 50}, {"64", 7, 8, 2, 10},
                                {"double", 7, 7, 1, 4}, {"triple", 8, 8, 1, 6}};
  lost = shown.empty() ? 0 : FirstBreakOfFilm(shown, idr);
  if (shown.empty()) return nullptr;
  // Film shown as fields repeats some: a stream of two-field pictures
  // alone is interlaced video or 2:2.
  bool repeats = false;
  for (int8_t v : shown) repeats = repeats || v == 5 || v == 6;
  for (const Rule& r : kRules) {
    if (r.lo == 3 && !repeats) continue;
    if (FirstBreakOfPattern(shown, idr, r.lo, r.hi, r.window, r.fields) < 0) return FindCadence(r.name);
  }
  return nullptr;
}

