// HRD delays as pictures are settled: each picture's message, in decode
// order, gets the cpb_removal_delay and dpb_output_delay of the new timing
// (HrdStep, the plan's recomputation one picture at a time). A stretch of
// pictures that carry messages is planned on its own, cut again where a
// buffering period starts delays that do not follow on from the ones
// before; delays that follow no constant output offset are kept as they
// are, with a warning, when that is found before any output.
#include <climits>

#include "engine/conversion.h"

namespace {

constexpr char kUnevenMessages[] =
    "Pictures do not carry one picture-timing message each; "
    "cpb_removal_delay and dpb_output_delay are kept unchanged\n";
constexpr char kNoConstantOffset[] =
    "The stream's picture-timing delays do not follow one constant output offset; "
    "cpb_removal_delay and dpb_output_delay are kept unchanged\n";

}  // namespace

void Conversion::KeepHrdDelays(const char* warning) {
  if (hrd_mode_ == HrdMode::Keep) return;
  // Delays recomputed and written cannot be taken back.
  if (hrd_written_) {
    std::string text = warning;
    text = text.substr(0, text.find(';'));
    throw Refusal(text + " from picture " + std::to_string(hrd_next_) +
                  " on, so the buffer timing written before it cannot be kept.");
  }
  hrd_mode_ = HrdMode::Keep;
  Warning("%s", warning);
}

HrdStepIn Conversion::StepIn(const Picture& p) const {
  HrdStepIn in;
  const Message& m = messages_[size_t(p.message - messages_base_)];
  in.delays = m.delays;
  // A message read before any SPS counts as one without delays, its
  // lengths those of its layout.
  if (m.early) in.delays.has_delays = false;
  in.buffering_period = p.buffering_period;
  in.shown_in = p.shown_in;
  in.shown_out = p.shown_out;
  in.ticks_out = p.ticks_out;
  return in;
}

// The later pictures of the stretch that n is in, from the state before
// n: the earliest shown among those settled, and the offset of the first
// with delays where the stretch has none yet. false when a picture whose
// membership is not known yet could matter.
bool Conversion::ScanStretch(int64_t n, HrdStretch s, bool& later, int64_t& later_in, int64_t& later_out) {
  later = false;
  const Picture& from = PictureAt(n);
  bool pending = false;  // a picture of unknown membership came
  for (int64_t j = n; InWindow(j) && j < pictures_logged_; ++j) {
    const Picture& p = PictureAt(j);
    if (pending) {
      if (p.position >= 0 && p.position < from.position) return false;
      continue;
    }
    if (p.messages == 0) break;
    const HrdStepIn in = StepIn(p);
    if (j > n && p.buffering_period && in.delays.has_delays) {
      if (p.position < 0) {
        pending = true;
        continue;
      }
      int64_t removal = 0, offset = 0;
      if (HrdInputOffset(s, in, removal, offset) && s.have_offset && offset != s.D) break;  // a cut
    }
    int64_t removal = 0, offset = 0;
    const bool has = p.position >= 0 && HrdInputOffset(s, in, removal, offset);
    if (p.position < 0 && !s.have_offset && in.delays.has_delays) {
      // Its offset, which the stretch takes, is not known yet.
      return false;
    }
    if (has && !s.have_offset) {
      s.D = offset;
      s.have_offset = true;
    }
    s.in_removal_prev = removal;
    if (in.buffering_period) s.in_removal_base = removal;
    ++s.pictures;
    if (j > n && p.position >= 0 && (!later || p.shown_out < later_out)) {
      later = true;
      later_in = p.shown_in;
      later_out = p.shown_out;
    }
  }
  return true;
}

bool Conversion::PlanHrd(int64_t picture) {
  while (hrd_next_ <= picture) {
    Picture& p = PictureAt(hrd_next_);
    if (p.position < 0) return false;
    if (hrd_uneven_messages_ && any_delays_) KeepHrdDelays(kUnevenMessages);
    // Messages without delays (no HRD) have nothing to plan.
    if (hrd_mode_ == HrdMode::Keep || p.messages == 0 || !any_delays_) {
      // A picture without a message ends the stretch.
      if (p.messages == 0) stretch_ = HrdStretch();
      p.hrd_done = true;
      ++hrd_next_;
      continue;
    }
    const HrdStepIn in = StepIn(p);
    if (stretch_.open) {
      int64_t removal = 0, offset = 0;
      if (HrdInputOffset(stretch_, in, removal, offset) && stretch_.have_offset && offset != stretch_.D) {
        if (!p.buffering_period) {
          KeepHrdDelays(kNoConstantOffset);
          continue;
        }
        // Delays that a buffering period starts anew: a stretch of their own.
        stretch_ = HrdStretch();
      }
    }
    bool later = false;
    int64_t later_in = 0, later_out = 0;
    HrdStretch s = stretch_;
    if (!ScanStretch(hrd_next_, s, later, later_in, later_out)) return false;
    if (!stretch_.open) {
      stretch_.origin_in = later && later_in < p.shown_in ? later_in : p.shown_in;
      stretch_.origin_out = later && later_out < p.shown_out ? later_out : p.shown_out;
      // The offset comes from the first message with delays: where this
      // one lacks them, the next.
      HrdStretch probe = stretch_;
      for (int64_t j = hrd_next_; !in.delays.has_delays && InWindow(j) && j < pictures_logged_; ++j) {
        const Picture& q = PictureAt(j);
        if (q.messages == 0 || q.position < 0) break;
        const HrdStepIn qi = StepIn(q);
        int64_t removal = 0, offset = 0;
        if (HrdInputOffset(probe, qi, removal, offset)) {
          stretch_.D = offset;
          stretch_.have_offset = true;
          break;
        }
        probe.in_removal_prev = removal;
        if (qi.buffering_period) probe.in_removal_base = removal;
        ++probe.pictures;
      }
    }
    const int64_t earliest = later ? stretch_.Output(later_out) : INT64_MAX;
    Message& m = messages_[size_t(p.message - messages_base_)];
    int64_t removal_out = 0, output = 0;
    if (!HrdStep(stretch_, in, earliest, m.cpb, m.dpb, removal_out, output))
      throw Refusal("The recomputed dpb_output_delay of a picture does not fit the stream's "
                    "dpb_output_delay_length, so its buffer timing cannot be kept.");
    m.planned = true;
    p.out.hrd = true;
    p.out.removal_ticks = removal_out;
    p.out.output_ticks = output;
    p.hrd_done = true;
    ++hrd_next_;
  }
  return true;
}
