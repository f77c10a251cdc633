// HRD delays as pictures are settled: each picture's message, in decode
// order, gets the cpb_removal_delay and dpb_output_delay of the new timing
// (HrdStep, the plan's recomputation one picture at a time). A stretch of
// pictures that carry messages is planned on its own, cut again where a
// buffering period starts delays that do not follow on from the ones
// before; delays that follow no constant output offset are kept as they
// are, with a warning, when that is found before any output.
#include <algorithm>
#include <climits>

#include "engine/cadence_check.h"
#include "engine/conversion.h"

namespace cadmere::detail {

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
  // Under presentation times the input's delays count other ticks than
  // the output's: kept, they would be wrong.
  if (scheduled_) {
    std::string text = warning;
    throw Refusal(text.substr(0, text.find(';')) +
                  ", so the buffer timing cannot be carried over to the presentation times. Encode it with one "
                  "picture-timing message a picture (x264 --nal-hrd vbr), or without HRD parameters.");
  }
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

// A stretch's first picture: its origins and its output offset, from its
// first pictures (kFirstWindowPictures of them, or all it has). false
// until they are settled.
bool Conversion::OpenStretch(bool later, int64_t later_in, int64_t later_out) {
  std::vector<int64_t> members;
  bool complete = false;
  HrdStretch probe;
  for (int64_t j = hrd_next_;; ++j) {
    if (!InWindow(j) || j >= pictures_logged_) {
      complete = finished_;
      break;
    }
    const Picture& q = PictureAt(j);
    if (q.messages == 0) {
      complete = true;
      break;
    }
    if (q.position < 0) break;
    const HrdStepIn qi = StepIn(q);
    int64_t removal = 0, offset = 0;
    const bool has = HrdInputOffset(probe, qi, removal, offset);
    // A buffering period that starts delays of its own starts the next
    // stretch.
    if (j > hrd_next_ && q.buffering_period && has && probe.have_offset && offset != probe.D) {
      complete = true;
      break;
    }
    if (has && !probe.have_offset) {
      probe.D = offset;
      probe.have_offset = true;
    }
    probe.in_removal_prev = removal;
    if (qi.buffering_period) probe.in_removal_base = removal;
    ++probe.pictures;
    members.push_back(j);
    if (int64_t(members.size()) >= kFirstWindowPictures || held_bytes_ >= kFirstWindowBytes) {
      complete = true;
      break;
    }
  }
  if (!complete) return false;
  const Picture& first = PictureAt(hrd_next_);
  stretch_.origin_in = later && later_in < first.shown_in ? later_in : first.shown_in;
  stretch_.origin_out = later && later_out < first.shown_out ? later_out : first.shown_out;
  for (const int64_t j : members) {
    stretch_.origin_in = std::min(stretch_.origin_in, PictureAt(j).shown_in);
    stretch_.origin_out = std::min(stretch_.origin_out, PictureAt(j).shown_out);
  }
  stretch_.D = probe.D;
  stretch_.have_offset = probe.have_offset;
  // The offset as a count of the input's ticks, moved where the output's
  // removal times would not stay in order under it.
  std::vector<HrdPicture> input, output;
  for (const int64_t j : members) {
    const Picture& q = PictureAt(j);
    const Message& m = messages_[size_t(q.message - messages_base_)];
    HrdPicture h;
    h.buffering_period = q.buffering_period;
    h.cpb_len = m.delays.cpb_len;
    h.dpb_len = m.delays.dpb_len;
    h.shown = q.shown_out - stretch_.origin_out;
    h.ticks = q.ticks_out;
    output.push_back(h);
    h.shown = q.shown_in - stretch_.origin_in;
    h.ticks = options_.undo ? FieldsShown(q.timing) : 2;
    input.push_back(h);
  }
  const Cadence& cadence = options_.undo && undo_cadence_ ? *undo_cadence_ : *cadence_;
  int64_t film = 0, flagged = 0;
  for (int8_t pic_struct : cadence.pattern) {
    film += 2;
    flagged += FieldsShown(pic_struct);
  }
  if (scheduled_) {
    stretch_.C = ScheduledOutputOffset(stretch_.D + stretch_.origin_in, OffsetBounds(output));
    return true;
  }
  stretch_.C = StretchOutputOffset(stretch_.D + stretch_.origin_in, OffsetBounds(input), OffsetBounds(output),
                                   options_.undo ? flagged : film, options_.undo ? film : flagged);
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
        if (p.buffering_period) {
          // Delays that a buffering period starts anew: a stretch of their own.
          stretch_ = HrdStretch();
        } else if (!scheduled_) {
          KeepHrdDelays(kNoConstantOffset);
          continue;
        }
        // (Under presentation times the input's offset is a time that its
        // rounding moves by a tick: the stretch's first one is kept.)
      }
    }
    bool later = false;
    int64_t later_in = 0, later_out = 0;
    HrdStretch s = stretch_;
    if (!ScanStretch(hrd_next_, s, later, later_in, later_out)) return false;
    if (!stretch_.open && !OpenStretch(later, later_in, later_out)) return false;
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

}  // namespace cadmere::detail
