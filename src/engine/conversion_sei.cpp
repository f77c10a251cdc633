// SEI units: the stream's own picture-timing messages (read in pass 1,
// rewritten in pass 2) and the messages synthesized where it has none.
#include "engine/conversion.h"
#include "engine/stop.h"
#include "sei/pic_timing.h"
#include "sei/pic_timing_layout.h"
#include "sei/pic_timing_writer.h"
#include "sei/sei_payloads.h"

int32_t Conversion::PlannedPicStruct() const {
  const int32_t n = pictures_written_;
  if (n >= 0 && size_t(n) < plan_.pic_struct.size()) return plan_.pic_struct[size_t(n)];
  return CadencePicStruct(*cadence_, n);
}

void Conversion::HandleSei(const NALU& nalu) {
  const uint8_t* d = nalu.buf;
  if (nalu.len < 1) return;
  const bool well_formed = WalkSei(d, size_t(nalu.len), sei_messages_);
  // The replacement is the unit itself with each rewritten picture-timing
  // message put in: sei_out_ holds d[0..copied) with the rewrites so far.
  size_t copied = 0;
  bool changed = false;
  size_t kept = 0;  // messages in the unit as written
  for (const SeiMessage& m : sei_messages_) {
    const uint8_t* payload = d + m.payload;
    ++kept;
    if (m.payloadType == 1) {
      const SeiAction action = HandlePicTiming(payload, m.payloadSize);
      if (action == SeiAction::Keep) continue;
      if (!changed) sei_out_.clear();
      changed = true;
      if (action == SeiAction::Drop) {
        sei_out_.insert(sei_out_.end(), d + copied, d + m.start);
        --kept;
      } else {
        sei_out_.insert(sei_out_.end(), d + copied, d + m.size_start);
        AppendSeiNumber(sei_out_, pt_payload_.size());
        sei_out_.insert(sei_out_.end(), pt_payload_.begin(), pt_payload_.end());
      }
      copied = m.payload + m.payloadSize;
    } else if (m.payloadType == 0 && !writing_) {
      BitReader br(payload, m.payloadSize);
      SyntaxReader r(br);
      BufferingPeriod bp;
      buffering_period(r, bp, [this](uint32_t id) { return sets_.Sps(id); });
      hrd_log_.AddBufferingPeriod(log_.size());
      // (Without its SPS the message's delays cannot be read.)
      if (checking_ && sets_.Sps(bp.seq_parameter_set_id)) {
        const uint32_t delay[2] = {bp.initial_cpb_removal_delay[0][0], bp.initial_cpb_removal_delay[1][0]};
        const uint32_t offset[2] = {bp.initial_cpb_removal_delay_offset[0][0],
                                    bp.initial_cpb_removal_delay_offset[1][0]};
        access_units_.BufferingPeriod(delay, offset);
      }
    } else if (m.payloadType == 6) {
      BitReader br(payload, m.payloadSize);
      SyntaxReader r(br);
      RecoveryPoint rp;
      recovery_point(r, rp);
      if (!writing_) au_recovery_ = true;
    }
  }
  if (well_formed && changed) {
    sei_out_.insert(sei_out_.end(), d + copied, d + nalu.len);
    // A unit left without messages is left out.
    sei_drop_ = kept == 0;
    sei_replacement_ = !sei_drop_;
  }
}

