// The hypothetical reference decoder's coded picture buffer (H.264 Annex
// C) over a stream's access units: when each one's bits arrive, when it is
// removed and when it is output, and the first fault of the model. Pure
// functions over plain tables; --check gathers the tables in its one read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cadmere::detail {

// One access unit (a frame or a field), in decode order.
struct HrdAccessUnit {
  // Its bits as the HRD counts them: for the NAL HRD every byte of its
  // byte_stream_nal_unit()s (zero bytes and start codes included, a Type
  // II stream); for the VCL HRD its VCL and filler data NAL units alone.
  uint64_t nal_bits = 0;
  uint64_t vcl_bits = 0;
  int slices = 0;
  bool has_timing = false;  // a picture-timing message with its delays
  uint32_t cpb_removal_delay = 0;
  uint32_t dpb_output_delay = 0;
  int cpb_removal_delay_length = 24;
  bool buffering_period = false;
  // Of the first CPB: [0] NAL, [1] VCL, in units of a 90 kHz clock.
  uint32_t initial_cpb_removal_delay[2] = {};
  uint32_t initial_cpb_removal_delay_offset[2] = {};
  int32_t picture = 0;  // the frame or field pair it belongs to, in decode order
};

// The schedule of the first CPB of one HRD, from the SPS.
struct HrdSchedule {
  bool vcl = false;      // the VCL HRD's (else the NAL HRD's)
  double bit_rate = 0;   // bits per second
  double cpb_size = 0;   // bits
  bool cbr = false;
  bool low_delay = false;
  double tick = 0;       // num_units_in_tick / time_scale, seconds
};

// What the model gives, per access unit in decode order, in seconds.
struct HrdModel {
  std::vector<double> initial_arrival, final_arrival, nominal_removal, removal, output;
  // "ok" or the first fault.
  std::string verdict = "ok";
};

// display_of: each picture's display position (as HrdAccessUnit::picture
// indexes it); output times are checked against it when every access unit
// is a frame.
HrdModel RunHrdModel(const std::vector<HrdAccessUnit>& units, const HrdSchedule& schedule,
                     const std::vector<int32_t>& display_of);

// Gathers the access units while a stream is read unit by unit: the units
// ahead of a picture's first slice (delimiter, parameter sets, SEI) open
// its access unit; filler data and end-of-sequence or end-of-stream units
// close the one before.
class AccessUnitGatherer {
 public:
  // A picture's first slice is at hand; picture as HrdAccessUnit has it.
  void StartPicture(int32_t picture);
  // A NAL unit of nal_unit_type, stream_bytes long in the byte stream of
  // which nal_bytes are the NAL unit itself.
  void Unit(int nal_unit_type, uint64_t stream_bytes, uint64_t nal_bytes);
  // A picture-timing message's delays, for the access unit about to start
  // (or, current, for the one just started).
  void Timing(uint32_t cpb_removal_delay, uint32_t dpb_output_delay, int cpb_removal_delay_length, bool current);
  // A buffering period, for the access unit about to start.
  void BufferingPeriod(const uint32_t initial_delay[2], const uint32_t initial_offset[2]);
  const std::vector<HrdAccessUnit>& units() const { return units_; }

 private:
  std::vector<HrdAccessUnit> units_;
  HrdAccessUnit next_;  // what has come for the access unit ahead
};

}  // namespace cadmere::detail
