// The refusals that wait for what pass 1 learns: a stream is told first
// whether it is flagged already, then whether its rate will do; undoing,
// whether its flags show film of a cadence that can be undone.
#include "engine/cadence_check.h"
#include "engine/conversion.h"
#include "engine/timing_policy.h"

namespace {

constexpr char kHrdWithoutTiming[] =
    "The stream has HRD parameters but no picture-timing SEI, so its buffer timing cannot be kept. Encode it "
    "with picture timing (x264 --nal-hrd vbr) or without HRD parameters.";

}  // namespace

SeqParameterSet Conversion::SpsTiming::Set() const {
  SeqParameterSet sps;
  sps.vui_parameters_present_flag = vui;
  sps.vui.timing_info_present_flag = timing;
  sps.vui.num_units_in_tick = num_units_in_tick;
  sps.vui.time_scale = time_scale;
  sps.vui.fixed_frame_rate_flag = fixed;
  sps.vui.pic_struct_present_flag = pic_struct;
  return sps;
}

void Conversion::Refuse(Stop stop) {
  if (flags_decided_ && !checking_) {
    if (!flagged_) throw stop;
    return;  // a flagged stream is refused as such at the end of pass 1
  }
  if (!pending_refusal_) pending_refusal_ = std::move(stop);
}

// The first picture has been logged, or pass 1 has ended: its access unit
// has shown whether the stream carries pic_struct of its own.
void Conversion::DecideFlags() {
  if (flags_decided_) return;
  flags_decided_ = true;
  if (!flagged_ && pending_refusal_ && !checking_) throw *pending_refusal_;
}

void Conversion::ShownPicStructs(std::vector<int8_t>& shown, std::vector<uint8_t>& idr) const {
  const size_t n = picture_timing_.size();
  shown.assign(n, kNoTiming);
  idr.assign(n, 0);
  for (size_t p = 0; p < n; ++p) {
    const size_t k = size_t(plan_.display_position[p]);
    shown[k] = picture_timing_[p];
    idr[k] = log_.idr[p];
  }
}

void Conversion::RefuseFlagged() {
  std::vector<int8_t> shown;
  std::vector<uint8_t> idr;
  ShownPicStructs(shown, idr);
  int64_t lost = 0;
  const Cadence* flagged = ShownCadence(shown, idr, lost);
  std::string what = "Its pictures already carry field flags (interlaced video).";
  if (flagged) {
    what = std::string(flagged->name) == "32" ? "It is already flagged for 3:2 pulldown."
                                              : std::string("It is already flagged for pulldown (--pulldown ") +
                                                    flagged->name + ").";
    // The rate it came from, as its timing tells.
    std::string rate = flagged->rates_text;
    for (const SpsTiming& t : undo_timings_) {
      if (const CadenceRate* r = FlaggedRate(t.Set(), *flagged)) {
        rate = RateText(2 * r->frame_num, r->frame_den);
        break;
      }
    }
    std::string undo = options_.undo_hint;
    const size_t at = undo.find("%s");
    if (at != std::string::npos) undo.replace(at, 2, rate);
    what += " " + undo;
  }
  throw Refusal("Stream already defines picture structure! " + what);
}

void Conversion::RefuseUndo() {
  if (!flagged_) throw Refusal("The stream carries no pulldown flags: nothing to undo");
  for (size_t p = 0; p < picture_field_.size(); ++p)
    if (picture_field_[p])
      throw Refusal("The stream is coded as field pictures: only frames flagged for pulldown can be taken back to "
                    "progressive frames");
  std::vector<int8_t> shown;
  std::vector<uint8_t> idr;
  ShownPicStructs(shown, idr);
  int64_t k = 0;
  undo_cadence_ = ShownCadence(shown, idr, k);
  if (!undo_cadence_ || std::string(undo_cadence_->name) == "22") {
    const int v = shown[size_t(k)];
    const std::string at = "picture " + std::to_string(k) + " (in display order, from 0)";
    // A stream of mostly repeated fields is 23.976 film shown as fields,
    // and is told in those terms.
    size_t fields_repeated = 0, frames_repeated = 0;
    for (int8_t x : shown) {
      fields_repeated += x == 5 || x == 6;
      frames_repeated += x == 7 || x == 8;
    }
    const bool film_fields = fields_repeated > frames_repeated;
    const std::string lost = film_fields ? "The stream's flags do not show 23.976 film: "
                                         : "The stream's flags do not show film: ";
    if (v < 0) throw Refusal(lost + at + " carries no pic_struct, so the pulldown cannot be undone");
    if (v < 3 || v > 6)
      throw Refusal(lost + at + " has pic_struct " + std::to_string(v) + ", which is not part of " +
                    (film_fields ? "3:2 pulldown" : "a pulldown pattern") + ", so the pulldown cannot be undone");
    int fields = 0;
    for (int64_t j = k - 3; j <= k; ++j) fields += FieldsShown(shown[size_t(j)]);
    throw Refusal(lost + "the four pictures up to " + at + " show " + std::to_string(fields) +
                  " fields, not 10 (video or 2:2 pulldown), so the pulldown cannot be undone");
  }
  for (const SpsTiming& t : undo_timings_) {
    if (!t.vui) throw Refusal("Stream must contain VUI parameters.");
    if (!t.timing) throw Refusal("Stream must contain VUI timing info.");
    if (!FlaggedRate(t.Set(), *undo_cadence_))
      throw Refusal(std::string("The stream's flags follow --pulldown ") + undo_cadence_->name +
                    ", but its timing is not that cadence's (fixed, with pic_struct): it says num_units_in_tick " +
                    std::to_string(t.num_units_in_tick) + ", time_scale " + std::to_string(t.time_scale) +
                    (t.fixed ? ", fixed" : ", not fixed") + (t.pic_struct ? "" : ", no pic_struct") + ".");
  }
}

void Conversion::RefuseAfterAnalysis() {
  DecideFlags();
  if (flagged_) RefuseFlagged();
  if (log_.size() == 0 && input_size_ > 0) throw Refusal("No H.264 video found in the file");
  // H.264 allows field pictures pic_struct 1 and 2 only: the 3:2 cadence
  // is given to field pairs, every other one is refused.
  if (std::string(cadence_->name) != "32")
    for (uint8_t field : picture_field_)
      if (field)
        throw Refusal(std::string("The stream is coded as field pictures; --pulldown ") + cadence_->name +
                      " needs frames (H.264 allows field pictures only pic_struct 1 and 2).");
  // Where a picture brings no picture-timing message of its own, it gets
  // one without delays, which a picture under HRD parameters cannot have.
  for (size_t p = 0; p < picture_timing_.size(); ++p)
    if (picture_timing_[p] == kNoTiming && picture_hrd_[p]) throw Refusal(kHrdWithoutTiming);
}
