#include <cstdio>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "engine/frontend.h"
#include "engine/hrd_timing.h"
#include "engine/pulldown_plan.h"
#include "engine/run_state.h"
#include "paramsets/activation.h"
#include "paramsets/sps.h"
#include "sei/sei.h"

PicTimingRewrite RewrittenPicTiming;

namespace {

int NumClockTS(uint32_t pic_struct) {
  if (pic_struct <= 2) return 1;
  if (pic_struct == 3 || pic_struct == 4 || pic_struct == 7) return 2;
  return 3;  // 5, 6, 8
}

// The clock timestamps after pic_struct; the values are not used.
void ParseClockTimestamps(BitReader& br, const VuiParams& vui, uint32_t pic_struct) {
  const int count = NumClockTS(pic_struct);
  for (int c = 0; c < count; ++c) {
    if (!ReadFlag("SEI: clock_time_stamp_flag", br)) continue;
    ReadBits(2, "SEI: ct_type", br);
    ReadFlag("SEI: nuit_field_based_flag", br);
    ReadBits(5, "SEI: counting_type", br);
    const uint32_t full_timestamp_flag = ReadFlag("SEI: full_timestamp_flag", br);
    ReadFlag("SEI: discontinuity_flag", br);
    ReadFlag("SEI: cnt_dropped_flag", br);
    ReadBits(8, "SEI: nframes", br);
    if (full_timestamp_flag) {
      ReadBits(6, "SEI: seconds_value", br);
      ReadBits(6, "SEI: minutes_value", br);
      ReadBits(5, "SEI: hours_value", br);
    } else if (ReadFlag("SEI: seconds_flag", br)) {
      ReadBits(6, "SEI: seconds_value", br);
      if (ReadFlag("SEI: minutes_flag", br)) {
        ReadBits(6, "SEI: minutes_value", br);
        if (ReadFlag("SEI: hours_flag", br)) ReadBits(5, "SEI: hours_value", br);
      }
    }
    int time_offset_length = 24;
    if (vui.vcl_hrd_parameters_present_flag)
      time_offset_length = int(vui.vcl_hrd_parameters.time_offset_length);
    else if (vui.nal_hrd_parameters_present_flag)
      time_offset_length = int(vui.nal_hrd_parameters.time_offset_length);
    if (time_offset_length > 0) ReadBits(time_offset_length, "SEI: time_offset", br);
  }
}

// A picture-timing message before the first slice of a pass (it comes ahead
// of its picture) has no active set yet: take the one that picture parameter
// set 0 names, else the latest stored one, which is the set such a stream
// has just sent.
bool ActivateForPicTiming() {
  const PicParset& pps0 = PpsTable[0];
  if (SpsTable[0].valid == 1 ||
      (pps0.valid == 1 && pps0.seq_parameter_set_id < uint32_t(kSpsTableSize) &&
       SpsTable[pps0.seq_parameter_set_id].valid == 1)) {
    ActivateParameterSets(0);
    if (ActiveSPS && ActiveSPS->valid == 1) return true;
  }
  if (LastStoredSPS && LastStoredSPS->valid == 1) {
    ActivateSPS(LastStoredSPS);
    return true;
  }
  return false;
}

}  // namespace

int BuildPicTimingPayload(const uint8_t* payload, int P, int ps, uint8_t* out) {
  std::memset(out, 0, kMaxPicTimingPayload);
  if (P < 0) P = 0;
  if (P > 64) P = 64;
  std::memcpy(out, payload, size_t((P + 7) / 8));
  const int32_t room = kMaxPicTimingPayload;
  int32_t pos = P;
  // Bits after the delays up to the byte boundary are the old alignment.
  if (pos % 8) WriteBitsInPlace(out, pos, 0, room, 8 - pos % 8);
  WriteBitsInPlace(out, pos, uint32_t(ps) & 0xF, room, 4);
  pos += 4;
  const int n = NumClockTS(uint32_t(ps) & 0xF);
  WriteBitsInPlace(out, pos, 0, room, n);
  pos += n;
  if (pos % 8) {
    WriteBitsInPlace(out, pos, 1, room, 1);  // bit_equal_to_one, then zeros
    pos += 1;
  }
  return (pos + 7) / 8;
}

