#include "engine/field_schedule.h"

#include <algorithm>
#include <cstdio>

namespace cadmere::detail {

namespace {

// Times scaled by 60000 overflow 64 bits past a few hours of nanoseconds.
__extension__ typedef __int128 Wide;

// A field is 1001/60000 s: a time of t ticks is t * 60000 / (1001 * tps)
// fields. Both sides below are in those units, so nothing is rounded.
constexpr int64_t kFieldNum = 1001, kFieldDen = 60000;

// Whether t ticks are shorter than f fields less a millisecond.
bool ShorterThanFieldsLessMs(int64_t t, int64_t tps, int64_t f) {
  // t/tps < f * 1001/60000 - 1/1000  <=>  60000 t < (1001 f - 60) tps
  return Wide(t) * kFieldDen < Wide(kFieldNum * f - 60) * tps;
}

// "2377.042 ms": ticks as milliseconds to three decimals.
std::string Milliseconds(int64_t ticks, int64_t tps) {
  const bool negative = ticks < 0;
  const Wide micro = (Wide(negative ? -Wide(ticks) : Wide(ticks)) * 1000000 + tps / 2) / tps;
  char text[64];
  std::snprintf(text, sizeof text, "%s%lld.%03lld ms", negative ? "-" : "", static_cast<long long>(micro / 1000),
                static_cast<long long>(micro % 1000));
  return text;
}

int8_t PicStructFor(int64_t first_field, int64_t shown) {
  const bool top = first_field % 2 == 0;
  switch (shown) {
    case 2: return top ? 3 : 4;
    case 3: return top ? 5 : 6;
    case 4: return 7;
    default: return 8;
  }
}

}  // namespace

int64_t NearestField(int64_t ticks, int64_t tps) {
  const Wide n = Wide(ticks) * kFieldDen, d = Wide(kFieldNum) * tps;
  const int64_t whole = int64_t(n / d);
  const Wide twice_rest = 2 * (n % d);
  // A millisecond is 60 tps in these units; halfway within it is a tie,
  // which the later field takes.
  const Wide ms = 60 * Wide(tps);
  const Wide off_half = twice_rest - d;
  if (off_half >= -2 * ms) return whole + 1;
  return whole;
}

std::optional<ScheduleRefusal> CountRefusal(const PresentationTimes& times, int64_t pictures) {
  if (int64_t(times.ticks.size()) == pictures) return std::nullopt;
  ScheduleRefusal r;
  r.kind = ScheduleRefusal::Kind::kCount;
  r.times = int64_t(times.ticks.size());
  r.pictures = pictures;
  r.ticks_per_second = times.ticks_per_second;
  return r;
}

FieldScheduleResult ScheduleFields(const PresentationTimes& times, int64_t pictures) {
  FieldScheduleResult result;
  result.refusal = CountRefusal(times, pictures);
  if (result.refusal) return result;
  const std::vector<int64_t>& t = times.ticks;
  const int64_t tps = times.ticks_per_second;
  const int64_t n = int64_t(t.size());
  for (int64_t k = 0; k + 1 < n; ++k) {
    const int64_t from = t[size_t(k)], to = t[size_t(k + 1)];
    if (to >= from && !ShorterThanFieldsLessMs(to - from, tps, 2)) continue;
    ScheduleRefusal r;
    r.kind = to < from ? ScheduleRefusal::Kind::kBackwards : ScheduleRefusal::Kind::kTooShort;
    r.picture = to < from ? k + 1 : k;
    r.from = from;
    r.to = to;
    r.ticks_per_second = tps;
    result.refusal = r;
    return result;
  }
  FieldSchedule& s = result.schedule;
  if (n == 0) return result;
  // Where each picture starts, and where the last one ends: never sooner
  // than two fields after the picture before, which a picture no shorter
  // than two fields less a millisecond can still be from its rounding.
  std::vector<int64_t> start(size_t(n) + 1);
  int64_t since = 0;  // the last picture on its own nearest field
  for (int64_t k = 1; k < n; ++k) {
    const int64_t nearest = NearestField(t[size_t(k)] - t[0], tps);
    start[size_t(k)] = std::max(nearest, start[size_t(k - 1)] + 2);
    if (start[size_t(k)] == nearest) {
      since = k;
      continue;
    }
    // Late by more than a field: start * 1001/60000 s - time > 1001/60000 s.
    const Wide late = Wide(start[size_t(k)] - 1) * kFieldNum * tps - Wide(t[size_t(k)] - t[0]) * kFieldDen;
    if (late <= 0) continue;
    ScheduleRefusal r;
    r.kind = ScheduleRefusal::Kind::kTooFast;
    r.picture = k;
    r.since = since;
    r.from = t[size_t(since)];
    r.to = t[size_t(k)];
    r.ticks_per_second = tps;
    r.late_ms = double(late + Wide(kFieldNum) * tps) * 1000.0 / double(Wide(kFieldDen) * tps);
    result.refusal = r;
    result.schedule = FieldSchedule{};
    return result;
  }
  const int64_t last = n >= 2 ? t[size_t(n - 1)] - t[size_t(n - 2)] : 0;
  start[size_t(n)] = std::max(n >= 2 ? NearestField(t[size_t(n - 1)] + last - t[0], tps) : 0, start[size_t(n - 1)] + 2);
  s.first_field.assign(start.begin(), start.end() - 1);
  s.total_fields = start[size_t(n)];
  for (int64_t k = 0; k < n; ++k) {
    const int64_t fields = start[size_t(k + 1)] - start[size_t(k)];
    int64_t shown = fields;
    if (fields == 5) {
      // Four or six, whichever is nearer to how long the picture lasts;
      // five fields or more, six.
      const int64_t lasts = k + 1 < n ? t[size_t(k + 1)] - t[size_t(k)] : last;
      shown = ShorterThanFieldsLessMs(lasts, tps, 5) ? 4 : 6;
    } else if (fields > 6) {
      shown = 6;
    }
    s.fields.push_back(fields);
    s.pic_struct.push_back(PicStructFor(start[size_t(k)], shown));
    if (shown != fields) s.fields_as_shown = false;
  }
  return result;
}

std::string ScheduleRefusalText(const ScheduleRefusal& r) {
  switch (r.kind) {
    case ScheduleRefusal::Kind::kCount:
      return "The timestamps give " + std::to_string(r.times) + (r.times == 1 ? " time" : " times") +
             " but the stream has " + std::to_string(r.pictures) + (r.pictures == 1 ? " picture" : " pictures") +
             ": they must give one time for every picture, in display order.";
    case ScheduleRefusal::Kind::kBackwards:
      return "The timestamps go backwards at picture " + std::to_string(r.picture) +
             " (in display order, from 0): " + Milliseconds(r.to, r.ticks_per_second) + " after " +
             Milliseconds(r.from, r.ticks_per_second) + ". They must give the pictures in display order.";
    case ScheduleRefusal::Kind::kTooShort:
      return "Picture " + std::to_string(r.picture) + " (in display order, from 0) lasts only " +
             Milliseconds(r.to - r.from, r.ticks_per_second) + " (from " + Milliseconds(r.from, r.ticks_per_second) +
             " to " + Milliseconds(r.to, r.ticks_per_second) +
             "), shorter than two fields at 59.94 fields a second (33.367 ms): video faster than 29.97 pictures a "
             "second cannot be shown by flags.";
    case ScheduleRefusal::Kind::kTooFast: {
      const double seconds = double(r.to - r.from) / double(r.ticks_per_second);
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.3f", seconds > 0 ? double(r.picture - r.since) / seconds : 0.0);
      char late[32];
      std::snprintf(late, sizeof late, "%.3f", r.late_ms);
      return "Picture " + std::to_string(r.picture) + " (in display order, from 0) would be shown " + late +
             " ms after its time: from picture " + std::to_string(r.since) + " on, the pictures come " + rate +
             " a second, faster than the 29.97 that two fields each can show.";
    }
  }
  return {};
}

}  // namespace cadmere::detail
