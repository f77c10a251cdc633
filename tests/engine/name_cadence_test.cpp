// The cadence --check names from the pic_struct values in display order,
// and the pictures where it breaks.
#include "engine/cadence_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Shown = std::vector<int8_t>;
using Breaks = std::vector<int64_t>;

// n pictures of the 3:2 cadence from its first value.
Shown ThreeTwo(size_t n) {
  static const int8_t kPattern[] = {5, 4, 6, 3};
  Shown s;
  for (size_t k = 0; k < n; ++k) s.push_back(kPattern[k % 4]);
  return s;
}

Shown Joined(const std::vector<Shown>& pieces) {
  Shown s;
  for (const Shown& p : pieces) s.insert(s.end(), p.begin(), p.end());
  return s;
}

Shown Without(Shown s, size_t k) {
  s.erase(s.begin() + std::ptrdiff_t(k));
  return s;
}

struct Case {
  const char* what;
  Shown shown;
  std::string name;
  Breaks breaks;
};

TEST(NameCadence, NamesTheCadenceAndWhereItBreaks) {
  const Case cases[] = {
      {"3:2 throughout", ThreeTwo(30), "32", {}},
      {"pieces of 9 and 10 joined", Joined({ThreeTwo(9), ThreeTwo(10)}), "32", {9}},
      {"pieces of 8 and 10 joined: the cadence goes on", Joined({ThreeTwo(8), ThreeTwo(10)}), "32", {}},
      // A break within the first pictures, or soon after another, must not
      // pull the phase over to what follows it.
      {"the fifth picture cut out", Without(ThreeTwo(40), 4), "32", {4}},
      {"the second picture cut out", Without(ThreeTwo(40), 1), "32", {1}},
      {"pieces of 9, 3 and 10 joined", Joined({ThreeTwo(9), ThreeTwo(3), ThreeTwo(10)}), "32", {9, 12}},
      {"2:2", Shown(20, 3), "22", {}},
      {"frames saying pic_struct 0", Shown(20, 0), "frames (pic_struct 0)", {}},
      {"frames, some without a message", Shown{0, -2, 0, -1, 0, 0}, "frames (pic_struct 0)", {}},
      {"frames, then 3:2", Joined({Shown(2, 0), ThreeTwo(20)}), "32", {0, 1}},
      {"field pictures of one parity", Shown(20, 1), "other", Breaks{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                                      14, 15, 16, 17, 18, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CadenceFinding found = NameCadence(c.shown);
    EXPECT_EQ(found.name, c.name);
    EXPECT_EQ(found.breaks, c.breaks);
  }
}

// The cadence of the table a stream's flags are refused as, converting.
TEST(ShownCadence, TwoFieldsAFrameIsTwoTwo) {
  struct Shows {
    const char* what;
    Shown shown;
    const char* name;  // nullptr: none
  };
  const Shows cases[] = {
      {"3 alone, as --pulldown 22 writes", Shown(12, 3), "22"},
      {"3 and 4 in turn", Joined({Shown{3, 4}, Shown{3, 4}, Shown{3, 4}}), "22"},
      {"fields", Joined({Shown{1, 2}, Shown{1, 2}}), nullptr},
      {"2:2 with a field among it", Shown{3, 3, 1, 3, 3}, nullptr},
      {"3:2", ThreeTwo(12), "32"},
  };
  for (const Shows& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t lost = 0;
    const Cadence* found = ShownCadence(c.shown, std::vector<uint8_t>(c.shown.size(), 0), lost);
    if (!c.name)
      EXPECT_EQ(found, nullptr);
    else
      EXPECT_STREQ(found ? found->name : "none", c.name);
  }
}

}  // namespace
