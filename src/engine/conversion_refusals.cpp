// The refusals: a stream is told first whether it is flagged already, then
// whether its rate will do; undoing, whether its flags show film of a
// cadence that can be undone. What the first pictures show is told before
// any output; what comes later ends the run where it is found.
#include "engine/cadence_check.h"
#include "engine/conversion.h"
#include "engine/timing_policy.h"

namespace {

constexpr char kHrdWithoutTiming[] =
    "The stream has HRD parameters but no picture-timing SEI, so its buffer timing cannot be kept. Encode it "
    "with picture timing (x264 --nal-hrd vbr) or without HRD parameters.";

// The film cadences as the flags show them: pic_struct from lo to hi, and
// every window consecutive pictures of a run showing fields fields.
struct Rule {
  const char* name;
  int lo, hi, window, fields;
};
constexpr Rule kRules[] = {{"32", 3, 6, 4, 10}, {"euro", 3, 6, 24, 50}, {"64", 7, 8, 2, 10},
                           {"double", 7, 7, 1, 4}, {"triple", 8, 8, 1, 6}};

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
  if (checking_) {
    if (!pending_refusal_) pending_refusal_ = std::move(stop);
    return;
  }
  if (flags_decided_) {
    if (!flagged_) throw stop;
    return;  // a flagged stream is refused as such
  }
  if (!pending_refusal_) pending_refusal_ = std::move(stop);
}

// The first picture has been logged, or the input has ended: its access
// unit has shown whether the stream carries pic_struct of its own.
void Conversion::DecideFlags() {
  if (flags_decided_) return;
  flags_decided_ = true;
  if (!flagged_ && pending_refusal_ && !checking_) throw *pending_refusal_;
}

void Conversion::CheckLoggedPicture(const Picture& p) {
  if (p.field) any_field_ = true;
  if (options_.undo) {
    // Before the first output, the refusals come in the order RefuseUndo
    // gives them.
    if (p.field && !checking_ && first_window_done_)
      throw Refusal("The stream is coded as field pictures: only frames flagged for pulldown can be taken back to "
                    "progressive frames");
    return;
  }
  // H.264 allows field pictures pic_struct 1 and 2 only: the 3:2 cadence
  // is given to field pairs, every other one is refused.
  if (p.field && std::string(cadence_->name) != "32")
    Refuse(Refusal(std::string("The stream is coded as field pictures; --pulldown ") + cadence_->name +
                   " needs frames (H.264 allows field pictures only pic_struct 1 and 2)."));
  // Where a picture brings no picture-timing message of its own, it gets
  // one without delays, which a picture under HRD parameters cannot have.
  if (p.timing == kNoTiming && p.hrd) Refuse(Refusal(kHrdWithoutTiming));
}

