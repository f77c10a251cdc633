#include "engine/cadence_check.h"

#include <cstddef>

int FieldsShown(int pic_struct) {
  static const int kFields[9] = {2, 1, 1, 2, 2, 3, 3, 4, 6};
  return pic_struct >= 0 && pic_struct <= 8 ? kFields[pic_struct] : 0;
}

int64_t FirstBreakOfFilm(const std::vector<int8_t>& ps, const std::vector<uint8_t>& idr) {
  const int64_t n = int64_t(ps.size());
  int64_t run_start = 0;
  int window = 0;  // fields of the last up to four pictures of this run
  for (int64_t k = 0; k < n; ++k) {
    if (k > 0 && idr[size_t(k)]) {
      run_start = k;
      window = 0;
    }
    const int v = ps[size_t(k)];
    if (v < 3 || v > 6) return k;
    window += FieldsShown(v);
    if (k - run_start >= 4) window -= FieldsShown(ps[size_t(k - 4)]);
    if (k - run_start >= 3 && window != 10) return k;
  }
  return -1;
}