void ParsePicTiming(const uint8_t* payload, int payloadSize) {
  if (!ActiveSPS && !ActivateForPicTiming()) {
    std::fputs("Warning: no active SPS, timing SEI cannot be parsed\n", stderr);
    // Still one message of its picture: pass 2, with the sets that pass 1
    // stored, can read it.
    if (!Run.WritingPass) RecordPicTiming(PicTimingDelays());
    return;
  }
  const SeqParset& sps = *ActiveSPS;
  const VuiParams& vui = sps.vui;
  if (!Run.WritingPass) Run.StreamHasPicTiming = 1;

  BitReader br;
  br.data = payload;
  br.byte_len = payloadSize;
  br.bit_pos = 0;
  int P = 0;
  PicTimingDelays delays;
  if (sps.vui_parameters_present_flag &&
      (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag)) {
    const HrdParams& hrd = vui.nal_hrd_parameters_present_flag ? vui.nal_hrd_parameters : vui.vcl_hrd_parameters;
    delays.cpb_len = int(hrd.cpb_removal_delay_length_minus1) + 1;
    delays.dpb_len = int(hrd.dpb_output_delay_length_minus1) + 1;
    delays.cpb_removal_delay = ReadBits(delays.cpb_len, "SEI: cpb_removal_delay", br);
    delays.dpb_output_delay = ReadBits(delays.dpb_len, "SEI: dpb_output_delay", br);
    P = br.bit_pos;
    delays.has_delays = P == delays.cpb_len + delays.dpb_len;
  }
  // Every such message of pass 1 is rewritten in pass 2, where each SPS
  // says pic_struct_present_flag 1.
  if (!Run.WritingPass && sps.vui_parameters_present_flag) RecordPicTiming(delays);
  // Every SPS of the output says pic_struct_present_flag 1, also one that
  // pass 2 has not met again yet when a message comes ahead of it.
  if (!sps.vui_parameters_present_flag || (!vui.pic_struct_present_flag && !Run.WritingPass)) return;

  if (Run.WritingPass && Run.StreamHasPicTiming) {
    if (Run.StreamPicStructFlag) StopWithError("Stream already defines picture structure!", "Error");
    const int32_t message = Plan.PlanCursor;
    const int ps = TakePlanEntry();
    RewrittenPicTiming.size = BuildPicTimingPayload(payload, P, ps, RewrittenPicTiming.payload);
    uint32_t cpb_removal_delay = 0, dpb_output_delay = 0;
    if (delays.has_delays && PlannedDelays(message, cpb_removal_delay, dpb_output_delay)) {
      // The fields keep their lengths; only their values change.
      WriteBitsInPlace(RewrittenPicTiming.payload, 0, cpb_removal_delay, kMaxPicTimingPayload, delays.cpb_len);
      WriteBitsInPlace(RewrittenPicTiming.payload, delays.cpb_len, dpb_output_delay, kMaxPicTimingPayload,
                       delays.dpb_len);
    }
    RewrittenPicTiming.built = 1;
  }

  // In the writing pass every SPS says pic_struct_present_flag 1; the
  // stream's own payload holds a pic_struct only when pass 1 found the flag.
  if (Run.WritingPass && !Run.StreamPicStructFlag) return;
  const uint32_t pic_struct = ReadBits(4, "SEI: pic_struct", br);
  if (pic_struct > 8) {
    ReportWarning("reserved picture_structure used (can't determine NumClockTs)");
    return;
  }
  ParseClockTimestamps(br, vui, pic_struct);
}
