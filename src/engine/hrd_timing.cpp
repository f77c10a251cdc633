#include "engine/hrd_timing.h"

#include <algorithm>

namespace {

uint32_t Modulo(int64_t value, int bits) {
  if (bits >= 32) return uint32_t(value);
  const int64_t m = int64_t(1) << bits;
  return uint32_t(((value % m) + m) % m);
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
      // The delay counts modulo 2^length from its base; removal never goes
      // back in decode order.
      int64_t r = removal[size_t(base[n])] + in.cpb_removal_delay;
      const int64_t wrap = in.cpb_len >= 63 ? 0 : int64_t(1) << in.cpb_len;
      if (wrap && r < removal[n - 1]) r += (removal[n - 1] - r + wrap - 1) / wrap * wrap;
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

int64_t DisplayFieldTime(int64_t k) {
  static const int64_t kWithinFour[4] = {0, 3, 5, 8};
  const int64_t q = k >= 0 ? k / 4 : -((-k + 3) / 4);
  return 10 * q + kWithinFour[k - 4 * q];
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

HrdPlan PlanHrdTiming(HrdLog& log, const HrdTimes& times, Diagnostics& diag) {
  HrdPlan out;
  std::vector<PicTimingDelays>& in = log.messages;
  const size_t count = in.size();
  if (count == 0 || !(in[0].has_delays || (count > 1 && in[1].has_delays))) return out;
  // One message with delays for every logged picture, in picture order. The
  // first may come before the stream's first SPS (a stream that sends its
  // parameter sets after the SEI): pass 1 could not read its delays, pass 2
  // can, and its field lengths are those of the others.
  bool one_per_picture = count == times.input_shown.size();
  for (size_t n = 0; one_per_picture && n < count; ++n)
    one_per_picture = in[n].picture == int32_t(n) && (in[n].has_delays || n == 0);
  if (one_per_picture && !in[0].has_delays) {
    in[0].cpb_len = in[1].cpb_len;
    in[0].dpb_len = in[1].dpb_len;
  }
  if (!one_per_picture) {
    diag.Warning("Pictures do not carry one picture-timing message each; "
                 "cpb_removal_delay and dpb_output_delay are kept unchanged\n");
    return out;
  }
  std::vector<int> buffering_period(count, 0);
  for (int32_t p : log.buffering_period_pictures)
    if (p >= 0 && size_t(p) < count) buffering_period[size_t(p)] = 1;
  int64_t C = 0;
  if (!InputOffset(in, times.input_shown, buffering_period, C)) {
    diag.Warning("The stream's picture-timing delays do not follow one constant output offset; "
                 "cpb_removal_delay and dpb_output_delay are kept unchanged\n");
    return out;
  }
  std::vector<HrdPicture> pictures(count);
  for (size_t n = 0; n < count; ++n) {
    pictures[n].shown = times.output_shown[n];
    pictures[n].ticks = times.output_ticks[n];
    pictures[n].buffering_period = buffering_period[n];
    pictures[n].cpb_len = in[n].cpb_len;
    pictures[n].dpb_len = in[n].dpb_len;
  }
  out.dpb_overflow = !ComputeHrdDelays(pictures, C, out.cpb_removal_delay, out.dpb_output_delay);
  out.recomputed = true;
  return out;
}
