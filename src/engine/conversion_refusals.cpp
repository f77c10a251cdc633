// The refusals that wait for what pass 1 learns: a stream is told first
// whether it is flagged already, then whether its rate will do.
#include "engine/cadence_check.h"
#include "engine/conversion.h"

namespace {

constexpr char kHrdWithoutTiming[] =
    "The stream has HRD parameters but no picture-timing SEI, so its buffer timing cannot be kept. Encode it "
    "with picture timing (x264 --nal-hrd vbr) or without HRD parameters.";

}  // namespace

void Conversion::Refuse(Stop stop) {
  if (flags_decided_) {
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
  if (!flagged_ && pending_refusal_) throw *pending_refusal_;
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
  const bool film = !shown.empty() && FirstBreakOfFilm(shown, idr) < 0;
  throw Refusal(std::string("Stream already defines picture structure! ") +
                (film ? "It is already flagged for 3:2 pulldown."
                      : "Its pictures already carry field flags (interlaced video)."));
}

void Conversion::PlanBetweenPasses() {
  plan_ = BuildPulldownPlan(log_);
  if (options_.undo)
    RefuseUndo();
  else
    RefuseAfterAnalysis();
  hrd_plan_ = PlanHrdTiming(hrd_log_, TimesForHrd(), *this);
}

HrdTimes Conversion::TimesForHrd() const {
  const size_t n = size_t(log_.size());
  HrdTimes t;
  t.input_shown.resize(n);
  t.output_shown.resize(n);
  t.output_ticks.resize(n);
  // The ticks shown before each display position, under the stream's own
  // pic_struct (undoing) or the planned ones (converting).
  std::vector<int64_t> before(n + 1, 0);
  std::vector<int8_t> shown;
  std::vector<uint8_t> idr;
  if (options_.undo) ShownPicStructs(shown, idr);
  for (size_t p = 0; p < n; ++p) {
    const size_t k = size_t(plan_.display_position[p]);
    before[k + 1] = FieldsShown(options_.undo ? shown[k] : plan_.pic_struct[p]);
  }
  for (size_t k = 0; k < n; ++k) before[k + 1] += before[k];
  for (size_t p = 0; p < n; ++p) {
    const int64_t k = plan_.display_position[p];
    // A frame of the film takes two ticks of half a frame.
    const int64_t frames = 2 * k;
    t.input_shown[p] = options_.undo ? before[size_t(k)] : frames;
    t.output_shown[p] = options_.undo ? frames : before[size_t(k)];
    t.output_ticks[p] = options_.undo ? 2 : FieldsShown(plan_.pic_struct[p]);
  }
  return t;
}

void Conversion::RefuseUndo() {
  if (!flagged_) throw Refusal("The stream carries no pulldown flags: nothing to undo");
  for (size_t p = 0; p < picture_field_.size(); ++p)
    if (picture_field_[p])
      throw Refusal("The stream is coded as field pictures: only frames flagged for pulldown can be taken back to "
                    "23.976 fps frames");
  std::vector<int8_t> shown;
  std::vector<uint8_t> idr;
  ShownPicStructs(shown, idr);
  const int64_t k = FirstBreakOfFilm(shown, idr);
  if (k >= 0) {
    const int v = shown[size_t(k)];
    const std::string at = "picture " + std::to_string(k) + " (in display order, from 0)";
    if (v < 0)
      throw Refusal("The stream's flags do not show 23.976 film: " + at + " carries no pic_struct, so the pulldown "
                    "cannot be undone");
    if (v < 3 || v > 6)
      throw Refusal("The stream's flags do not show 23.976 film: " + at + " has pic_struct " + std::to_string(v) +
                    ", which is not part of 3:2 pulldown, so the pulldown cannot be undone");
    int fields = 0;
    for (int64_t j = k - 3; j <= k; ++j) fields += FieldsShown(shown[size_t(j)]);
    throw Refusal("The stream's flags do not show 23.976 film: the four pictures up to " + at + " show " +
                  std::to_string(fields) + " fields, not 10 (video or 2:2 pulldown), so the pulldown cannot be undone");
  }
  if (undo_timing_refusal_) throw *undo_timing_refusal_;
}

void Conversion::RefuseAfterAnalysis() {
  DecideFlags();
  if (flagged_) RefuseFlagged();
  if (log_.size() == 0 && input_size_ > 0) throw Refusal("No H.264 video found in the file");
  // Where a picture brings no picture-timing message of its own, it gets
  // one without delays, which a picture under HRD parameters cannot have.
  for (size_t p = 0; p < picture_timing_.size(); ++p)
    if (picture_timing_[p] == kNoTiming && picture_hrd_[p]) throw Refusal(kHrdWithoutTiming);
}
