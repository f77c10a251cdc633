// Slice units: the header fields that tell pictures apart; a slice that
// begins a picture adds it to the window.
#include <algorithm>

#include "annexb/emulation.h"
#include "engine/conversion.h"
#include "picture/slice_header.h"

namespace cadmere::detail {

namespace {

// Escaped bytes from which the header of a slice kept as read is read:
// more than the longest header holds up to delta_pic_order_cnt.
constexpr int kSliceHeaderBytes = 256;

// max_num_reorder_frames where the VUI gives it; else the most frames a
// decoder of the stream's level holds (MaxDpbFrames, H.264 A.3.1 and
// A.3.2), which no stream of that level reorders beyond.
int32_t ReorderWindow(const SeqParameterSet& sps) {
  if (sps.vui_parameters_present_flag && sps.vui.bitstream_restriction_flag)
    return int32_t(std::min<uint32_t>(sps.vui.max_num_reorder_frames, 16));
  uint32_t max_dpb_mbs = 0;
  switch (sps.level_idc) {
    case 9: case 10: max_dpb_mbs = 396; break;
    case 11: max_dpb_mbs = sps.constraint_set3_flag && sps.profile_idc <= 88 ? 396 : 900; break;
    case 12: case 13: case 20: max_dpb_mbs = 2376; break;
    case 21: max_dpb_mbs = 4752; break;
    case 22: case 30: max_dpb_mbs = 8100; break;
    case 31: max_dpb_mbs = 18000; break;
    case 32: max_dpb_mbs = 20480; break;
    case 40: case 41: max_dpb_mbs = 32768; break;
    case 42: max_dpb_mbs = 34816; break;
    case 50: max_dpb_mbs = 110400; break;
    case 51: case 52: max_dpb_mbs = 184320; break;
    case 60: case 61: case 62: max_dpb_mbs = 696320; break;
    default: return 16;
  }
  const uint64_t frame_mbs = uint64_t(sps.pic_width_in_mbs_minus1 + 1) * (2 - sps.frame_mbs_only_flag) *
                             (sps.pic_height_in_map_units_minus1 + 1);
  const uint64_t frames = frame_mbs ? max_dpb_mbs / frame_mbs : 16;
  return int32_t(frames > 16 ? 16 : frames);
}

}  // namespace

void Conversion::HandleSlice(NALU& nalu, bool escaped) {
  const uint8_t* rbsp = nalu.buf;
  int rbsp_len = nalu.len;
  bool whole = true;
  if (escaped) {
    // The RBSP of the slice's first bytes, or of all of them when it is no
    // longer.
    const int take = nalu.len < kSliceHeaderBytes ? nalu.len : kSliceHeaderBytes;
    slice_prefix_.assign(nalu.buf, nalu.buf + take);
    rbsp_len = RemoveEmulationPrevention(slice_prefix_.data(), take, 1);
    rbsp = slice_prefix_.data();
    whole = take == nalu.len;
  }
  const int len = whole ? FindRbspStopBit(rbsp + 1, rbsp_len - 1) : rbsp_len - 1;
  if (len == 0) Warning(" Panic: All zero data sequence in RBSP");
  BitReader br(rbsp + 1, size_t(len));
  SyntaxReader r(br);
  SliceHeader h;
  slice_header_start(r, h);
  if (r.failure().field == &h.pic_parameter_set_id) {
    Warning("Slice names Picture Parameter Set ID %lld, outside 0 to 255; slice not analysed\n",
            static_cast<long long>(r.failure().value));
    return;
  }
  if (!sets_.Activate(h.pic_parameter_set_id, *this)) return;
  const SeqParameterSet& sps = *sets_.ActiveSps();
  const bool IdrPicFlag = nalu.nal_unit_type == 5;
  const PicParameterSet& pps = *sets_.ActivePps();
  slice_header_picture(r, h, sps, pps, IdrPicFlag);
  // A reference picture may restart the order count with a
  // memory_management_control_operation 5: read on to its marking (from
  // the whole unit where the first bytes do not hold it).
  bool mmco5 = false;
  if (nalu.nal_ref_idc != 0 && !IdrPicFlag) {
    SliceMarking marking;
    slice_header_marking(r, h, marking, sps, pps, IdrPicFlag, uint32_t(nalu.nal_ref_idc));
    if (br.overrun() && !whole) {
      slice_prefix_.assign(nalu.buf, nalu.buf + nalu.len);
      const int all = RemoveEmulationPrevention(slice_prefix_.data(), nalu.len, 1);
      const int bytes = FindRbspStopBit(slice_prefix_.data() + 1, all - 1);
      BitReader again(slice_prefix_.data() + 1, size_t(bytes > 0 ? bytes : 0));
      SyntaxReader rr(again);
      SliceHeader hh;
      slice_header_start(rr, hh);
      slice_header_picture(rr, hh, sps, pps, IdrPicFlag);
      marking = SliceMarking();
      slice_header_marking(rr, hh, marking, sps, pps, IdrPicFlag, uint32_t(nalu.nal_ref_idc));
    }
    mmco5 = marking.Mmco5();
  }
  const SliceVerdict v = TrackSlice(tracker_, h, IdrPicFlag, uint32_t(nalu.nal_ref_idc), sps, *this, mmco5);
  if (v.new_picture) au_timing_seen_ = false;
  if (facts_) {
    if (v.new_picture) slices_in_picture_ = 0;
    max_slices_per_picture_ = std::max(max_slices_per_picture_, ++slices_in_picture_);
    // A new access unit, of the picture logged here or the field pair
    // logged before.
    if (v.new_picture && !first_picture_started_) {
      first_picture_started_ = true;
      first_field_bottom_ = h.field_pic_flag && h.bottom_field_flag;
    }
    if (checking_ && gather_hrd_ && v.new_picture) {
      access_units_.StartPicture(int32_t(v.logged_picture ? pictures_logged_ : pictures_logged_ - 1));
    }
  }
  if (surplus_) {
    if (v.logged_picture) ++pictures_logged_;
    return;
  }
  if (!v.logged_picture) {
    // A later slice of the picture logged last belongs with it.
    if (!checking_ && pictures_logged_ > 0) held_.back().picture = pictures_logged_ - 1;
    return;
  }
  if (!early_messages_.empty()) ReadEarlyTiming();
  Picture p;
  p.order = v.PicOrderCnt / 2;
  p.idr = v.idr_picture;
  p.mmco5 = mmco5;
  p.field = v.field;
  p.recovery = au_recovery_;
  p.hrd = SpsHrd(sps) != nullptr;
  p.buffering_period = au_buffering_period_;
  p.timing = au_timing_;
  p.reorder = ReorderWindow(sps);
  p.messages = int32_t(au_messages_);
  p.message = p.messages ? au_first_message_ : -1;
  au_recovery_ = au_buffering_period_ = false;
  au_timing_ = kNoTiming;
  au_messages_ = 0;
  interlaced_coding_ = interlaced_coding_ || v.field || (!sps.frame_mbs_only_flag && sps.mb_adaptive_frame_field_flag);
  if (!first_sps_) {
    first_sps_ = sps;
    // Only a stream with HRD parameters is held against the buffer model.
    if (checking_ && !SpsHrd(sps)) {
      gather_hrd_ = false;
      access_units_ = AccessUnitGatherer();
    }
  }
  // A picture past the last presentation time: the stream has more
  // pictures than times, which are counted for the refusal at its end.
  if (scheduled_ && pictures_logged_ == int64_t(schedule_.pic_struct.size())) {
    surplus_ = true;
    ++pictures_logged_;
    return;
  }
  if (!checking_) {
    held_.back().picture = pictures_logged_;
    held_.back().starts_picture = true;
  }
  if (frontend_.AbortRequested()) throw Stop{cadmere::Status::Aborted, "", ""};
  AddPicture(p);
  DecideFlags();
}

}  // namespace cadmere::detail
