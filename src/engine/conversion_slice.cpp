// Slice units: the header fields that tell pictures apart, and the log of
// pass 1.
#include "annexb/emulation.h"
#include "engine/conversion.h"
#include "picture/slice_header.h"

Conversion::UnitResult Conversion::HandleSlice(const NALU& nalu) {
  const int len = FindRbspStopBit(nalu.buf + 1, nalu.len - 1);
  if (len == 0) Warning(" Panic: All zero data sequence in RBSP");
  BitReader br(nalu.buf + 1, size_t(len));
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
  picture_recovery_.push_back(au_recovery_ ? 1 : 0);
  au_recovery_ = false;
  if (!first_sps_) first_sps_ = sps;
  au_timing_ = kNoTiming;
  DecideFlags();
  return kLoggedPicture;
}
