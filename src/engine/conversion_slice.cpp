// Slice units: the header fields that tell pictures apart, and the log of
// pass 1.
#include "annexb/emulation.h"
#include "engine/conversion.h"
#include "picture/slice_header.h"

namespace {

// Escaped bytes from which a slice header is read in pass 2: more than the
// longest header holds up to delta_pic_order_cnt.
constexpr int kSliceHeaderBytes = 256;

}  // namespace

Conversion::UnitResult Conversion::HandleSlice(const NALU& nalu) {
  const uint8_t* rbsp = nalu.buf;
  int rbsp_len = nalu.len;
  bool whole = true;
  if (escaped_as_read_) {
    // The RBSP of the slice's first bytes, or of all of them when it is no
    // longer: read as pass 1 read the whole.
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
    return kGoOn;
  }
  if (!sets_.Activate(h.pic_parameter_set_id, *this)) return kGoOn;
  const SeqParameterSet& sps = *sets_.ActiveSps();
  const bool IdrPicFlag = nalu.nal_unit_type == 5;
  slice_header_picture(r, h, sps, *sets_.ActivePps(), IdrPicFlag);
  const SliceVerdict v = TrackSlice(pictures_, h, IdrPicFlag, uint32_t(nalu.nal_ref_idc), sps, *this);
  if (v.new_picture) au_timing_seen_ = false;
  // The facts, of a check or of a conversion, say which field comes first.
  if (!writing_ && v.new_picture && log_.size() == 0) first_field_bottom_ = h.field_pic_flag && h.bottom_field_flag;
  // --check: a new access unit, of the picture logged here or the field pair logged before.
  if (checking_ && v.new_picture) access_units_.StartPicture(v.logged_picture ? log_.size() : log_.size() - 1);
  if (!v.logged_picture) return kGoOn;
  if (writing_) {
    // A picture whose access unit brought no picture-timing message gets
    // one of its own.
    if (!au_has_timing_ && !options_.undo) synthesized_ = PlannedPicStruct();
    au_has_timing_ = false;
    ++pictures_written_;
    return kLoggedPicture;
  }
  if (!early_timing_.empty()) ReadEarlyTiming();
  log_.Add(v.PicOrderCnt, v.idr_picture);
  picture_timing_.push_back(au_timing_);
  picture_hrd_.push_back(SpsHrd(sps) ? 1 : 0);
  picture_field_.push_back(v.field ? 1 : 0);
  interlaced_coding_ = interlaced_coding_ || v.field || (!sps.frame_mbs_only_flag && sps.mb_adaptive_frame_field_flag);
  picture_recovery_.push_back(au_recovery_ ? 1 : 0);
  au_recovery_ = false;
  if (!first_sps_) first_sps_ = sps;
  au_timing_ = kNoTiming;
  DecideFlags();
  return kLoggedPicture;
}
