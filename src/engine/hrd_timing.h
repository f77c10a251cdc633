// Picture-timing delays that stay true when the timing changes. Pass 1
// records the input's delays and which pictures carry a buffering period;
// between the passes both delays of every picture are recomputed for the
// new timing; pass 2 writes them into the rewritten messages.
//
// Times are counted in clock ticks. A picture's output time is the time
// its display position is shown at, plus an output offset C; removal
// follows the ticks of the pictures before it in decode order, never later
// than a later-decoded picture's output. C is the stream's own offset as a
// count of ticks where that keeps the removal times increasing (see
// OutputOffset).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/diagnostics.h"
#include "sei/pic_timing.h"

namespace cadmere::detail {

// One picture-timing message of pass 1.
struct PicTimingDelays {
  int32_t picture = 0;  // pictures logged before it: its own, in decode order
  bool has_delays = false;
  uint32_t cpb_removal_delay = 0;
  uint32_t dpb_output_delay = 0;
  int cpb_len = 0;  // bit lengths of the two fields
  int dpb_len = 0;
};

// The delays of a message read under layout from a payload of payload_bits
// bits, for the picture-th picture.
inline PicTimingDelays DelaysOf(const PicTiming& t, const PicTimingLayout& layout, int64_t payload_bits,
                                int32_t picture) {
  PicTimingDelays d;
  d.picture = picture;
  if (layout.CpbDpbDelaysPresentFlag) {
    d.cpb_len = layout.cpb_removal_delay_length;
    d.dpb_len = layout.dpb_output_delay_length;
    d.cpb_removal_delay = t.cpb_removal_delay;
    d.dpb_output_delay = t.dpb_output_delay;
    d.has_delays = payload_bits >= int64_t(d.cpb_len + d.dpb_len);
  }
  return d;
}

// What pass 1 saw.
struct HrdLog {
  std::vector<PicTimingDelays> messages;           // in stream order
  std::vector<int32_t> buffering_period_pictures;  // pictures carrying one
  void AddBufferingPeriod(int32_t picture) {
    if (buffering_period_pictures.empty() || buffering_period_pictures.back() != picture)
      buffering_period_pictures.push_back(picture);
  }
};

// What pass 2 writes: the delays of the n-th picture-timing message.
struct HrdPlan {
  bool recomputed = false;  // false: keep the stream's own
  bool dpb_overflow = false;  // a recomputed dpb_output_delay does not fit its length
  std::vector<uint32_t> cpb_removal_delay;
  std::vector<uint32_t> dpb_output_delay;
  bool Delays(int32_t message, uint32_t& cpb, uint32_t& dpb) const {
    if (!recomputed || message < 0 || size_t(message) >= cpb_removal_delay.size()) return false;
    cpb = cpb_removal_delay[size_t(message)];
    dpb = dpb_output_delay[size_t(message)];
    return true;
  }
};

// Per picture in decode order: when the input shows it and when the output
// will, both less the offset, and the ticks it takes in the output.
struct HrdTimes {
  std::vector<int64_t> input_shown;
  std::vector<int64_t> output_shown;
  std::vector<int64_t> output_ticks;
  std::vector<int64_t> input_ticks;  // empty: not known
  // Ticks the same film frames take in the input and in the output (8 and
  // 10 for 3:2, 2 and 5 for 64; the other way round when undoing): how an
  // offset counted in the one's ticks reads as a time in the other's.
  int64_t input_frame_ticks = 1;
  int64_t output_frame_ticks = 1;
};

// Between the passes. A stream whose messages do not come one per picture,
// or whose delays follow no constant output offset, keeps its own (with a
// warning).
HrdPlan PlanHrdTiming(HrdLog& log, const HrdTimes& times, Diagnostics& diag);

// The recomputation on plain tables, pictures in decode order.
struct HrdPicture {
  int64_t shown = 0;  // output time less the offset
  int64_t ticks = 0;  // ticks the picture takes
  int buffering_period = 0;
  int cpb_len = 0;
  int dpb_len = 0;
};
// C is the output offset in ticks.
// cpb_removal_delay wraps modulo 2 to the power of its length, as H.264
// defines it; false when a dpb_output_delay does not fit its length.
bool ComputeHrdDelays(const std::vector<HrdPicture>& pictures, int64_t C, std::vector<uint32_t>& cpb_removal_delay,
                      std::vector<uint32_t>& dpb_output_delay);

// The same recomputation one picture at a time, for a stream that is not
// held whole: pictures in decode order, each once its display time is
// known and the later pictures shown before it have been seen. A stretch
// is what HrdStep carries from one picture to the next.
struct HrdStretch {
  bool open = false;        // a picture has started it
  bool have_offset = false;
  int64_t D = 0;            // the input's output offset, against its shown times as they are
  int64_t C = 0;            // the output's offset, against its shown times less origin_out
  int64_t origin_in = 0, origin_out = 0;  // the stretch's earliest shown times
  int64_t in_removal_prev = 0, in_removal_base = 0;  // the input's removal times
  int64_t out_fields = 0, out_removal_base = 0;      // the output's
  int64_t pictures = 0;
  // The output time of a picture shown at shown_out.
  int64_t Output(int64_t shown_out) const { return shown_out - origin_out + C; }
};

// One picture of a stretch: its message's delays as read, its times.
struct HrdStepIn {
  PicTimingDelays delays;
  bool buffering_period = false;
  int64_t shown_in = 0, shown_out = 0, ticks_out = 0;
};

// The input's removal time of the picture and its offset (less the
// origin); false when the message lacks delays.
bool HrdInputOffset(const HrdStretch& s, const HrdStepIn& in, int64_t& removal, int64_t& offset);
// Plans the picture's delays: earliest_later_output is the earliest output
// time of the later pictures of the stretch (INT64_MAX: none known to be
// earlier). false when the dpb_output_delay does not fit its length.
bool HrdStep(HrdStretch& s, const HrdStepIn& in, int64_t earliest_later_output, uint32_t& cpb, uint32_t& dpb,
             int64_t& removal_out, int64_t& output);

// The output offsets under which the pictures' removal times increase in
// decode order, from in_order on: below it two pictures in a row are held
// back to the same later-decoded picture's output and leave the buffer at
// once, which H.264 forbids. From unheld on, no picture is held back at all.
struct HrdOffsetBounds {
  int64_t in_order = 0;
  int64_t unheld = 0;
};
HrdOffsetBounds OffsetBounds(const std::vector<HrdPicture>& pictures);

// The output offset for an input offset of C input ticks, which is
// as_time output ticks long; back is as_time counted in input ticks again.
// C itself where the output's removal times stay in order under it (x264
// writes the same); else the smallest offset in order that is not shorter
// than the input's delay as a time. An input whose C follows by that rule
// from an offset of as_time that was out of order in it is taken for a
// conversion of a stream that had as_time, if as_time holds no picture
// back (as an encoder's own offset does not): that offset comes back, and
// undoing gives the film's delays again.
int64_t OutputOffset(int64_t C, int64_t as_time, int64_t back, const HrdOffsetBounds& input,
                     const HrdOffsetBounds& output);
// The output offset of a stretch whose input offset is C input ticks, its
// pictures' bounds under the input's timing and the output's, and the
// ticks one pattern of film frames takes in each.
int64_t StretchOutputOffset(int64_t C, const HrdOffsetBounds& input, const HrdOffsetBounds& output,
                            int64_t input_frame_ticks, int64_t output_frame_ticks);

// Display time of display position k in fields under the cadence 5, 4, 6,
// 3: 0, 3, 5, 8, 10, 13, ...
int64_t DisplayFieldTime(int64_t k);

}  // namespace cadmere::detail
