// Film and video in one stream: with Options::presentation_times, every
// picture is shown on the fields its time falls on (FieldSchedule), not on
// the cadence's cycle. The times are scheduled before any input is read,
// so that times that cannot be shown are refused before any output; the
// pictures are counted against them as they come.
#include <algorithm>

#include "engine/conversion.h"
#include "engine/stop.h"

namespace cadmere::detail {

namespace {

// Products of times, rates and ticks overflow 64 bits.
__extension__ typedef __int128 Wide;

// num / den to the nearest, halves up; den > 0.
int64_t Rounded(Wide num, Wide den) {
  const Wide twice = 2 * num + den, d = 2 * den;
  return int64_t(twice >= 0 ? twice / d : -((-twice + d - 1) / d));
}

// A field of the output: 1001/60000 s.
constexpr int64_t kFieldNum = 1001, kFieldDen = 60000;

}  // namespace

void Conversion::Schedule() {
  // A check of undoing reads the flags; the times are for converting.
  if (checking_ && options_.undo) return;
  rate_from_times_ = true;
  std::optional<Stop> refusal;
  if (options_.undo)
    refusal = Refusal("Presentation times are for converting: undoing gives every picture a frame of its own rate.");
  else if (options_.presentation_timescale <= 0)
    refusal = Refusal("The presentation times' timescale is " + std::to_string(options_.presentation_timescale) +
                      ": it must be the ticks of a second, 1 or more.");
  FieldScheduleResult result;
  if (!refusal) {
    // Over the times' own count: the pictures are counted as they come.
    result = ScheduleFields({options_.presentation_times, options_.presentation_timescale},
                            int64_t(options_.presentation_times.size()));
    if (result.refusal) refusal = Refusal(ScheduleRefusalText(*result.refusal));
  }
  // A check gives what converting would say as its verdict, and reads the
  // flags the stream has rather than the schedule's.
  if (checking_) {
    pending_refusal_ = std::move(refusal);
    return;
  }
  if (refusal) throw *refusal;
  schedule_ = std::move(result.schedule);
  scheduled_ = true;
}

void Conversion::SettleScheduled(Picture& p, int64_t k) const {
  const size_t at = size_t(k);
  p.pic_struct = schedule_.pic_struct[at];
  p.shown_out = schedule_.first_field[at];
  p.ticks_out = schedule_.fields[at];
  // The input's HRD delays count its own ticks: the picture's time in
  // them, from the first picture's.
  p.shown_in = 0;
  if (p.hrd && first_sps_ && first_sps_->vui.timing_info_present_flag && first_sps_->vui.num_units_in_tick) {
    const std::vector<int64_t>& t = options_.presentation_times;
    p.shown_in = Rounded(Wide(t[at] - t[0]) * first_sps_->vui.time_scale,
                         Wide(options_.presentation_timescale) * first_sps_->vui.num_units_in_tick);
  }
}

void Conversion::RefuseCount() const {
  const PresentationTimes times{options_.presentation_times, options_.presentation_timescale};
  if (std::optional<ScheduleRefusal> refusal = CountRefusal(times, pictures_logged_))
    throw Refusal(ScheduleRefusalText(*refusal));
}

double Conversion::ScheduledSeconds(int64_t pictures) const {
  const std::vector<int64_t>& t = options_.presentation_times;
  const size_t at = size_t(std::min<int64_t>(pictures, int64_t(t.size()) - 1));
  return double(t[at] - t[0]) / double(options_.presentation_timescale);
}

// The input's output offset is a time, in its own ticks; the output keeps
// it as fields where no picture is then held back (each removed at the
// pace of the fields before it in decode order, so that the removal times
// increase), else the smallest offset that holds none back.
int64_t Conversion::ScheduledOutputOffset(int64_t input_offset, const HrdOffsetBounds& output) const {
  int64_t as_fields = 0;
  if (first_sps_ && first_sps_->vui.timing_info_present_flag && first_sps_->vui.time_scale)
    as_fields = Rounded(Wide(input_offset) * first_sps_->vui.num_units_in_tick * kFieldDen,
                        Wide(first_sps_->vui.time_scale) * kFieldNum);
  return std::max(as_fields, output.unheld);
}

}  // namespace cadmere::detail
