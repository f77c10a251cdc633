// The fields of 59.94 that pictures shown at given times take: 3:2 for
// film, two fields a picture for video, the tie and length rules, and the
// refusals.
#include "engine/field_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/cadence_check.h"

using namespace cadmere::detail;

namespace {

using Ticks = std::vector<int64_t>;
using PicStructs = std::vector<int8_t>;

// Whole milliseconds, as containers and timestamps files give them: from
// at, n pictures of frame_ms each.
void AddRounded(Ticks& t, double& at, int n, double frame_ms) {
  for (int i = 0; i < n; ++i, at += frame_ms) t.push_back(int64_t(std::lround(at)));
}
constexpr double kFilmMs = 1001.0 / 24.0, kVideoMs = 1001.0 / 30.0;

Ticks FilmVideoFilm(int film, int video, int film_after) {
  Ticks t;
  double at = 0;
  AddRounded(t, at, film, kFilmMs);
  AddRounded(t, at, video, kVideoMs);
  AddRounded(t, at, film_after, kFilmMs);
  return t;
}

PicStructs Repeat(const PicStructs& p, size_t n) {
  PicStructs out;
  for (size_t k = 0; k < n; ++k) out.push_back(p[k % p.size()]);
  return out;
}

PicStructs Joined(std::initializer_list<PicStructs> pieces) {
  PicStructs out;
  for (const PicStructs& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Ticks of 1/60000 s at whole fields.
Ticks AtFields(std::initializer_list<double> fields) {
  Ticks t;
  for (double f : fields) t.push_back(int64_t(std::lround(f * 1001)));
  return t;
}

struct Case {
  const char* what;
  Ticks ticks;
  int64_t ticks_per_second;
  PicStructs pic_struct;
  Ticks first_field;  // empty: not checked
  int64_t total_fields;
  bool fields_as_shown = true;
};

TEST(ScheduleFields, GivesEveryPictureItsFields) {
  Ticks film_exact;  // 1001/24000 s a picture, every other one halfway
  for (int i = 0; i < 12; ++i) film_exact.push_back(i * 1001);
  Ticks film_truncated, film_90k;  // milliseconds cut short; a 90 kHz clock
  for (int i = 0; i < 40; ++i) {
    film_truncated.push_back(i * 1001 / 24);
    film_90k.push_back((i * 1001 * 90 + 12) / 24);
  }
  const Case cases[] = {
      {"film in whole milliseconds", FilmVideoFilm(96, 0, 0), 1000, Repeat({5, 4, 6, 3}, 96), {0, 3, 5, 8, 10, 13},
       240},
      {"film at its exact times", film_exact, 24000, Repeat({5, 4, 6, 3}, 12), {0, 3, 5, 8, 10, 13}, 30},
      {"film in milliseconds cut short", film_truncated, 1000, Repeat({5, 4, 6, 3}, 40), {0, 3, 5, 8}, 100},
      {"film on a 90 kHz clock", film_90k, 90000, Repeat({5, 4, 6, 3}, 40), {0, 3, 5, 8}, 100},
      {"video in whole milliseconds", FilmVideoFilm(0, 90, 0), 1000, Repeat({3}, 90), {0, 2, 4, 6}, 180},
      {"film, video, film", FilmVideoFilm(96, 90, 96), 1000,
       Joined({Repeat({5, 4, 6, 3}, 96), Repeat({3}, 90), Repeat({5, 4, 6, 3}, 96)}), {}, 660},
      // Video from an odd field: the film before it ends on three fields.
      {"film of an odd count, then video", FilmVideoFilm(5, 8, 0), 1000,
       Joined({{5, 4, 6, 3, 5}, Repeat({4}, 8)}), {0, 3, 5, 8, 10, 13, 15}, 29},
      {"video, then film from an odd field", AtFields({0, 2, 4, 7, 9.5, 12, 14.5, 17, 19.5}), 60000,
       {3, 3, 5, 6, 3, 5, 4, 6, 3}, {0, 2, 4, 7, 10, 12, 15, 17, 20}, 22},
      // Halfway within a millisecond takes the later field; further off,
      // the nearer one.
      {"a tie 0.29 ms past halfway", {0, 42, 83}, 1000, {5, 4, 4}, {0, 3, 5}, 7},
      {"a tie 0.988 ms before halfway", {0, 40720, 83417}, 1000000, {5, 4, 6}, {0, 3, 5}, 8},
      {"1.008 ms before halfway: the earlier field", {0, 40700, 83417}, 1000000, {3, 5, 6}, {0, 2, 5}, 8},
      // Four and six fields are frame doubling and tripling; five is shown
      // as the nearer of four and six, more than six as six; the next
      // picture keeps its own field.
      {"long pictures", AtFields({0, 4, 10, 15, 25, 27}), 60000, {7, 8, 8, 8, 4, 4}, {0, 4, 10, 15, 25, 27}, 29,
       false},
      {"five fields lasting 4.6", AtFields({0, 2, 12.4, 17, 19}), 60000, {3, 8, 7, 4, 4}, {0, 2, 12, 17, 19}, 21,
       false},
      {"the last picture as long as the one before", AtFields({0, 3, 7}), 60000, {5, 7, 7}, {0, 3, 7}, 11},
      {"one picture", {5000}, 1000, {3}, {0}, 2},
      {"no pictures", {}, 1000, {}, {}, 0},
      // Not shorter than two fields less a millisecond, yet rounded to one
      // field after the picture before: two fields, the picture after
      // starting later.
      {"a picture rounded to one field", {0, 40874, 73254, 106621}, 1000000, {5, 4, 4, 4}, {0, 3, 5, 7}, 9},
      {"times from 5 s on", {5000, 5042, 5083, 5125}, 1000, {5, 4, 6, 3}, {0, 3, 5, 8}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FieldScheduleResult r = ScheduleFields({c.ticks, c.ticks_per_second}, int64_t(c.ticks.size()));
    ASSERT_FALSE(r.refusal) << ScheduleRefusalText(*r.refusal);
    EXPECT_EQ(r.schedule.pic_struct, c.pic_struct);
    if (!c.first_field.empty()) {
      const Ticks head(r.schedule.first_field.begin(),
                       r.schedule.first_field.begin() + std::ptrdiff_t(c.first_field.size()));
      EXPECT_EQ(head, c.first_field);
    }
    EXPECT_EQ(r.schedule.total_fields, c.total_fields);
    EXPECT_EQ(r.schedule.fields_as_shown, c.fields_as_shown);
    // Fields are the gaps between first fields.
    for (size_t k = 0; k < r.schedule.fields.size(); ++k) {
      const int64_t next = k + 1 < r.schedule.first_field.size() ? r.schedule.first_field[k + 1]
                                                                 : r.schedule.total_fields;
      EXPECT_EQ(r.schedule.fields[k], next - r.schedule.first_field[k]) << "picture " << k;
    }
  }
}

// Every picture of film, video and film within a field of its time, the
// parity unbroken, the whole as long as the span and one more picture.
TEST(ScheduleFields, KeepsEveryPictureNearItsTimeAndTheParity) {
  const Ticks t = FilmVideoFilm(96, 90, 96);
  const FieldSchedule s = ScheduleFields({t, 1000}, int64_t(t.size())).schedule;
  const double field_ms = 1001.0 / 60.0;
  int64_t shown = 0;
  int next_parity = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    EXPECT_EQ(s.first_field[k], shown);
    EXPECT_LE(std::fabs(double(shown) * field_ms - double(t[k] - t[0])), field_ms) << "picture " << k;
    const int v = s.pic_struct[k];
    const int first = v == 3 || v == 5 ? 0 : 1;
    EXPECT_EQ(first, next_parity) << "picture " << k;
    shown += FieldsShown(v);
    next_parity = int((first + FieldsShown(v)) % 2);
  }
  const double span = double(t.back() - t.front()) + double(t.back() - t[t.size() - 2]);
  EXPECT_LE(std::fabs(double(shown) * field_ms - span), field_ms);
}

struct RefusalCase {
  const char* what;
  Ticks ticks;
  int64_t pictures;
  std::string text;
};

TEST(ScheduleFields, RefusesWithWhatItFound) {
  const RefusalCase cases[] = {
      {"too few times", {0, 42, 83}, 4,
       "The timestamps give 3 times but the stream has 4 pictures: they must give one time for every picture, in "
       "display order."},
      {"too many times", {0, 42}, 1,
       "The timestamps give 2 times but the stream has 1 picture: they must give one time for every picture, in "
       "display order."},
      {"backwards", {0, 42, 41, 83}, 4,
       "The timestamps go backwards at picture 2 (in display order, from 0): 41.000 ms after 42.000 ms. They must "
       "give the pictures in display order."},
      {"59.94 frames a second", {0, 17, 33, 50}, 4,
       "Picture 0 (in display order, from 0) lasts only 17.000 ms (from 0.000 ms to 17.000 ms), shorter than two "
       "fields at 59.94 fields a second (33.367 ms): video faster than 29.97 pictures a second cannot be shown by "
       "flags."},
      {"the same time twice", {0, 33, 33, 67}, 4,
       "Picture 1 (in display order, from 0) lasts only 0.000 ms (from 33.000 ms to 33.000 ms), shorter than two "
       "fields at 59.94 fields a second (33.367 ms): video faster than 29.97 pictures a second cannot be shown by "
       "flags."},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    const FieldScheduleResult r = ScheduleFields({c.ticks, 1000}, c.pictures);
    ASSERT_TRUE(r.refusal);
    EXPECT_EQ(ScheduleRefusalText(*r.refusal), c.text);
    EXPECT_TRUE(r.schedule.pic_struct.empty());
  }
}

// Shorter than two fields only by more than a millisecond: 33.367 ms less
// 0.997 ms is two fields, less 1.007 ms is refused.
TEST(ScheduleFields, ShorterThanTwoFieldsByMoreThanAMillisecond) {
  const ScheduleRefusal* none = nullptr;
  const FieldScheduleResult kept = ScheduleFields({{0, 32370, 64740}, 1000000}, 3);
  EXPECT_EQ(kept.refusal ? &*kept.refusal : none, none);
  EXPECT_EQ(kept.schedule.pic_struct, PicStructs({3, 3, 3}));
  const FieldScheduleResult refused = ScheduleFields({{0, 33367, 65727}, 1000000}, 3);
  ASSERT_TRUE(refused.refusal);
  EXPECT_EQ(refused.refusal->kind, ScheduleRefusal::Kind::kTooShort);
  EXPECT_EQ(refused.refusal->picture, 1);
  EXPECT_EQ(refused.refusal->to - refused.refusal->from, 32360);
}

// 30 pictures a second: each shorter than two fields by 0.033 ms, but the
// fields fall behind their times by a field every 500 pictures.
TEST(ScheduleFields, RefusesPicturesTheFieldsFallBehind) {
  Ticks t;
  for (int64_t k = 0; k < 3000; ++k) t.push_back((k * 1000000 + 15) / 30);
  const FieldScheduleResult r = ScheduleFields({t, 1000000}, 3000);
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(ScheduleRefusalText(*r.refusal),
            "Picture 501 (in display order, from 0) would be shown 16.700 ms after its time: from picture 280 on, the "
            "pictures come 30.000 a second, faster than the 29.97 that two fields each can show.");
  // 500 pictures keep within a field.
  t.resize(500);
  const FieldScheduleResult kept = ScheduleFields({t, 1000000}, 500);
  EXPECT_FALSE(kept.refusal);
  EXPECT_EQ(kept.schedule.pic_struct, PicStructs(500, 3));
}

// Hours of nanoseconds do not overflow.
TEST(ScheduleFields, LongStreamsInNanoseconds) {
  const int64_t hour = 3600LL * 1000000000LL;
  const Ticks t = {10 * hour, 10 * hour + 41708333, 10 * hour + 83416667};
  const FieldScheduleResult r = ScheduleFields({t, 1000000000}, 3);
  ASSERT_FALSE(r.refusal);
  EXPECT_EQ(r.schedule.pic_struct, PicStructs({5, 4, 6}));
  EXPECT_EQ(NearestField(100 * hour, 1000000000), 21578422);  // 360000 s at 1001/60000 s, rounded
}

}  // namespace
