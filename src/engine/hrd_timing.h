// Picture-timing delays that stay true after pulldown. Pass 1 records the
// input's delays and which pictures carry a buffering period; between the
// passes both delays of every picture are recomputed in field ticks for the
// planned cadence; pass 2 writes them into the rewritten messages.
#pragma once
#include <cstdint>
#include <vector>

// One picture-timing message of pass 1.
struct PicTimingDelays {
  int32_t picture = 0;  // pictures logged before it: its own, in decode order
  int has_delays = 0;
  uint32_t cpb_removal_delay = 0;
  uint32_t dpb_output_delay = 0;
  int cpb_len = 0;  // bit lengths of the two fields
  int dpb_len = 0;
};

struct HrdTiming {
  std::vector<PicTimingDelays> Input;              // pass 1, in stream order
  std::vector<int32_t> BufferingPeriodPictures;    // pass 1, pictures carrying one
  std::vector<uint32_t> cpb_removal_delay;         // planned, one per message
  std::vector<uint32_t> dpb_output_delay;
  int Recomputed = 0;  // the planned delays replace the input's
};
extern HrdTiming Hrd;

void ResetHrdTiming();
// Pass 1, from the SEI parsers.
void RecordBufferingPeriod();
void RecordPicTiming(const PicTimingDelays& delays);
// Between the passes, after BuildPulldownPlan.
void PlanHrdTiming();
// Pass 2: the delays for the message-th picture-timing message; false keeps
// the stream's own.
bool PlannedDelays(int32_t message, uint32_t& cpb_removal_delay, uint32_t& dpb_output_delay);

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