void Conversion::RefuseFlagged() {
  const std::vector<int8_t>& shown = checking_ ? shown_ : first_shown_;
  const std::vector<uint8_t>& idr = checking_ ? check_shown_idr_ : first_idr_;
  int64_t lost = 0;
  const Cadence* flagged = ShownCadence(shown, idr, lost);
  std::string what = "Its pictures already carry field flags (interlaced video).";
  if (flagged) {
    what = std::string(flagged->name) == "32" ? "It is already flagged for 3:2 pulldown."
                                              : std::string("It is already flagged for pulldown (--pulldown ") +
                                                    flagged->name + ").";
    // The rate it came from, as its timing tells.
    std::string rate = flagged->rates_text;
    for (const SpsTiming& t : sps_timings_) {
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

namespace {

// The refusal of flags that do not follow a cadence from display position
// k on, from the flags shown up to it (the last four at least).
[[noreturn]] void RefuseLostCadence(const std::vector<int8_t>& last, int64_t k, int64_t fields_repeated,
                                    int64_t frames_repeated) {
  const int v = last.back();
  const std::string at = "picture " + std::to_string(k) + " (in display order, from 0)";
  // A stream of mostly repeated fields is 23.976 film shown as fields,
  // and is told in those terms.
  const bool film_fields = fields_repeated > frames_repeated;
  const std::string lost = film_fields ? "The stream's flags do not show 23.976 film: "
                                       : "The stream's flags do not show film: ";
  if (v < 0) throw Refusal(lost + at + " carries no pic_struct, so the pulldown cannot be undone");
  if (v < 3 || v > 6)
    throw Refusal(lost + at + " has pic_struct " + std::to_string(v) + ", which is not part of " +
                  (film_fields ? "3:2 pulldown" : "a pulldown pattern") + ", so the pulldown cannot be undone");
  int fields = 0;
  for (size_t j = last.size() >= 4 ? last.size() - 4 : 0; j < last.size(); ++j) fields += FieldsShown(last[j]);
  throw Refusal(lost + "the four pictures up to " + at + " show " + std::to_string(fields) +
                " fields, not 10 (video or 2:2 pulldown), so the pulldown cannot be undone");
}

}  // namespace

void Conversion::CheckUndoTiming(const SpsTiming& t) {
  if (!t.vui) throw Refusal("Stream must contain VUI parameters.");
  if (!t.timing) throw Refusal("Stream must contain VUI timing info.");
  if (!FlaggedRate(t.Set(), *undo_cadence_))
    throw Refusal(std::string("The stream's flags follow --pulldown ") + undo_cadence_->name +
                  ", but its timing is not that cadence's (fixed, with pic_struct): it says num_units_in_tick " +
                  std::to_string(t.num_units_in_tick) + ", time_scale " + std::to_string(t.time_scale) +
                  (t.fixed ? ", fixed" : ", not fixed") + (t.pic_struct ? "" : ", no pic_struct") + ".");
}

// Undoing: the cadence the first pictures' flags follow, which the rest
// must go on with.
void Conversion::RefuseUndo() {
  const bool whole = checking_;
  const std::vector<int8_t>& shown = whole ? shown_ : first_shown_;
  const std::vector<uint8_t>& idr = whole ? check_shown_idr_ : first_idr_;
  if (!flagged_) throw Refusal("The stream carries no pulldown flags: nothing to undo");
  if (any_field_)
    throw Refusal("The stream is coded as field pictures: only frames flagged for pulldown can be taken back to "
                  "progressive frames");
  int64_t k = 0;
  undo_cadence_ = ShownCadence(shown, idr, k);
  for (int8_t x : shown) {
    fields_repeated_ += x == 5 || x == 6;
    frames_repeated_ += x == 7 || x == 8;
  }
  if (!undo_cadence_ || std::string(undo_cadence_->name) == "22") {
    undo_cadence_ = nullptr;
    std::vector<int8_t> last(shown.begin() + (k >= 3 ? k - 3 : 0), shown.begin() + k + 1);
    RefuseLostCadence(last, k, fields_repeated_, frames_repeated_);
  }
  for (const SpsTiming& t : sps_timings_) CheckUndoTiming(t);
  if (whole) return;
  // The rest of the stream follows on from the first pictures.
  for (const Rule& r : kRules) {
    if (r.name != std::string(undo_cadence_->name)) continue;
    follow_ = Follow{r.lo, r.hi, r.window, r.fields, 0, {}, 0};
  }
  for (size_t j = 0; j < shown.size(); ++j) {
    const int8_t v = shown[j];
    Follow& f = *follow_;
    if (j > 0 && idr[j]) {
      f.run_start = int64_t(j);
      f.shown = 0;
      f.last.clear();
    }
    f.shown += FieldsShown(v);
    f.last.push_back(v);
    if (int(f.last.size()) > f.window) {
      f.shown -= FieldsShown(f.last.front());
      f.last.pop_front();
    }
    recent_shown_.push_back(v);
    if (recent_shown_.size() > 4) recent_shown_.pop_front();
  }
}

void Conversion::FollowUndoCadence(int64_t k, int8_t v, bool idr) {
  if (!follow_) return;
  Follow& f = *follow_;
  fields_repeated_ += v == 5 || v == 6;
  frames_repeated_ += v == 7 || v == 8;
  recent_shown_.push_back(v);
  if (recent_shown_.size() > 4) recent_shown_.pop_front();
  if (idr) {
    f.run_start = k;
    f.shown = 0;
    f.last.clear();
  }
  f.shown += FieldsShown(v);
  f.last.push_back(v);
  if (int(f.last.size()) > f.window) {
    f.shown -= FieldsShown(f.last.front());
    f.last.pop_front();
  }
  const bool outside = v < f.lo || v > f.hi;
  if (outside || (k - f.run_start >= f.window - 1 && f.shown != f.fields)) {
    // A change of cadence is a break, as anywhere in the stream.
    const std::vector<int8_t> last(recent_shown_.begin(), recent_shown_.end());
    RefuseLostCadence(last, k, fields_repeated_, frames_repeated_);
  }
}
