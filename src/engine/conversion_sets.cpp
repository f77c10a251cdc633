// Parameter-set units: parse, check and store; in pass 2 the SPS goes out
// with its timing rewritten.
#include <utility>

#include "annexb/emulation.h"
#include "bitstream/bit_writer.h"
#include "engine/conversion.h"
#include "engine/stop.h"
#include "engine/timing_policy.h"
#include "paramsets/pps_syntax.h"
#include "paramsets/sps_syntax.h"

namespace cadmere::detail {

namespace {

// The RBSP after the header byte, up to the byte with the stop bit.
BitReader RbspReader(const NALU& nalu, Diagnostics& diag) {
  const int len = FindRbspStopBit(nalu.buf + 1, nalu.len - 1);
  if (len == 0) diag.Warning(" Panic: All zero data sequence in RBSP");
  return BitReader(nalu.buf + 1, size_t(len > 0 ? len : 0));
}

}  // namespace

void Conversion::HandleSps(const NALU& nalu) {
  BitReader br = RbspReader(nalu, *this);
  SyntaxReader r(br);
  SpsRead read;
  SeqParameterSet& sps = read.sps;
  r.watch(&sps.vui.num_units_in_tick);
  r.watch(&sps.vui.time_scale);
  r.watch(&sps.vui.fixed_frame_rate_flag);
  r.watch(&sps.vui.pic_struct_present_flag);
  seq_parameter_set_data(r, sps);
  // A set of a profile whose syntax is not known here passes untouched.
  if (!SpsSyntaxKnown(sps.profile_idc)) return;
  const RangeFailure& failure = r.failure();
  if (failure.field == &sps.seq_parameter_set_id) {
    // Not a set this stream can use: left unstored and unchanged.
    Warning("Sequence Parameter Set with invalid ID %lld ignored\n", static_cast<long long>(failure.value));
    return;
  }
  if (failure.name)
    Warning("Sequence Parameter Set %u: %s is %lld, outside %lld to %lld\n", sps.seq_parameter_set_id, failure.name,
            static_cast<long long>(failure.value), static_cast<long long>(failure.lo),
            static_cast<long long>(failure.hi));
  else if (br.overrun())
    Warning("Sequence Parameter Set %u ends before its last syntax element\n", sps.seq_parameter_set_id);

  uint32_t width = 0, height = 0;
  if (!CroppedSize(sps, width, height))
    Warning("Sequence Parameter Set %u crops more than its %ux%u picture (frame_crop_left_offset %u, right %u, top "
            "%u, bottom %u): decoders may refuse the set, whose cropping is left as it is\n",
            sps.seq_parameter_set_id, width, height, sps.frame_crop_left_offset, sps.frame_crop_right_offset,
            sps.frame_crop_top_offset, sps.frame_crop_bottom_offset);

  CheckSpsTiming(sps, r.ok());
  read.intact = r.ok();
  read.end = br.position();
  read.num_units_in_tick = r.position_of(&sps.vui.num_units_in_tick);
  read.time_scale = r.position_of(&sps.vui.time_scale);
  read.fixed_frame_rate_flag = r.position_of(&sps.vui.fixed_frame_rate_flag);
  read.pic_struct_present_flag = r.position_of(&sps.vui.pic_struct_present_flag);
  sets_.StoreSps(sps);
  if (checking_ || surplus_) return;
  // Rewritten when it goes out: undoing, the cadence may not be known yet.
  held_.back().sps = held_sps_base_ + int64_t(held_sps_.size());
  held_sps_.push_back(std::move(read));
}

void Conversion::CheckSpsTiming(const SeqParameterSet& sps, bool intact) {
  // Undoing tells them only once the flags have shown there is pulldown to
  // undo.
  const VuiParameters& v = sps.vui;
  const SpsTiming t{sps.vui_parameters_present_flag, v.timing_info_present_flag, v.num_units_in_tick,
                    v.time_scale, v.fixed_frame_rate_flag, v.pic_struct_present_flag};
  bool known = false;
  for (const SpsTiming& seen : sps_timings_) known = known || seen == t;
  if (!known) {
    sps_timings_.push_back(t);
    if (options_.undo && undo_cadence_ && !checking_) CheckUndoTiming(t);
  }
  if (options_.undo) return;
  // Presentation times give the rate: the stream's own is not used.
  if (!rate_from_times_ && !CheckRate(sps)) return;
  // Timing is inserted by writing the set anew, which a damaged set cannot
  // be.
  if (!intact && (!sps.vui_parameters_present_flag || !sps.vui.timing_info_present_flag))
    Refuse(Refusal("Sequence Parameter Set " + std::to_string(sps.seq_parameter_set_id) +
                   " is damaged, so timing cannot be added to it."));
}

bool Conversion::CheckRate(const SeqParameterSet& sps) {
  if (!rate_noted_) {
    if (std::optional<std::string> note = UnusedRateNote(sps, options_.fps, options_.declared_fps_name)) {
      frontend_.Note(*note);
      rate_noted_ = true;
    }
  }
  if (std::optional<Stop> refusal = TimingRefusal(sps, *cadence_, options_)) {
    // A stream that started at a rate it may have, joined to one at
    // another: told where the rate changes, not that it starts wrong.
    const CadenceRate* start = first_sps_ && !pending_refusal_ ? InputRate(*first_sps_, *cadence_, options_.fps)
                                                               : nullptr;
    if (start && SaidRate(sps) != SaidRate(*first_sps_)) {
      const int64_t at = pictures_logged_;
      const std::string from = RateText(2 * start->frame_num, start->frame_den);
      refusal->message = "The stream's frame rate changes at picture " + std::to_string(at) +
                         " (in decode order, from 0), " +
                         ClockText(double(at) * start->frame_den / start->frame_num) + " in: it starts at " + from +
                         " fps, then says " + SaidRate(sps) + ". Cut it there and convert the " + from +
                         " fps part alone.";
    }
    Refuse(std::move(*refusal));
    return false;
  }
  return true;
}

void Conversion::WriteRewrittenSps(const uint8_t* unit, size_t len, const SpsRead& read) {
  const SeqParameterSet& sps = read.sps;
  SeqParameterSet out = sps;
  if (options_.undo) {
    // Every set's timing has been found to be the cadence's.
    if (const std::optional<CadenceRate> rate = FlaggedRate(sps, *undo_cadence_)) ApplyFilmTiming(out, *rate);
  } else if (scheduled_) {
    ApplyFieldTiming(out, schedule_.fields_as_shown);
  } else if (const CadenceRate* rate = InputRate(sps, *cadence_, options_.fps)) {
    ApplyPulldownTiming(out, *rate);
  }
  if (out.vui_parameters_present_flag && out.vui.timing_info_present_flag) {
    out_num_units_in_tick_ = out.vui.num_units_in_tick;
    out_time_scale_ = out.vui.time_scale;
  }
  rbsp_out_.assign(unit, unit + 1);
  if (read.intact) {
    // The set written anew from its fields, then every bit behind them (the
    // trailing bits, and whatever a stream puts there) as it came.
    BitWriter bw(rbsp_out_);
    SyntaxWriter w(bw);
    seq_parameter_set_data(w, out);
    bw.copy_bits(unit + 1, read.end, int64_t(len - 1) * 8);
    while (!bw.byte_aligned()) bw.flag(0);
    return;
  }
  // A damaged set would not come back as it was: only its timing values
  // change, in place.
  rbsp_out_.assign(unit, unit + len);
  uint8_t* rbsp = rbsp_out_.data() + 1;
  const int64_t bits = int64_t(len - 1) * 8;
  auto patch = [rbsp, bits](int64_t at, uint32_t value, int n) {
    if (at < 0 || at + n > bits) return;
    for (int i = 0; i < n; ++i, ++at) {
      const uint8_t mask = uint8_t(0x80 >> (at & 7));
      if ((value >> (n - 1 - i)) & 1)
        rbsp[at >> 3] |= mask;
      else
        rbsp[at >> 3] &= uint8_t(~mask);
    }
  };
  patch(read.num_units_in_tick, out.vui.num_units_in_tick, 32);
  patch(read.time_scale, out.vui.time_scale, 32);
  patch(read.fixed_frame_rate_flag, out.vui.fixed_frame_rate_flag, 1);
  patch(read.pic_struct_present_flag, out.vui.pic_struct_present_flag, 1);
}

void Conversion::HandlePps(const NALU& nalu) {
  BitReader br = RbspReader(nalu, *this);
  SyntaxReader r(br);
  PicParameterSet pps;
  // The scaling lists' count depends on the chroma format of the SPS that
  // the set names, when the stream has sent it.
  BitReader peek = br;
  SyntaxReader ids(peek);
  ids.ue("pic_parameter_set_id", pps.pic_parameter_set_id);
  ids.ue("seq_parameter_set_id", pps.seq_parameter_set_id);
  const SeqParameterSet* sps = sets_.Sps(pps.seq_parameter_set_id);
  pic_parameter_set_rbsp(r, pps, sps ? sps->chroma_format_idc : 1);
  const RangeFailure& f = r.failure();
  if (f.field == &pps.pic_parameter_set_id) {
    Warning("Picture Parameter Set with invalid ID %lld ignored\n", static_cast<long long>(f.value));
    return;
  }
  if (f.field == &pps.seq_parameter_set_id) {
    Warning("PicParset %u names an invalid Sequence Parameter Set ID %lld, ignored\n", pps.pic_parameter_set_id,
            static_cast<long long>(f.value));
    return;
  }
  if (f.field == &pps.num_slice_groups_minus1 || f.field == &pps.pic_size_in_map_units_minus1) {
    Warning("PicParset %u: %s %lld not supported, ignored\n", pps.pic_parameter_set_id, f.name,
            static_cast<long long>(f.value));
    return;
  }
  if (f.name)
    Warning("Picture Parameter Set %u: %s is %lld, outside %lld to %lld\n", pps.pic_parameter_set_id, f.name,
            static_cast<long long>(f.value), static_cast<long long>(f.lo), static_cast<long long>(f.hi));
  else if (br.overrun())
    Warning("Picture Parameter Set %u ends before its last syntax element\n", pps.pic_parameter_set_id);
  sets_.StorePps(std::move(pps));
}

}  // namespace cadmere::detail
