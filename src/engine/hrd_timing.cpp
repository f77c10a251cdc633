#include "engine/hrd_timing.h"

#include <algorithm>
#include <limits>

namespace cadmere::detail {

namespace {

uint32_t Modulo(int64_t value, int bits) {
  if (bits >= 32) return uint32_t(value);
  const int64_t m = int64_t(1) << bits;
  return uint32_t(((value % m) + m) % m);
}

// num / den rounded to the nearest whole number, halves up; den > 0.
int64_t RoundedRatio(int64_t num, int64_t den) {
  const int64_t twice = 2 * num + den, d = 2 * den;
  return twice >= 0 ? twice / d : -((-twice + d - 1) / d);
}

// The latest picture before n that carries a buffering period; 0 when none.
std::vector<int32_t> BufferingPeriodBase(const std::vector<int>& buffering_period) {
  std::vector<int32_t> base(buffering_period.size(), 0);
  int32_t latest = 0;
  for (size_t n = 0; n < buffering_period.size(); ++n) {
    base[n] = latest;
    if (buffering_period[n]) latest = int32_t(n);
  }
  return base;
}

// The input's own output offset in ticks, or false when its delays follow
// no constant one.
bool InputOffset(const std::vector<PicTimingDelays>& messages, const std::vector<int64_t>& shown,
                 const std::vector<int>& buffering_period, int64_t& C) {
  const std::vector<int32_t> base = BufferingPeriodBase(buffering_period);
  std::vector<int64_t> removal(shown.size(), 0);
  bool have_offset = false;
  for (size_t n = 0; n < shown.size(); ++n) {
    const PicTimingDelays& in = messages[n];
    if (n > 0) {
      // The delay counts modulo 2^length from its base: the removal time
      // nearest the one before is meant. A picture may be removed a little
      // before the one decoded ahead of it (x264 writes so under pulldown
      // with B pictures as references), never by half the counter's range.
      int64_t r = removal[size_t(base[n])] + in.cpb_removal_delay;
      const int64_t wrap = in.cpb_len >= 63 ? 0 : int64_t(1) << in.cpb_len;
      if (wrap && 2 * (removal[n - 1] - r) > wrap) r += (removal[n - 1] - r + wrap / 2) / wrap * wrap;
      removal[n] = r;
    }
    if (!in.has_delays) continue;  // only the first message may lack them
    const int64_t offset = removal[n] + in.dpb_output_delay - shown[n];
    if (!have_offset)
      C = offset;
    else if (offset != C)
      return false;
    have_offset = true;
  }
  return have_offset;
}

}  // namespace

bool HrdInputOffset(const HrdStretch& s, const HrdStepIn& in, int64_t& removal, int64_t& offset) {
  const PicTimingDelays& d = in.delays;
  removal = 0;
  if (s.pictures > 0) {
    // As InputOffset reads a delay: modulo 2^length from its base, the
    // removal time nearest the one before.
    int64_t r = s.in_removal_base + d.cpb_removal_delay;
    const int64_t wrap = d.cpb_len >= 63 ? 0 : int64_t(1) << d.cpb_len;
    if (wrap && 2 * (s.in_removal_prev - r) > wrap) r += (s.in_removal_prev - r + wrap / 2) / wrap * wrap;
    removal = r;
  }
  if (!d.has_delays) return false;
  offset = removal + d.dpb_output_delay - in.shown_in;
  return true;
}

bool HrdStep(HrdStretch& s, const HrdStepIn& in, int64_t earliest_later_output, uint32_t& cpb, uint32_t& dpb,
             int64_t& removal_out, int64_t& output) {
  int64_t removal = 0, offset = 0;
  if (HrdInputOffset(s, in, removal, offset) && !s.have_offset) {
    s.D = offset;
    s.have_offset = true;
  }
  output = s.Output(in.shown_out);
  removal_out = std::min(s.out_fields, std::min(output, earliest_later_output));
  const bool first = s.pictures == 0;
  if (first) s.out_removal_base = removal_out;
  cpb = first ? 0 : Modulo(removal_out - s.out_removal_base, in.delays.cpb_len);
  const int64_t delay = output - removal_out;
  const bool fits = !(in.delays.dpb_len < 32 && delay >= (int64_t(1) << in.delays.dpb_len));
  dpb = Modulo(delay, in.delays.dpb_len);
  s.out_fields += in.ticks_out;
  s.in_removal_prev = removal;
  if (in.buffering_period) {
    s.in_removal_base = removal;
    s.out_removal_base = removal_out;
  }
  s.open = true;
  ++s.pictures;
  return fits;
}

int64_t DisplayFieldTime(int64_t k) {
  static const int64_t kWithinFour[4] = {0, 3, 5, 8};
  const int64_t q = k >= 0 ? k / 4 : -((-k + 3) / 4);
  return 10 * q + kWithinFour[k - 4 * q];
}

HrdOffsetBounds OffsetBounds(const std::vector<HrdPicture>& pictures) {
  HrdOffsetBounds b;
  const size_t count = pictures.size();
  if (count == 0) return b;
  // Less the offset: the earliest output of the pictures from n on in
  // decode order, and the ticks decoded before n.
  std::vector<int64_t> earliest(count), fields(count, 0);
  for (size_t n = count; n-- > 0;)
    earliest[n] = n + 1 < count ? std::min(pictures[n].shown, earliest[n + 1]) : pictures[n].shown;
  for (size_t n = 1; n < count; ++n) fields[n] = fields[n - 1] + pictures[n - 1].ticks;
  // Picture n is held back when its turn comes after earliest[n] + C. It
  // leaves with the next one when that output is also the next one's
  // earliest: n's turn at or after it. The first picture is never held
  // back, to before the buffer's start.
  b.in_order = b.unheld = fields[0] - earliest[0];
  for (size_t n = 0; n < count; ++n) {
    b.unheld = std::max(b.unheld, fields[n] - earliest[n]);
    if (n + 1 < count && earliest[n] == earliest[n + 1] && fields[n + 1] > fields[n])
      b.in_order = std::max(b.in_order, fields[n] - earliest[n] + 1);
  }
  return b;
}

namespace {

int64_t MovedOffset(int64_t C, int64_t as_time, const HrdOffsetBounds& bounds) {
  return C >= bounds.in_order ? C : std::max(as_time, bounds.in_order);
}

}  // namespace

int64_t OutputOffset(int64_t C, int64_t as_time, int64_t back, const HrdOffsetBounds& input,
                     const HrdOffsetBounds& output) {
  if (as_time < input.in_order && MovedOffset(as_time, back, input) == C && as_time >= output.unheld)
    return as_time;
  return MovedOffset(C, as_time, output);
}

int64_t StretchOutputOffset(int64_t C, const HrdOffsetBounds& input, const HrdOffsetBounds& output,
                            int64_t input_frame_ticks, int64_t output_frame_ticks) {
  const int64_t as_time = RoundedRatio(C * output_frame_ticks, input_frame_ticks);
  const int64_t back = RoundedRatio(as_time * input_frame_ticks, output_frame_ticks);
  return OutputOffset(C, as_time, back, input, output);
}

bool ComputeHrdDelays(const std::vector<HrdPicture>& pictures, int64_t C, std::vector<uint32_t>& cpb_removal_delay,
                      std::vector<uint32_t>& dpb_output_delay) {
  const size_t count = pictures.size();
  std::vector<int64_t> output(count), removal(count);
  for (size_t n = 0; n < count; ++n) output[n] = pictures[n].shown + C;
  // Removal at the rate the pictures take ticks, never after a
  // later-decoded picture's output time.
  std::vector<int64_t> earliest_output(count);
  for (size_t n = count; n-- > 0;)
    earliest_output[n] = n + 1 < count ? std::min(output[n], earliest_output[n + 1]) : output[n];
  int64_t fields = 0;
  for (size_t n = 0; n < count; ++n) {
    removal[n] = std::min(fields, earliest_output[n]);
    fields += pictures[n].ticks;
  }
  std::vector<int> buffering_period(count);
  for (size_t n = 0; n < count; ++n) buffering_period[n] = pictures[n].buffering_period;
  const std::vector<int32_t> base = BufferingPeriodBase(buffering_period);
  cpb_removal_delay.assign(count, 0);
  dpb_output_delay.assign(count, 0);
  bool fits = true;
  for (size_t n = 0; n < count; ++n) {
    if (n > 0) cpb_removal_delay[n] = Modulo(removal[n] - removal[size_t(base[n])], pictures[n].cpb_len);
    const int64_t dpb = output[n] - removal[n];
    if (pictures[n].dpb_len < 32 && dpb >= (int64_t(1) << pictures[n].dpb_len)) fits = false;
    dpb_output_delay[n] = Modulo(dpb, pictures[n].dpb_len);
  }
  return fits;
}

namespace {

// Pictures [first, last) of one stretch of messages: its own delays are
// recomputed on their own, times counted from the stretch's start.
struct Stretch {
  size_t first, last;  // message indexes
};

// The stretch's times, less its earliest.
std::vector<int64_t> Rebased(const std::vector<int64_t>& times, const std::vector<PicTimingDelays>& in,
                             const Stretch& s) {
  std::vector<int64_t> out;
  for (size_t m = s.first; m < s.last; ++m) out.push_back(times[size_t(in[m].picture)]);
  const int64_t origin = out.empty() ? 0 : *std::min_element(out.begin(), out.end());
  for (int64_t& t : out) t -= origin;
  return out;
}

std::vector<int> BufferingPeriods(const std::vector<PicTimingDelays>& in, const Stretch& s,
                                  const std::vector<uint8_t>& carries) {
  std::vector<int> bp;
  for (size_t m = s.first; m < s.last; ++m) bp.push_back(carries[size_t(in[m].picture)]);
  return bp;
}

// The offset bounds of the stretch's pictures under the input's own
// timing; any offset is in order there when the input's ticks are not known.
HrdOffsetBounds InputBounds(std::vector<HrdPicture> pictures, const HrdTimes& times,
                            const std::vector<PicTimingDelays>& in, const Stretch& s) {
  if (times.input_ticks.size() != times.input_shown.size())
    return HrdOffsetBounds{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()};
  const std::vector<int64_t> shown = Rebased(times.input_shown, in, s);
  for (size_t m = s.first; m < s.last; ++m) {
    pictures[m - s.first].shown = shown[m - s.first];
    pictures[m - s.first].ticks = times.input_ticks[size_t(in[m].picture)];
  }
  return OffsetBounds(pictures);
}

}  // namespace

HrdPlan PlanHrdTiming(HrdLog& log, const HrdTimes& times, Diagnostics& diag) {
  HrdPlan out;
  std::vector<PicTimingDelays>& in = log.messages;
  const size_t count = in.size();
  const size_t pictures = times.input_shown.size();
  bool any_delays = false;
  for (const PicTimingDelays& m : in) any_delays = any_delays || m.has_delays;
  if (count == 0 || !any_delays) return out;
  // At most one message for each logged picture, in picture order, each
  // with its delays (the first may lack them, see below).
  bool one_per_picture = true;
  for (size_t n = 0; one_per_picture && n < count; ++n)
    one_per_picture = in[n].picture >= 0 && size_t(in[n].picture) < pictures &&
                      (n == 0 || (in[n].picture > in[n - 1].picture && in[n].has_delays));
  if (!one_per_picture) {
    diag.Warning("Pictures do not carry one picture-timing message each; "
                 "cpb_removal_delay and dpb_output_delay are kept unchanged\n");
    return out;
  }
  std::vector<uint8_t> carries_bp(pictures, 0);
  for (int32_t p : log.buffering_period_pictures)
    if (p >= 0 && size_t(p) < pictures) carries_bp[size_t(p)] = 1;

  // Stretches: pictures in a row that carry messages (a stream joined to
  // one without them has none in between), cut again where a buffering
  // period starts delays that do not follow on from the ones before (a
  // stream joined to another with its own HRD).
  std::vector<Stretch> stretches;
  for (size_t m = 0; m < count; ++m) {
    if (m == 0 || in[m].picture != in[m - 1].picture + 1)
      stretches.push_back(Stretch{m, m + 1});
    else
      stretches.back().last = m + 1;
  }
  out.cpb_removal_delay.resize(count);
  out.dpb_output_delay.resize(count);
  for (size_t m = 0; m < count; ++m) {
    out.cpb_removal_delay[m] = in[m].cpb_removal_delay;
    out.dpb_output_delay[m] = in[m].dpb_output_delay;
  }
  for (size_t i = 0; i < stretches.size(); ++i) {
    Stretch s = stretches[i];
    // The first message may come before the stream's first SPS: pass 1
    // could not read its delays, pass 2 can, and its field lengths are
    // those of the others.
    if (!in[s.first].has_delays && s.first + 1 < s.last) {
      in[s.first].cpb_len = in[s.first + 1].cpb_len;
      in[s.first].dpb_len = in[s.first + 1].dpb_len;
    }
    int64_t C = 0;
    const std::vector<PicTimingDelays> part(in.begin() + long(s.first), in.begin() + long(s.last));
    if (!InputOffset(part, Rebased(times.input_shown, in, s), BufferingPeriods(in, s, carries_bp), C)) {
      // Cut at the latest buffering period from which the rest follows
      // one offset, if the part before it does too.
      size_t cut = s.last;
      for (size_t m = s.last; m-- > s.first + 1;) {
        if (!carries_bp[size_t(in[m].picture)]) continue;
        const Stretch head{s.first, m};
        const std::vector<PicTimingDelays> a(in.begin() + long(head.first), in.begin() + long(head.last));
        int64_t ignored = 0;
        if (InputOffset(a, Rebased(times.input_shown, in, head), BufferingPeriods(in, head, carries_bp), ignored)) {
          cut = m;
          break;
        }
      }
      if (cut == s.last) {
        diag.Warning("The stream's picture-timing delays do not follow one constant output offset; "
                     "cpb_removal_delay and dpb_output_delay are kept unchanged\n");
        return HrdPlan();
      }
      stretches[i] = Stretch{s.first, cut};
      stretches.insert(stretches.begin() + long(i) + 1, Stretch{cut, s.last});
      --i;
      continue;
    }
    const std::vector<int64_t> shown = Rebased(times.output_shown, in, s);
    const std::vector<int> bp = BufferingPeriods(in, s, carries_bp);
    std::vector<HrdPicture> planned(s.last - s.first);
    for (size_t m = s.first; m < s.last; ++m) {
      HrdPicture& p = planned[m - s.first];
      p.shown = shown[m - s.first];
      p.ticks = times.output_ticks[size_t(in[m].picture)];
      p.buffering_period = bp[m - s.first];
      p.cpb_len = in[m].cpb_len;
      p.dpb_len = in[m].dpb_len;
    }
    C = StretchOutputOffset(C, InputBounds(planned, times, in, s), OffsetBounds(planned), times.input_frame_ticks,
                            times.output_frame_ticks);
    std::vector<uint32_t> cpb, dpb;
    if (!ComputeHrdDelays(planned, C, cpb, dpb)) out.dpb_overflow = true;
    for (size_t m = s.first; m < s.last; ++m) {
      out.cpb_removal_delay[m] = cpb[m - s.first];
      out.dpb_output_delay[m] = dpb[m - s.first];
    }
  }
  out.recomputed = true;
  return out;
}

}  // namespace cadmere::detail
