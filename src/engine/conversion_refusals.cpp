// The refusals that wait for what pass 1 learns: a stream is told first
// whether it is flagged already, then whether its rate will do; undoing,
// whether its flags show film of a cadence that can be undone.
#include "engine/cadence_check.h"
#include "engine/conversion.h"
#include "engine/timing_policy.h"

namespace {

constexpr char kNoVideo[] = "No H.264 video found in the file";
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
  // A stream with pic_struct waits for the end of pass 1, which tells
  // whether it is refused as flagged or is frames (pic_struct 0) alone.
  if (flags_decided_ && !checking_ && !flagged_) throw stop;
  if (!pending_refusal_) pending_refusal_ = std::move(stop);
}

bool Conversion::FlaggedAlready() const {
  if (flagged_not_frame_) return true;
  if (!flagged_) return false;
  for (size_t p = 0; p < picture_field_.size(); ++p)
    if (picture_field_[p] && picture_timing_[p] == 0) return true;
  return false;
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
  if (log_.size() == 0) throw Refusal(kNoVideo);
  std::vector<int8_t> shown;
  std::vector<uint8_t> idr;
  ShownPicStructs(shown, idr);
  const CadenceFinding found = NameCadence(shown, idr);
  bool field_flags = false;  // pic_struct 1 or 2: fields shown as fields
  for (int8_t v : shown) field_flags = field_flags || v == 1 || v == 2;
  std::string what = "Its pictures already carry field flags that follow no pulldown cadence.";
  // Two fields a picture is 2:2 on frames, interlaced video on interlaced
  // coding (field pictures, MBAFF); so are fields flagged as such.
  const bool interlaced = field_flags || (interlaced_coding_ && (found.name == "22" || found.name == "other"));
  const Cadence* named = FindCadence(found.name == "2332" ? "32" : found.name);
  if (interlaced) {
    what = "Its pictures already carry field flags (interlaced video).";
  } else if (found.name == "22") {
    // Shown as they are coded: nothing to undo.
    what = "It is already flagged for 2:2 pulldown (--pulldown 22).";
  } else if (named) {
    what = std::string(named->name) == "32" ? "It is already flagged for 3:2 pulldown."
                                            : std::string("It is already flagged for pulldown (--pulldown ") +
                                                  named->name + ").";
    // What undoing gives, where it can: the rate the timing and the flags
    // imply.
    std::optional<CadenceRate> rate;
    for (size_t i = 0; found.film && !rate && i < undo_timings_.size(); ++i)
      rate = FlaggedRate(undo_timings_[i].Set(), *found.film);
    if (rate) {
      std::string undo = options_.undo_hint;
      const size_t at = undo.find("%s");
      if (at != std::string::npos) undo.replace(at, 2, RateText(2 * rate->frame_num, rate->frame_den));
      what += " " + undo;
    }
  }
  throw Refusal("Stream already defines picture structure! " + what);
}

void Conversion::RefuseUndo() {
  if (log_.size() == 0 && input_size_ > 0) throw Refusal(kNoVideo);
  if (!FlaggedAlready()) throw Refusal("The stream carries no pulldown flags: nothing to undo");
  for (size_t p = 0; p < picture_field_.size(); ++p)
    if (picture_field_[p])
      throw Refusal("The stream is coded as field pictures: only frames flagged for pulldown can be taken back to "
                    "progressive frames");
  std::vector<int8_t> shown;
  std::vector<uint8_t> idr;
  ShownPicStructs(shown, idr);
  const CadenceFinding found = NameCadence(shown, idr);
  undo_cadence_ = found.film;
  if (!undo_cadence_) {
    // A stream of mostly repeated fields is 23.976 film shown as fields,
    // and is told in those terms (but one named euro, 24 fps film).
    size_t fields_repeated = 0, frames_repeated = 0;
    for (int8_t x : shown) {
      fields_repeated += x == 5 || x == 6;
      frames_repeated += x == 7 || x == 8;
    }
    const bool film_fields = fields_repeated > frames_repeated && found.name != "euro";
    const std::string lost = film_fields ? "The stream's flags do not show 23.976 film: "
                                         : "The stream's flags do not show film: ";
    const std::string cannot = ", so the pulldown cannot be undone";
    const auto at = [](int64_t k) { return "picture " + std::to_string(k) + " (in display order, from 0)"; };
    const int64_t k = found.lost;
    if (k < 0) {
      // Too few pictures for a window of the pattern.
      const std::string its = "its " + std::to_string(shown.size()) + (shown.size() == 1 ? " picture" : " pictures");
      if (found.name == "22")
        throw Refusal(lost + its + (shown.size() == 1 ? " shows" : " show") +
                      " two fields each (video or 2:2 pulldown)" + cannot);
      if (!found.breaks.empty())
        throw Refusal(lost + at(found.breaks.front()) +
                      " does not go on with the field order of the picture before it" + cannot);
      throw Refusal(lost + its + " follow no pulldown cadence" + cannot);
    }
    const int v = shown[size_t(k)];
    if (v < 0) throw Refusal(lost + at(k) + " carries no pic_struct" + cannot);
    if (v < found.lo || v > found.hi) {
      const std::string part = film_fields               ? "3:2 pulldown"
                               : FindCadence(found.name) ? "--pulldown " + found.name
                                                         : "a pulldown pattern";
      throw Refusal(lost + at(k) + " has pic_struct " + std::to_string(v) + ", which is not part of " + part +
                    cannot);
    }
    int fields = 0;
    for (int64_t j = k - found.window + 1; j <= k; ++j) fields += FieldsShown(shown[size_t(j)]);
    const std::string pictures = found.window == 4   ? "four pictures"
                                 : found.window == 2 ? "two pictures"
                                                     : std::to_string(found.window) + " pictures";
    throw Refusal(lost + "the " + pictures + " up to " + at(k) + " show " + std::to_string(fields) + " fields, not " +
                  std::to_string(found.fields) + (fields == 2 * found.window ? " (video or 2:2 pulldown)" : "") +
                  cannot);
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
  if (FlaggedAlready()) RefuseFlagged();
  if (pending_refusal_) throw *pending_refusal_;
  if (log_.size() == 0 && input_size_ > 0) throw Refusal(kNoVideo);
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
