// The stretches --check names in a stream of film and video, from its
// pic_struct values and display times.
#include "engine/cadence_stretches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cadence_check.h"

using namespace cadmere::detail;

namespace {

using Shown = std::vector<int8_t>;

Shown Repeat(const Shown& p, size_t n) {
  Shown out;
  for (size_t k = 0; k < n; ++k) out.push_back(p[k % p.size()]);
  return out;
}

Shown Joined(std::initializer_list<Shown> pieces) {
  Shown out;
  for (const Shown& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The fields before every picture and after the last: the times the
// flags give.
std::vector<int64_t> FieldTimes(const Shown& s) {
  std::vector<int64_t> at{0};
  for (int8_t v : s) at.push_back(at.back() + FieldsShown(v));
  return at;
}

struct Stretch {
  std::string name;
  int64_t first, end;
};

struct Case {
  const char* what;
  Shown shown;
  std::vector<Stretch> stretches;
};

TEST(NameStretches, NamesEachStretchOfFilmAndVideo) {
  const Case cases[] = {
      {"film alone", Repeat({5, 4, 6, 3}, 40), {{"32", 0, 40}}},
      {"film, video, film",
       Joined({Repeat({5, 4, 6, 3}, 96), Repeat({3}, 90), Repeat({5, 4, 6, 3}, 96)}),
       {{"32", 0, 96}, {"22", 96, 186}, {"32", 186, 282}}},
      // The video's first picture could go on with the film as well: the
      // film's stretch takes it.
      {"film of an odd count, video from the bottom field", Joined({Repeat({5, 4, 6, 3}, 9), Repeat({4}, 12)}),
       {{"32", 0, 10}, {"22", 10, 21}}},
      {"video, then film from a bottom field", Joined({Repeat({3}, 10), Repeat({5, 6, 3, 5, 4}, 1),
                                                        Repeat({6, 3, 5, 4}, 12)}),
       {{"22", 0, 10}, {"other", 10, 11}, {"32", 11, 23}}},
      {"2:3:3:2", Repeat({3, 5, 6, 3}, 20), {{"2332", 0, 20}}},
      {"a parity break within video", Joined({Repeat({3}, 10), Repeat({4}, 10)}), {{"22", 0, 10}, {"22", 10, 20}}},
      {"film, frame doubling, film", Joined({Repeat({5, 4, 6, 3}, 8), Repeat({7}, 6), Repeat({5, 4, 6, 3}, 8)}),
       {{"32", 0, 8}, {"double", 8, 14}, {"32", 14, 22}}},
      {"too few pictures of anything", Shown({5, 8, 3}), {{"other", 0, 3}}},
      {"euro", Repeat({5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 48), {{"euro", 0, 48}}},
      {"nothing", Shown{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int64_t> at = FieldTimes(c.shown);
    const std::vector<CadenceStretch> got = NameStretches(c.shown, at, 1001.0 / 60000.0);
    ASSERT_EQ(got.size(), c.stretches.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.stretches[i].name) << "stretch " << i;
      EXPECT_EQ(got[i].first, c.stretches[i].first) << "stretch " << i;
      EXPECT_EQ(got[i].end, c.stretches[i].end) << "stretch " << i;
      EXPECT_DOUBLE_EQ(got[i].from, double(at[size_t(got[i].first)]) * 1001.0 / 60000.0);
      EXPECT_DOUBLE_EQ(got[i].to, double(at[size_t(got[i].end)]) * 1001.0 / 60000.0);
    }
  }
}

// The acceptance stream's stretches in seconds: film to 4.004 s, video to
// 7.007 s, film to 11.011 s.
TEST(NameStretches, GivesTheTimesOfEachStretch) {
  const Shown s = Joined({Repeat({5, 4, 6, 3}, 96), Repeat({3}, 90), Repeat({5, 4, 6, 3}, 96)});
  const std::vector<CadenceStretch> got = NameStretches(s, FieldTimes(s), 1001.0 / 60000.0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NEAR(got[0].to, 4.004, 1e-9);
  EXPECT_NEAR(got[1].from, 4.004, 1e-9);
  EXPECT_NEAR(got[1].to, 7.007, 1e-9);
  EXPECT_NEAR(got[2].to, 11.011, 1e-9);
}

// Which streams --check reports by their stretches: film and video mixed,
// and not one cadence cut by edits, nor flags of no cadence at all.
TEST(MixesCadences, TellsAMixFromOneCadenceWithBreaks) {
  const Shown euro = {5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  Shown euro_cut = euro;
  euro_cut[5] = 5;  // a field too many: 2:2 runs on either side of it
  euro_cut.insert(euro_cut.end(), euro.begin(), euro.begin() + 6);
  const struct {
    const char* what;
    Shown shown;
    bool mixed;
  } cases[] = {
      {"film, video, film", Joined({Repeat({5, 4, 6, 3}, 96), Repeat({3}, 90), Repeat({5, 4, 6, 3}, 96)}), true},
      {"film with a short stretch of video", Joined({Repeat({5, 4, 6, 3}, 48), Repeat({3}, 6), Repeat({5, 4, 6, 3}, 48)}),
       true},
      {"film, frame doubling, film", Joined({Repeat({5, 4, 6, 3}, 8), Repeat({7}, 6), Repeat({5, 4, 6, 3}, 8)}), true},
      {"video, then film from a bottom field", Joined({Repeat({4}, 12), Repeat({6, 3, 5, 4}, 24)}), true},
      {"film alone", Repeat({5, 4, 6, 3}, 40), false},
      {"film cut once, the cadence starting again", Joined({Repeat({5, 4, 6, 3}, 50), Repeat({5, 4, 6, 3}, 50)}), false},
      {"euro with a field too many", euro_cut, false},
      {"video with a parity break", Joined({Repeat({3}, 10), Repeat({4}, 10)}), false},
      {"mostly no cadence", Joined({Repeat({3}, 4), Repeat({5, 4, 6, 3}, 4), Repeat({5, 8, 3, 7, 6}, 6)}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> idr(c.shown.size(), 0);
    const CadenceFinding one = NameCadence(c.shown, idr);
    EXPECT_EQ(MixesCadences(NameStretches(c.shown, FieldTimes(c.shown), 1001.0 / 60000.0), one), c.mixed)
        << "found " << one.name << " with " << one.breaks.size() << " breaks";
  }
}

}  // namespace
