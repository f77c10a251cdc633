// The refusals: a stream is told first whether it is flagged already, then
// whether its rate will do; undoing, whether its flags show film of a
// cadence that can be undone. What the first pictures show is told before
// any output; what comes later ends the run where it is found.
#include "engine/cadence_check.h"
#include "engine/cadence_stretches.h"
#include "engine/conversion.h"
#include "engine/timing_policy.h"

namespace cadmere::detail {

namespace {

constexpr char kNoVideo[] = "No H.264 video found in the file";
constexpr char kHrdWithoutTiming[] =
    "The stream has HRD parameters but no picture-timing SEI, so its buffer timing cannot be kept. Encode it "
    "with picture timing (x264 --nal-hrd vbr) or without HRD parameters.";
constexpr char kFieldPictures[] =
    "The stream is coded as field pictures: only frames flagged for pulldown can be taken back to progressive "
    "frames";

// The refusal of flags that fail the pattern lo..hi, window pictures
// showing fields fields, at display position k (the cadence named name);
// last holds the flags of the window up to k.
[[noreturn]] void RefuseLostCadence(int64_t k, const std::vector<int8_t>& last, const std::string& name, int lo,
                                    int hi, int window, int fields, bool film_fields) {
  const std::string lost = film_fields ? "The stream's flags do not show 23.976 film: "
                                       : "The stream's flags do not show film: ";
  const std::string cannot = ", so the pulldown cannot be undone";
  const std::string at = "picture " + std::to_string(k) + " (in display order, from 0)";
  const int v = last.back();
  if (v < 0) throw Refusal(lost + at + " carries no pic_struct" + cannot);
  if (v < lo || v > hi) {
    const std::string part = film_fields         ? "3:2 pulldown"
                             : FindCadence(name) ? "--pulldown " + name
                                                 : "a pulldown pattern";
    throw Refusal(lost + at + " has pic_struct " + std::to_string(v) + ", which is not part of " + part + cannot);
  }
  int shown = 0;
  for (int8_t x : last) shown += FieldsShown(x);
  const std::string pictures = window == 4   ? "four pictures"
                               : window == 2 ? "two pictures"
                                             : std::to_string(window) + " pictures";
  throw Refusal(lost + "the " + pictures + " up to " + at + " show " + std::to_string(shown) + " fields, not " +
                std::to_string(fields) + (shown == 2 * window ? " (video or 2:2 pulldown)" : "") + cannot);
}

}  // namespace

const CadenceFinding& Conversion::Finding(const std::vector<int8_t>& shown, const std::vector<uint8_t>& idr) {
  // A check's whole stream is named once, for its report and both verdicts.
  if (checking_ && finished_ && &shown == &shown_) {
    if (!check_finding_) check_finding_ = NameCadence(shown, idr);
    return *check_finding_;
  }
  window_finding_ = NameCadence(shown, idr);
  return window_finding_;
}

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
  if (!checking_) {
    // Once output has begun, at once (a stream flagged already is refused
    // as such).
    if (first_window_done_) {
      if (FlaggedAlready()) RefuseFlagged();
      throw stop;
    }
    // A stream with pic_struct waits for the first window, which tells
    // whether it is refused as flagged or is frames (pic_struct 0) alone.
    if (flags_decided_ && !flagged_) throw stop;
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
  if (p.field && p.timing == 0 && flagged_ && !field_frame_flag_) {
    field_frame_flag_ = true;
    if (!checking_ && !options_.undo && first_window_done_) RefuseFlagged();
  }
  if (options_.undo) {
    // Before the first output, the refusals come in the order RefuseUndo
    // gives them.
    if (p.field && !checking_ && first_window_done_) throw Refusal(kFieldPictures);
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
  if (pictures_logged_ == 0) throw Refusal(kNoVideo);
  const CadenceFinding found = Finding(shown, idr);
  bool field_flags = false;  // pic_struct 1 or 2: fields shown as fields
  for (int8_t v : shown) field_flags = field_flags || v == 1 || v == 2;
  std::string what = "Its pictures already carry field flags that follow no pulldown cadence.";
  // Two fields a picture is 2:2 on frames, interlaced video on interlaced
  // coding (field pictures, MBAFF); so are fields flagged as such.
  const Cadence* named = CadenceOfFlags(found.name);
  const bool two_two = named && named->id == CadenceId::TwoTwo;
  // Film and video in one stream: no one cadence to name or undo.
  const bool mixed = !field_flags && MixesCadences(shown, found);
  const bool interlaced = field_flags || (!mixed && interlaced_coding_ && (two_two || found.name == "other"));
  if (interlaced) {
    what = "Its pictures already carry field flags (interlaced video).";
  } else if (mixed) {
    what = "It is already flagged for film and video mixed.";
  } else if (two_two) {
    // Shown as they are coded: nothing to undo.
    what = "It is already flagged for 2:2 pulldown (--pulldown 22).";
  } else if (named) {
    what = std::string("It is already flagged for ") + named->words + ".";
    // What undoing gives, where it can: the rate the timing and the flags
    // imply.
    std::optional<CadenceRate> rate;
    for (size_t i = 0; found.film && !rate && i < sps_timings_.size(); ++i)
      rate = FlaggedRate(sps_timings_[i].Set(), *found.film);
    if (rate) {
      std::string undo = options_.undo_hint;
      const size_t at = undo.find("%s");
      if (at != std::string::npos) undo.replace(at, 2, RateText(2 * rate->frame_num, rate->frame_den));
      what += " " + undo;
    }
  }
  throw Refusal("Stream already defines picture structure! " + what);
}

void Conversion::CheckUndoTiming(const SpsTiming& t) {
  if (!t.vui) throw Refusal("Stream must contain VUI parameters.");
  if (!t.timing) throw Refusal("Stream must contain VUI timing info.");
  if (!FlaggedRate(t.Set(), *undo_cadence_))
    throw Refusal(std::string("The stream's flags follow --pulldown ") + undo_cadence_->name +
                  ", but its timing is not that cadence's (fixed, with pic_struct): it says num_units_in_tick " +
                  std::to_string(t.num_units_in_tick) + ", time_scale " + std::to_string(t.time_scale) +
                  (t.fixed ? ", fixed" : ", not fixed") + (t.pic_struct ? "" : ", no pic_struct") + ".");
}

// Undoing: the cadence the first pictures' flags follow (for a check, the
// whole stream's), which the rest must go on with.
void Conversion::RefuseUndo() {
  const bool whole = checking_;
  const std::vector<int8_t>& shown = whole ? shown_ : first_shown_;
  const std::vector<uint8_t>& idr = whole ? check_shown_idr_ : first_idr_;
  if (pictures_logged_ == 0 && bytes_in_ > 0) throw Refusal(kNoVideo);
  if (!FlaggedAlready()) throw Refusal("The stream carries no pulldown flags: nothing to undo");
  if (any_field_) throw Refusal(kFieldPictures);
  const CadenceFinding found = Finding(shown, idr);
  undo_cadence_ = found.film;
  // A stream of mostly repeated fields is 23.976 film shown as fields, and
  // is told in those terms (but one named euro, 24 fps film).
  size_t fields_repeated = 0, frames_repeated = 0;
  for (int8_t x : shown) {
    fields_repeated += x == 5 || x == 6;
    frames_repeated += x == 7 || x == 8;
  }
  const bool film_fields =
      fields_repeated > frames_repeated && CadenceOfFlags(found.name) != &CadenceOf(CadenceId::Euro);
  if (!undo_cadence_) {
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
    const int64_t from = std::max<int64_t>(0, k - found.window + 1);
    const std::vector<int8_t> last(shown.begin() + from, shown.begin() + k + 1);
    RefuseLostCadence(k, last, found.name, found.lo, found.hi, found.window, found.fields, film_fields);
  }
  for (const SpsTiming& t : sps_timings_) CheckUndoTiming(t);
  if (whole) return;
  // The rest of the stream goes on from the first pictures.
  Follow f;
  f.name = found.film->name;
  f.lo = found.lo;
  f.hi = found.hi;
  f.window = found.window;
  f.fields = found.fields;
  f.film_fields = film_fields;
  f.shown.assign(shown.begin(), shown.end());
  f.idr.assign(idr.begin(), idr.end());
  follow_ = std::move(f);
  FollowUndoCadence(finished_);
}

void Conversion::FollowUndoCadence(bool to_the_end) {
  if (!follow_) return;
  Follow& f = *follow_;
  const int64_t known = f.base + int64_t(f.shown.size());
  const auto value = [&f](int64_t k) { return f.shown[size_t(k - f.base)]; };
  while (f.next < known && (to_the_end || f.next + f.window - 1 < known)) {
    const int64_t k = f.next;
    if (k > 0 && f.idr[size_t(k - f.base)]) {
      // An IDR picture starts the windows afresh only where the run before
      // it or the one it starts holds a window of pictures.
      bool long_run = true;
      for (int64_t j = k + 1; j < k + f.window && long_run; ++j)
        long_run = j < known && !f.idr[size_t(j - f.base)];
      if (k - f.last_idr >= f.window || long_run) {
        f.run_start = k;
        f.sum = 0;
      }
      f.last_idr = k;
    }
    const int v = value(k);
    bool lost = v < f.lo || v > f.hi;
    if (!lost) {
      f.sum += FieldsShown(v);
      if (k - f.run_start >= f.window) f.sum -= FieldsShown(value(k - f.window));
      lost = k - f.run_start >= f.window - 1 && f.sum != f.fields;
    }
    if (lost) {
      // A change of cadence is a break, as anywhere in the stream.
      std::vector<int8_t> last;
      for (int64_t j = std::max(f.base, k - f.window + 1); j <= k; ++j) last.push_back(value(j));
      RefuseLostCadence(k, last, f.name, f.lo, f.hi, f.window, f.fields, f.film_fields);
    }
    ++f.next;
    while (f.base < f.next - f.window) {
      f.shown.pop_front();
      f.idr.pop_front();
      ++f.base;
    }
  }
}

}  // namespace cadmere::detail
