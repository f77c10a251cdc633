#include "engine/hrd_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cadmere::detail {

namespace {

// Times within a microsecond and sizes within a bit are taken as equal:
// an encoder's own model rounds too.
constexpr double kTimeSlack = 1e-6;
constexpr double kBitSlack = 1;

std::string Seconds(double t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", t);
  return text;
}

}  // namespace

HrdModel RunHrdModel(const std::vector<HrdAccessUnit>& units, const HrdSchedule& s,
                     const std::vector<int32_t>& display_of) {
  HrdModel m;
  const size_t count = units.size();
  if (count == 0) return m;
  if (!(s.tick > 0)) {
    m.verdict = "no VUI timing, which the buffer model needs";
    return m;
  }
  if (!(s.bit_rate > 0)) {
    m.verdict = "no bit rate";
    return m;
  }
  if (!units[0].buffering_period) {
    m.verdict = "no buffering period at picture 0";
    return m;
  }
  const int k = s.vcl ? 1 : 0;
  const auto bits = [&](size_t n) { return double(s.vcl ? units[n].vcl_bits : units[n].nal_bits); };
  m.initial_arrival.resize(count);
  m.final_arrival.resize(count);
  m.nominal_removal.resize(count);
  m.removal.resize(count);
  m.output.resize(count);

  // Nominal removal times in ticks after the first access unit's (C-8,
  // C-9): cpb_removal_delay counts from the latest earlier access unit
  // that carries a buffering period, modulo 2 to the power of its length;
  // the count meant is the one nearest the access unit before.
  const double first_removal = units[0].initial_cpb_removal_delay[k] / 90000.0;
  std::vector<int64_t> ticks(count, 0);
  size_t base = 0;  // the latest access unit so far with a buffering period
  for (size_t n = 0; n < count; ++n) {
    const HrdAccessUnit& u = units[n];
    if (!u.has_timing) {
      m.verdict = "no picture timing at picture " + std::to_string(n);
      m.initial_arrival.resize(n);
      m.final_arrival.resize(n);
      m.nominal_removal.resize(n);
      m.removal.resize(n);
      m.output.resize(n);
      return m;
    }
    if (n > 0) {
      int64_t t = ticks[base] + int64_t(u.cpb_removal_delay);
      const int len = u.cpb_removal_delay_length;
      const int64_t wrap = len >= 1 && len < 62 ? int64_t(1) << len : 0;
      if (wrap && 2 * (ticks[n - 1] - t) > wrap) t += (ticks[n - 1] - t + wrap / 2) / wrap * wrap;
      ticks[n] = t;
    }
    if (u.buffering_period) base = n;
  }

  // Arrival (C-2 to C-7) and removal (C-10, C-11).
  size_t period = 0;  // the buffering period the access unit belongs to
  for (size_t n = 0; n < count; ++n) {
    const HrdAccessUnit& u = units[n];
    m.nominal_removal[n] = first_removal + double(ticks[n]) * s.tick;
    if (n == 0) {
      m.initial_arrival[n] = 0;
    } else if (s.cbr) {
      m.initial_arrival[n] = m.final_arrival[n - 1];
    } else {
      const double earliest =
          u.buffering_period
              ? m.nominal_removal[n] - u.initial_cpb_removal_delay[k] / 90000.0
              : m.nominal_removal[n] - (double(units[period].initial_cpb_removal_delay[k]) +
                                        double(units[period].initial_cpb_removal_delay_offset[k])) /
                                           90000.0;
      m.initial_arrival[n] = std::max(m.final_arrival[n - 1], earliest);
    }
    if (u.buffering_period) period = n;
    m.final_arrival[n] = m.initial_arrival[n] + bits(n) / s.bit_rate;
    m.removal[n] = m.nominal_removal[n];
    if (s.low_delay && m.final_arrival[n] > m.nominal_removal[n])
      m.removal[n] += s.tick * std::ceil((m.final_arrival[n] - m.nominal_removal[n]) / s.tick);
    m.output[n] = m.removal[n] + double(u.dpb_output_delay) * s.tick;
  }

  // The first fault in decode order.
  size_t fault_at = count;
  std::string fault;
  const auto note = [&](size_t n, std::string text) {
    if (n < fault_at) {
      fault_at = n;
      fault = std::move(text);
    }
  };
  size_t arrived = 0;         // access units wholly in the buffer
  double arrived_bits = 0;    // their bits
  double removed_bits = 0;
  for (size_t n = 0; n < count && n < fault_at; ++n) {
    if (n > 0 && m.removal[n] <= m.removal[n - 1] + kTimeSlack)
      note(n, "removal times out of order at picture " + std::to_string(n));
    if (!s.low_delay && m.final_arrival[n] > m.nominal_removal[n] + kTimeSlack)
      note(n, "underflow at picture " + std::to_string(n) + " (decode order): removed at " +
                  Seconds(m.nominal_removal[n]) + " s, complete at " + Seconds(m.final_arrival[n]) + " s");
    // The buffer is fullest just before a removal.
    const double t = m.removal[n];
    while (arrived < count && m.final_arrival[arrived] <= t) arrived_bits += bits(arrived++);
    double fullness = arrived_bits - removed_bits;
    if (arrived < count && m.initial_arrival[arrived] < t)
      fullness += std::min(bits(arrived), (t - m.initial_arrival[arrived]) * s.bit_rate);
    if (fullness > s.cpb_size + kBitSlack) note(n, "overflow at picture " + std::to_string(n));
    removed_bits += bits(n);
  }
  // Output follows display order where every access unit is a frame.
  bool frames = display_of.size() == count;
  for (size_t n = 0; frames && n < count; ++n) frames = units[n].picture == int32_t(n);
  if (frames) {
    std::vector<size_t> by_display(count, count);
    for (size_t n = 0; n < count; ++n)
      if (display_of[n] >= 0 && size_t(display_of[n]) < count) by_display[size_t(display_of[n])] = n;
    for (size_t d = 1; d < count; ++d) {
      const size_t a = by_display[d - 1], b = by_display[d];
      if (a < count && b < count && m.output[b] <= m.output[a] + kTimeSlack)
        note(std::max(a, b), "output times out of order at picture " + std::to_string(std::max(a, b)));
    }
  }
  if (fault_at < count) m.verdict = fault;
  return m;
}

