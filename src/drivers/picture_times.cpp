/*
 * Turns pictures' tick counts into presentation time, duration and decode time in a chosen
 * timescale. PictureClock::Next must be given the pictures in decode order, as it carries the last
 * decode tick, the display times still needed and a lead fixed by the first picture. TimesOf then
 * rounds the shifted ticks through TickTime.
 */
#include "cadmere/picture_times.h"

#include <algorithm>

namespace cadmere {

namespace {

// floor(a / b) for b > 0.
__int128 FloorDiv(__int128 a, __int128 b) {
  const __int128 q = a / b;
  // Division truncates toward zero, so a negative inexact quotient is one too high: -7 / 2 gives
  // -3, floored to -4.
  return q * b > a ? q - 1 : q;
}

}  // namespace

int64_t TickTime(int64_t ticks, uint32_t num_units_in_tick, uint32_t time_scale, int64_t timescale) {
  if (!num_units_in_tick || !time_scale) return 0;
  const __int128 exact = __int128(ticks) * num_units_in_tick * timescale;
  // Adding half the divisor rounds to nearest: one tick of 1001/48000 s in milliseconds is 20.85,
  // giving 21.
  return int64_t(FloorDiv(2 * exact + time_scale, 2 * __int128(time_scale)));
}

PictureTimes TimesOf(const PictureOut& p, int64_t decode_ticks, int64_t timescale, int64_t start) {
  const auto at = [&](int64_t ticks) { return start + TickTime(ticks, p.num_units_in_tick, p.time_scale, timescale); };
  PictureTimes t;
  t.pts = at(p.shown_ticks);
  // The difference of two rounded ends, so each picture ends exactly where the next begins and
  // rounding never adds up.
  t.duration = at(p.shown_ticks + p.fields_shown) - t.pts;
  t.dts = at(decode_ticks);
  return t;
}

PictureTimes PictureClock::Next(const PictureOut& p) {
  int64_t decode = 0;
  if (p.hrd) {
    decode = p.shown_ticks - (p.output_ticks - p.removal_ticks);
  } else {
    shown_[p.display_position] = p.shown_ticks;
    const int64_t from = p.decode_index - p.reorder;
    if (from < 0) {
      // Two ticks per frame before the first: a reorder of 2 starts decoding at -4, then -2.
      decode = 2 * from;
    } else {
      const auto it = shown_.find(from);
      decode = it != shown_.end() ? it->second : last_decode_ + 1;
    }
    // Positions before the next picture's are not asked for again.
    shown_.erase(shown_.begin(), shown_.lower_bound(from + 1 - p.reorder));
  }
  if (!started_) {
    started_ = true;
    // Set once and added to both times of every picture, so the first decode time is not before
    // start_.
    lead_ticks_ = std::max<int64_t>(0, -decode);
  } else if (decode <= last_decode_) {
    // Decode ticks must strictly rise, even where the reckoned one repeats or falls back.
    decode = last_decode_ + 1;
  }
  last_decode_ = decode;
  PictureOut moved = p;
  moved.shown_ticks += lead_ticks_;
  return TimesOf(moved, decode + lead_ticks_, timescale_, start_);
}

}  // namespace cadmere
