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

void Conversion::RefuseFlagged() {
  // pic_struct of every picture in display order, as the stream has them.
  const size_t n = picture_timing_.size();
  std::vector<int8_t> shown(n, kNoTiming);
  std::vector<uint8_t> idr(n, 0);
  for (size_t p = 0; p < n; ++p) {
    const size_t k = size_t(plan_.display_position[p]);
    shown[k] = picture_timing_[p];
    idr[k] = log_.idr[p];
  }
  const bool film = n > 0 && FirstBreakOfFilm(shown, idr) < 0;
  throw Refusal(std::string("Stream already defines picture structure! ") +
                (film ? "It is already flagged for 3:2 pulldown."
                      : "Its pictures already carry field flags (interlaced video)."));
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