Conversion::SeiAction Conversion::HandlePicTiming(const uint8_t* payload, size_t size) {
  // An access unit has one picture-timing message; a second is a copy (a
  // muxer that sends every SEI unit twice), and its delays would be the
  // old timing's.
  if (au_timing_seen_) return writing_ ? SeiAction::Drop : SeiAction::Keep;
  au_timing_seen_ = true;
  if (!sets_.ActiveSps() && !sets_.ActivateForSeiMessage(*this)) {
    // An SEI unit ahead of its access unit's SPS, as MP4's parameter sets
    // come back out of it: the message is read once its picture's first
    // slice has made the sets active, and pass 2, with the sets that pass
    // 1 stored, rewrites it.
    if (!writing_) {
      early_timing_.push_back(EarlyTiming{{payload, payload + size}, hrd_log_.messages.size()});
      hrd_log_.messages.push_back(PicTimingDelays{log_.size(), false, 0, 0, 0, 0});
      if (au_timing_ == kNoTiming) au_timing_ = kNoPicStruct;
    }
    return SeiAction::Keep;
  }
  const SeqParameterSet& sps = *sets_.ActiveSps();
  // The message is read as the input's own SPS lays it out.
  const PicTimingLayout layout = PicTimingLayoutOf(sps);
  BitReader br(payload, size);
  SyntaxReader r(br);
  PicTiming t;
  pic_timing(r, t, layout);
  const PicTimingDelays delays = DelaysOf(t, layout, br.size_bits(), log_.size());
  if (!sps.vui_parameters_present_flag) return SeiAction::Keep;
  if (!writing_) {
    hrd_log_.messages.push_back(delays);
    if (checking_ && delays.has_delays)
      access_units_.Timing(delays.cpb_removal_delay, delays.dpb_output_delay, delays.cpb_len, false);
    NotePicStruct(layout, t, r.failure(), br.size_bits());
    return SeiAction::Keep;
  }
  au_has_timing_ = true;
  const int32_t message = timing_messages_++;
  // A message that has pic_struct comes this far only where it says 0, a
  // frame: its clock timestamp stays, the first of the new pic_struct's.
  PicTiming out = t;
  if (delays.has_delays) hrd_plan_.Delays(message, out.cpb_removal_delay, out.dpb_output_delay);
  PicTimingLayout written = layout;
  if (options_.undo) {
    // Film frames need no picture-timing message, unless it carries the
    // delays of an HRD: then it keeps them, recomputed, and loses the rest.
    if (!layout.CpbDpbDelaysPresentFlag) return SeiAction::Drop;
    written.pic_struct_present_flag = false;
  } else {
    out.pic_struct = uint32_t(PlannedPicStruct());
    written.pic_struct_present_flag = true;
  }
  pt_payload_.clear();
  WritePicTimingPayload(out, written, pt_payload_);
  return SeiAction::Replace;
}

void Conversion::NotePicStruct(const PicTimingLayout& layout, const PicTiming& t, const RangeFailure& failure,
                               int64_t payload_bits) {
  if (au_timing_ == kNoTiming) au_timing_ = kNoPicStruct;
  // A message that ends before its pic_struct has none: the SPS says
  // pic_struct_present_flag of messages written without it.
  const int delay_bits =
      layout.CpbDpbDelaysPresentFlag ? layout.cpb_removal_delay_length + layout.dpb_output_delay_length : 0;
  if (!layout.pic_struct_present_flag || payload_bits < delay_bits + 4) return;
  flagged_ = true;
  if (failure.field == &t.pic_struct) {
    flagged_not_frame_ = true;
    Warning("reserved picture_structure used (can't determine NumClockTs)");
  } else {
    flagged_not_frame_ = flagged_not_frame_ || t.pic_struct != 0;
    if (au_timing_ < 0) au_timing_ = int8_t(t.pic_struct);
  }
}

void Conversion::ReadEarlyTiming() {
  const SeqParameterSet* sps = sets_.ActiveSps();
  if (sps && sps->vui_parameters_present_flag) {
    const PicTimingLayout layout = PicTimingLayoutOf(*sps);
    for (const EarlyTiming& early : early_timing_) {
      BitReader br(early.payload.data(), early.payload.size());
      SyntaxReader r(br);
      PicTiming t;
      pic_timing(r, t, layout);
      const PicTimingDelays d = DelaysOf(t, layout, br.size_bits(), log_.size());
      hrd_log_.messages[early.message] = d;
      if (checking_ && d.has_delays) access_units_.Timing(d.cpb_removal_delay, d.dpb_output_delay, d.cpb_len, true);
      NotePicStruct(layout, t, r.failure(), br.size_bits());
    }
  }
  early_timing_.clear();
}

void Conversion::WriteSynthesizedPicTiming(int32_t pic_struct) {
  PicTiming t;
  t.pic_struct = uint32_t(pic_struct);
  PicTimingLayout layout;
  layout.pic_struct_present_flag = true;
  pt_payload_.clear();
  WritePicTimingPayload(t, layout, pt_payload_);
  sei_out_.assign({0x06, 0x01});
  AppendSeiNumber(sei_out_, pt_payload_.size());
  sei_out_.insert(sei_out_.end(), pt_payload_.begin(), pt_payload_.end());
  sei_out_.push_back(0x80);
  writer_.WriteUnit(sei_out_.data(), sei_out_.size());
}