void AccessUnitGatherer::StartPicture(int32_t picture) {
  next_.picture = picture;
  units_.push_back(next_);
  next_ = HrdAccessUnit();
}

void AccessUnitGatherer::Unit(int nal_unit_type, uint64_t stream_bytes, uint64_t nal_bytes) {
  const bool vcl = nal_unit_type >= 1 && nal_unit_type <= 5;
  // Filler data and the end of a sequence or stream belong to the access
  // unit before them; so does a slice that starts none.
  const bool closes = vcl || nal_unit_type == 10 || nal_unit_type == 11 || nal_unit_type == 12;
  HrdAccessUnit& u = closes && !units_.empty() ? units_.back() : next_;
  u.nal_bits += 8 * stream_bytes;
  if (vcl || nal_unit_type == 12) u.vcl_bits += 8 * nal_bytes;
  if (nal_unit_type == 1 || nal_unit_type == 5) ++u.slices;
}

void AccessUnitGatherer::Timing(uint32_t cpb_removal_delay, uint32_t dpb_output_delay, int cpb_removal_delay_length,
                                bool current) {
  HrdAccessUnit& u = current && !units_.empty() ? units_.back() : next_;
  u.has_timing = true;
  u.cpb_removal_delay = cpb_removal_delay;
  u.dpb_output_delay = dpb_output_delay;
  u.cpb_removal_delay_length = cpb_removal_delay_length;
}

void AccessUnitGatherer::BufferingPeriod(const uint32_t initial_delay[2], const uint32_t initial_offset[2]) {
  next_.buffering_period = true;
  for (int k = 0; k < 2; ++k) {
    next_.initial_cpb_removal_delay[k] = initial_delay[k];
    next_.initial_cpb_removal_delay_offset[k] = initial_offset[k];
  }
}

}  // namespace cadmere::detail
