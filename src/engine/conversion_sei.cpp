// SEI units: the stream's own picture-timing messages (read as they
// arrive, rewritten when their picture is settled) and the messages
// synthesized where it has none.
#include "engine/conversion.h"
#include "engine/stop.h"
#include "sei/pic_timing.h"
#include "sei/pic_timing_layout.h"
#include "sei/pic_timing_writer.h"
#include "sei/sei_payloads.h"

namespace cadmere::detail {

int32_t Conversion::PlannedPicStruct(int64_t picture) {
  if (picture < pictures_logged_ && InWindow(picture)) return PictureAt(picture).pic_struct;
  if (scheduled_) return picture < int64_t(schedule_.pic_struct.size()) ? schedule_.pic_struct[size_t(picture)] : 3;
  return CadencePicStruct(*cadence_, picture);
}

void Conversion::HandleSei(const NALU& nalu) {
  const uint8_t* d = nalu.buf;
  if (nalu.len < 1) return;
  WalkSei(d, size_t(nalu.len), sei_messages_);
  for (const SeiMessage& m : sei_messages_) {
    const uint8_t* payload = d + m.payload;
    if (m.payloadType == 1) {
      NoteMessage(payload, m.payloadSize);
    } else if (m.payloadType == 0) {
      au_buffering_period_ = true;
      // Its delays matter only to --check's model of the buffer.
      if (!checking_ || !gather_hrd_) continue;
      BitReader br(payload, m.payloadSize);
      SyntaxReader r(br);
      BufferingPeriod bp;
      buffering_period(r, bp, [this](uint32_t id) { return sets_.Sps(id); });
      // (Without its SPS the message's delays cannot be read.)
      if (sets_.Sps(bp.seq_parameter_set_id)) {
        const uint32_t delay[2] = {bp.initial_cpb_removal_delay[0][0], bp.initial_cpb_removal_delay[1][0]};
        const uint32_t offset[2] = {bp.initial_cpb_removal_delay_offset[0][0],
                                    bp.initial_cpb_removal_delay_offset[1][0]};
        access_units_.BufferingPeriod(delay, offset);
      }
    } else if (m.payloadType == 6) {
      au_recovery_ = true;  // only that there is one: its fields change nothing here
    }
  }
}

void Conversion::NoteMessage(const uint8_t* payload, size_t size) {
  Message m;
  m.picture = pictures_logged_;
  // An access unit has one picture-timing message; a second is a copy.
  if (au_timing_seen_) {
    m.copy = true;
    messages_.push_back(std::move(m));
    ++messages_count_;
    return;
  }
  au_timing_seen_ = true;
  const bool counted_before = au_messages_ > 0;
  if (!sets_.ActiveSps() && !sets_.ActivateForSeiMessage(*this)) {
    // An SEI unit ahead of its access unit's SPS, as MP4's parameter sets
    // come back out of it: the message is read once its picture's first
    // slice has made the sets active.
    m.early = true;
    m.payload.assign(payload, payload + size);
    m.delays.picture = int32_t(m.picture);
    if (au_timing_ == kNoTiming) au_timing_ = kNoPicStruct;
  } else {
    const SeqParameterSet& sps = *sets_.ActiveSps();
    // The message is read as the input's own SPS lays it out.
    m.layout = PicTimingLayoutOf(sps);
    BitReader br(payload, size);
    SyntaxReader r(br);
    pic_timing(r, m.timing, m.layout);
    m.delays = DelaysOf(m.timing, m.layout, br.size_bits(), int32_t(m.picture));
    if (!sps.vui_parameters_present_flag) {
      // Kept as it stands, and no message of its picture.
      messages_.push_back(std::move(m));
      ++messages_count_;
      return;
    }
    m.readable = true;
    if (checking_ && gather_hrd_ && m.delays.has_delays)
      access_units_.Timing(m.delays.cpb_removal_delay, m.delays.dpb_output_delay, m.delays.cpb_len, false);
    NotePicStruct(m.layout, m.timing, r.failure(), br.size_bits());
  }
  m.counted = true;
  // The delays are planned for one message a picture, each with its
  // delays (the first may lack them).
  const bool in_order = m.picture > last_message_picture_ && !counted_before;
  const bool with_delays = m.delays.has_delays || m.early || counted_messages_ == 0;
  if (m.delays.has_delays) any_delays_ = true;
  if (!in_order || !with_delays) hrd_uneven_messages_ = true;
  last_message_picture_ = m.picture;
  ++counted_messages_;
  if (au_messages_ == 0) au_first_message_ = messages_count_;
  ++au_messages_;
  if (m.early) early_messages_.push_back(messages_count_);
  messages_.push_back(std::move(m));
  ++messages_count_;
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
  const bool was_flagged = flagged_not_frame_;
  if (failure.field == &t.pic_struct) {
    flagged_not_frame_ = true;
    Warning("reserved picture_structure used (can't determine NumClockTs)");
  } else {
    flagged_not_frame_ = flagged_not_frame_ || t.pic_struct != 0;
    if (au_timing_ < 0) au_timing_ = int8_t(t.pic_struct);
  }
  // Converting, a flagged stream is refused; once output has begun, at
  // once.
  if (!was_flagged && flagged_not_frame_ && !checking_ && !options_.undo && first_window_done_) RefuseFlagged();
}

void Conversion::ReadEarlyTiming() {
  const SeqParameterSet* sps = sets_.ActiveSps();
  for (const size_t index : early_messages_) {
    if (index < size_t(messages_base_)) continue;
    Message& m = messages_[index - size_t(messages_base_)];
    if (!sps || !sps->vui_parameters_present_flag) continue;
    m.layout = PicTimingLayoutOf(*sps);
    BitReader br(m.payload.data(), m.payload.size());
    SyntaxReader r(br);
    pic_timing(r, m.timing, m.layout);
    m.delays = DelaysOf(m.timing, m.layout, br.size_bits(), m.delays.picture);
    if (m.delays.has_delays) any_delays_ = true;
    if (checking_ && gather_hrd_ && m.delays.has_delays)
      access_units_.Timing(m.delays.cpb_removal_delay, m.delays.dpb_output_delay, m.delays.cpb_len, true);
    m.readable = true;
    NotePicStruct(m.layout, m.timing, r.failure(), br.size_bits());
  }
  early_messages_.clear();
}

bool Conversion::WriteSei(const uint8_t* d, size_t len, int64_t first_message) {
  const bool well_formed = WalkSei(d, len, sei_messages_);
  // The replacement is the unit itself with each rewritten picture-timing
  // message put in: sei_out_ holds d[0..copied) with the rewrites so far.
  size_t copied = 0;
  bool changed = false;
  size_t kept = 0;  // messages in the unit as written
  int64_t index = first_message;
  for (const SeiMessage& sm : sei_messages_) {
    ++kept;
    if (sm.payloadType != 1) continue;
    const Message& m = messages_[size_t(index++ - messages_base_)];
    if (!m.readable && !m.copy) continue;  // kept as it stands
    if (m.copy) {
      if (!changed) sei_out_.clear();
      changed = true;
      sei_out_.insert(sei_out_.end(), d + copied, d + sm.start);
      --kept;
      copied = sm.payload + sm.payloadSize;
      continue;
    }
    // A message that has pic_struct comes this far only where it says 0,
    // a frame: its clock timestamp stays, the first of the new pic_struct's.
    PicTiming out = m.timing;
    if (m.delays.has_delays && m.planned && hrd_mode_ == HrdMode::Recompute) {
      out.cpb_removal_delay = m.cpb;
      out.dpb_output_delay = m.dpb;
      hrd_written_ = true;
    }
    PicTimingLayout written = m.layout;
    bool drop = false;
    if (options_.undo) {
      // Film frames need no picture-timing message, unless it carries the
      // delays of an HRD: then it keeps them, recomputed, and loses the rest.
      if (!m.layout.CpbDpbDelaysPresentFlag) drop = true;
      written.pic_struct_present_flag = false;
    } else {
      // Every message of an access unit takes its picture's pic_struct; the
      // delays are counted per message.
      out.pic_struct = uint32_t(PlannedPicStruct(m.picture));
      written.pic_struct_present_flag = true;
    }
    if (!changed) sei_out_.clear();
    changed = true;
    if (drop) {
      sei_out_.insert(sei_out_.end(), d + copied, d + sm.start);
      --kept;
    } else {
      pt_payload_.clear();
      WritePicTimingPayload(out, written, pt_payload_);
      sei_out_.insert(sei_out_.end(), d + copied, d + sm.size_start);
      AppendSeiNumber(sei_out_, pt_payload_.size());
      sei_out_.insert(sei_out_.end(), pt_payload_.begin(), pt_payload_.end());
    }
    copied = sm.payload + sm.payloadSize;
  }
  while (!messages_.empty() && messages_base_ < index) {
    messages_.pop_front();
    ++messages_base_;
  }
  if (well_formed && changed) {
    sei_out_.insert(sei_out_.end(), d + copied, d + len);
    // A unit left without messages is left out.
    if (kept == 0) return false;
    writer_.WriteUnit(sei_out_.data(), sei_out_.size());
    return true;
  }
  writer_.WriteUnit(d, len);
  return true;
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

}  // namespace cadmere::detail
