// Picture-timing delays that stay true after pulldown. Pass 1 records the
// input's delays and which pictures carry a buffering period; between the
// passes both delays of every picture are recomputed in field ticks for the
// planned cadence; pass 2 writes them into the rewritten messages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/diagnostics.h"
#include "engine/pulldown_plan.h"

// One picture-timing message of pass 1.
struct PicTimingDelays {
  int32_t picture = 0;  // pictures logged before it: its own, in decode order
  bool has_delays = false;
  uint32_t cpb_removal_delay = 0;
  uint32_t dpb_output_delay = 0;
  int cpb_len = 0;  // bit lengths of the two fields
  int dpb_len = 0;
};

// What pass 1 saw.
struct HrdLog {
  std::vector<PicTimingDelays> messages;       // in stream order
  std::vector<int32_t> buffering_period_pictures;  // pictures carrying one
  void AddBufferingPeriod(int32_t picture) {
    if (buffering_period_pictures.empty() || buffering_period_pictures.back() != picture)
      buffering_period_pictures.push_back(picture);
  }
};

// What pass 2 writes: the delays of the n-th picture-timing message.
struct HrdPlan {
  bool recomputed = false;  // false: keep the stream's own
  std::vector<uint32_t> cpb_removal_delay;
  std::vector<uint32_t> dpb_output_delay;
  bool Delays(int32_t message, uint32_t& cpb, uint32_t& dpb) const {
    if (!recomputed || message < 0 || size_t(message) >= cpb_removal_delay.size()) return false;
    cpb = cpb_removal_delay[size_t(message)];
    dpb = dpb_output_delay[size_t(message)];
    return true;
  }
};

// Between the passes. A stream whose messages do not come one per picture,
// or whose delays follow no constant output offset, keeps its own (with a
// warning).
HrdPlan PlanHrdTiming(HrdLog& log, const PictureLog& pictures, const PulldownPlan& plan, Diagnostics& diag);

// The recomputation on plain tables, pictures in decode order.
struct HrdPicture {
  int64_t display = 0;     // display position
  int32_t pic_struct = 0;  // planned
  int buffering_period = 0;
  int cpb_len = 0;
  int dpb_len = 0;
};
// Display time of display position k in fields: 0, 3, 5, 8, 10, 13, ...
int64_t DisplayFieldTime(int64_t k);
// C is the output time of display position 0 in ticks.
void ComputeHrdDelays(const std::vector<HrdPicture>& pictures, int64_t C, std::vector<uint32_t>& cpb_removal_delay,
                      std::vector<uint32_t>& dpb_output_delay);
