// The cadence --check names from the pic_struct values in display order,
// and the pictures where it breaks.
#include "engine/cadence_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cadmere::detail;

namespace {

using Shown = std::vector<int8_t>;
using Breaks = std::vector<int64_t>;
using Idr = std::vector<uint8_t>;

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

// IDR pictures at the start of each piece (one piece: the first picture).
Idr IdrAt(const std::vector<size_t>& lengths) {
  Idr idr;
  for (size_t n : lengths) {
    idr.push_back(1);
    idr.insert(idr.end(), n - 1, 0);
  }
  return idr;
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
  Idr idr = {};  // the first picture alone when empty
};

TEST(NameCadence, NamesTheCadenceAndWhereItBreaks) {
  const Case cases[] = {
      {"3:2 throughout", ThreeTwo(30), "32", {}},
      {"pieces of 9 and 10 joined", Joined({ThreeTwo(9), ThreeTwo(10)}), "32", {9}, IdrAt({9, 10})},
      {"pieces of 8 and 10 joined: the cadence goes on", Joined({ThreeTwo(8), ThreeTwo(10)}), "32", {},
       IdrAt({8, 10})},
      // A break within the first pictures, or soon after another, must not
      // pull the phase over to what follows it.
      {"the fifth picture cut out", Without(ThreeTwo(40), 4), "32", {4}},
      {"the second picture cut out", Without(ThreeTwo(40), 1), "32", {1}},
      {"pieces of 9, 3 and 10 joined", Joined({ThreeTwo(9), ThreeTwo(3), ThreeTwo(10)}), "32", {9, 12},
       IdrAt({9, 3, 10})},
      {"2:2", Shown(20, 3), "22", {}},
      {"frames saying pic_struct 0", Shown(20, 0), "frames (pic_struct 0)", {}},
      {"frames, some without a message", Shown{0, -2, 0, -1, 0, 0}, "frames (pic_struct 0)", {}},
      {"frames, then 3:2", Joined({Shown(2, 0), ThreeTwo(20)}), "32", {0, 1}},
      {"field pictures of one parity", Shown(20, 1), "other", Breaks{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                                      14, 15, 16, 17, 18, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CadenceFinding found = NameCadence(c.shown, c.idr.empty() ? IdrAt({c.shown.size()}) : c.idr);
    EXPECT_EQ(found.name, c.name);
    EXPECT_EQ(found.breaks, c.breaks);
  }
}

// What --undo takes back: the cadence named, where its film holds but
// where an IDR picture starts it afresh, and else the picture where it is
// lost (-1 when too few pictures tell).
struct FilmCase {
  const char* what;
  Shown shown;
  Idr idr;
  std::string name;
  const char* film;  // nullptr: none
  int64_t lost;
};

Shown Euro() {
  Shown s = {5};
  s.insert(s.end(), 11, 4);
  s.push_back(6);
  s.insert(s.end(), 11, 3);
  return s;
}

TEST(NameCadence, TheFilmUndoneIsTheCadenceNamed) {
  const Shown euro2 = Joined({Euro(), Euro()});
  const FilmCase cases[] = {
      {"3:2", ThreeTwo(40), IdrAt({40}), "32", "32", -1},
      {"pieces of 9 and 10 joined: a fresh start at the IDR picture", Joined({ThreeTwo(9), ThreeTwo(10)}),
       IdrAt({9, 10}), "32", "32", -1},
      {"pieces of 9, 3 and 10 joined", Joined({ThreeTwo(9), ThreeTwo(3), ThreeTwo(10)}), IdrAt({9, 3, 10}), "32",
       "32", -1},
      {"2:3:3:2 is 3:2 film", Joined({Shown{3, 5, 6, 3}, Shown{3, 5, 6, 3}, Shown{3, 5, 6, 3}}), IdrAt({12}),
       "2332", "32", -1},
      // Every picture an IDR picture: the windows run on across them.
      {"all-intra triple", Shown(24, 8), Idr(24, 1), "triple", "triple", -1},
      {"all-intra double", Shown(24, 7), Idr(24, 1), "double", "double", -1},
      {"all-intra 6:4", Joined({Shown{7, 8}, Shown{7, 8}, Shown{7, 8}}), Idr(6, 1), "64", "64", -1},
      {"all-intra euro", euro2, Idr(48, 1), "euro", "euro", -1},
      {"all-intra 3:2", ThreeTwo(24), Idr(24, 1), "32", "32", -1},
      {"all-intra 2:2", Shown(24, 3), Idr(24, 1), "22", nullptr, 3},
      {"a doubled frame in triple", Joined({Shown(10, 8), Shown{7}, Shown(10, 8)}), IdrAt({21}), "triple", nullptr,
       10},
      // Too few pictures to fill a window show what a cadence starts with.
      {"one picture", Shown{5}, IdrAt({1}), "32", "32", -1},
      {"one picture of triple", Shown{8}, IdrAt({1}), "triple", "triple", -1},
      {"one picture of double", Shown{7}, IdrAt({1}), "double", "double", -1},
      {"cadmere's 3:2 of two frames", Shown{5, 4}, IdrAt({2}), "32", "32", -1},
      {"five frames of euro", Shown{5, 4, 4, 4, 4}, IdrAt({5}), "euro", "euro", -1},
      // Streams an attack made, which once named one cadence here and
      // another elsewhere, or read before the first picture.
      {"no pictures", Shown{}, Idr{}, "other", nullptr, -1},
      {"two pictures: 4, 3", Shown{4, 3}, IdrAt({2}), "other", nullptr, -1},
      {"5, 5, 5, 5", Shown(4, 5), IdrAt({4}), "other", nullptr, 3},
      {"six 4s: 2:2 from the bottom field", Shown(6, 4), IdrAt({6}), "22", nullptr, 3},
  };
  for (const FilmCase& c : cases) {
    SCOPED_TRACE(c.what);
    const CadenceFinding found = NameCadence(c.shown, c.idr);
    EXPECT_EQ(found.name, c.name);
    EXPECT_EQ(found.film ? found.film->name : "none", std::string(c.film ? c.film : "none"));
    EXPECT_EQ(found.lost, c.lost);
  }
}

// What a stream's flags are refused as, converting: two fields a frame is
// 2:2, fields flagged as fields are no film cadence.
TEST(NameCadence, TwoFieldsAFrameIsTwoTwo) {
  struct Shows {
    const char* what;
    Shown shown;
    const char* name;
  };
  const Shows cases[] = {
      {"3 alone, as --pulldown 22 writes", Shown(12, 3), "22"},
      {"4 alone", Shown(12, 4), "22"},
      {"fields", Joined({Shown{1, 2}, Shown{1, 2}}), "other"},
      {"3:2", ThreeTwo(12), "32"},
  };
  for (const Shows& c : cases) {
    SCOPED_TRACE(c.what);
    const CadenceFinding found = NameCadence(c.shown, Idr(c.shown.size(), 0));
    EXPECT_EQ(found.name, c.name);
  }
}

}  // namespace
