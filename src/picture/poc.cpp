/*
 * Computes the picture order count of one picture by the three methods of H.264, chosen by the
 * SPS. Each call reads what the earlier picture left in PocState and writes its own values there,
 * so it has to be made once a picture, in decoding order. Under types 0 and 1 a frame gets the
 * smaller of its two field counts. Sums are done unsigned, where wrapping is defined, and cast
 * back to signed. With mmco5 the result is 0 and the state restarts for the next picture.
 */
#include "picture/poc.h"

namespace cadmere::detail {

namespace {

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// FrameNumOffset of a non-IDR picture under types 1 and 2.
uint32_t NextFrameNumOffset(const PocState& s, uint32_t frame_num, uint32_t MaxFrameNum) {
  // A smaller frame_num means that it wrapped: with MaxFrameNum 16, going from 15 to 0 adds 16 to
  // the offset.
  return frame_num < s.prevFrameNum ? s.prevFrameNumOffset + MaxFrameNum : s.prevFrameNumOffset;
}

int32_t Poc0(PocState& s, const PocInput& in, const SeqParameterSet& sps) {
  const SliceHeader& h = in.slice;
  const uint32_t MaxPicOrderCntLsb = uint32_t(1) << PicOrderCntLsbBits(sps);
  if (in.IdrPicFlag) {
    s.prevPicOrderCntMsb = 0;
    s.prevPicOrderCntLsb = 0;
  }
  // A jump of about half the range is taken as a wrap of the lsb. With a range of 16 and an Msb of
  // 0, lsb 2 after 14 raises the Msb to 16 and gives 18; lsb 14 after 2 lowers it to -16 and gives
  // -2.
  const uint32_t half = MaxPicOrderCntLsb >> 1;
  const uint32_t lsb = h.pic_order_cnt_lsb, prev = s.prevPicOrderCntLsb;
  int32_t PicOrderCntMsb;
  if (lsb < prev && prev - lsb >= half)
    PicOrderCntMsb = int32_t(uint32_t(s.prevPicOrderCntMsb) + MaxPicOrderCntLsb);
  else if (lsb > prev && lsb - prev > half)
    PicOrderCntMsb = int32_t(uint32_t(s.prevPicOrderCntMsb) - MaxPicOrderCntLsb);
  else
    PicOrderCntMsb = s.prevPicOrderCntMsb;
  const int32_t TopFieldOrderCnt = int32_t(uint32_t(PicOrderCntMsb) + lsb);
  int32_t PicOrderCnt = TopFieldOrderCnt;
  if (!h.field_pic_flag) {
    const int32_t BottomFieldOrderCnt = int32_t(uint32_t(TopFieldOrderCnt) + uint32_t(h.delta_pic_order_cnt_bottom));
    PicOrderCnt = Smaller(TopFieldOrderCnt, BottomFieldOrderCnt);
  }
  s.prevFrameNum = h.frame_num;
  if (in.mmco5) {
    // The counts less tempPicOrderCnt: the top field's is what the next
    // picture counts from (0 after a bottom field).
    s.prevPicOrderCntMsb = 0;
    // For a frame with top 20 and bottom 18 the count is 18, so 2 is kept; if the top is the
    // smaller, 0 is kept.
    s.prevPicOrderCntLsb = h.field_pic_flag && h.bottom_field_flag ? 0 : uint32_t(TopFieldOrderCnt - PicOrderCnt);
    s.prevFrameNum = 0;
    return 0;
  }
  // Only reference pictures move the base for the next lsb, so dropping a non-reference picture
  // does not disturb later counts.
  if (in.nal_ref_idc) {
    s.prevPicOrderCntLsb = lsb;
    s.prevPicOrderCntMsb = PicOrderCntMsb;
  }
  return PicOrderCnt;
}

int32_t Poc1(PocState& s, const PocInput& in, const SeqParameterSet& sps, Diagnostics& diag) {
  const SliceHeader& h = in.slice;
  const uint32_t MaxFrameNum = uint32_t(1) << FrameNumBits(sps);
  const uint32_t n = sps.num_ref_frames_in_pic_order_cnt_cycle;
  uint32_t FrameNumOffset = 0;
  int32_t delta0 = h.delta_pic_order_cnt[0];
  if (in.IdrPicFlag) {
    // An IDR picture starts again from offset 0, and its coded first delta is not used.
    delta0 = 0;
    if (h.frame_num != 0) diag.Warning("frame_num not equal to zero in IDR picture");
  } else {
    FrameNumOffset = NextFrameNumOffset(s, h.frame_num, MaxFrameNum);
  }
  // An empty cycle forces 0 here, which also keeps the divisions by n below from being reached.
  uint32_t absFrameNum = n != 0 ? FrameNumOffset + h.frame_num : 0;
  // A non-reference picture counts from the reference position before it; offset_for_non_ref_pic
  // is added later.
  if (in.nal_ref_idc == 0 && absFrameNum != 0) absFrameNum -= 1;
  uint32_t expectedDeltaPerPicOrderCntCycle = 0;
  for (uint32_t i = 0; i < n; ++i) expectedDeltaPerPicOrderCntCycle += uint32_t(sps.offset_for_ref_frame[i]);
  uint32_t expectedPicOrderCnt = 0;
  if (absFrameNum != 0) {
    // With offsets 2 and 4 a cycle adds 6. For absFrameNum 5 there are 4 / 2 = 2 full cycles and
    // position 0 in the next, so the count is 12 + 2 = 14.
    const uint32_t picOrderCntCycleCnt = (absFrameNum - 1) / n;
    const uint32_t frameNumInPicOrderCntCycle = (absFrameNum - 1) % n;
    expectedPicOrderCnt = picOrderCntCycleCnt * expectedDeltaPerPicOrderCntCycle;
    for (uint32_t i = 0; i <= frameNumInPicOrderCntCycle; ++i)
      expectedPicOrderCnt += uint32_t(sps.offset_for_ref_frame[i]);
  }
  if (in.nal_ref_idc == 0) expectedPicOrderCnt += uint32_t(sps.offset_for_non_ref_pic);
  const int32_t TopFieldOrderCnt = int32_t(expectedPicOrderCnt + uint32_t(delta0));
  int32_t PicOrderCnt = TopFieldOrderCnt;
  if (!h.field_pic_flag) {
    const int32_t BottomFieldOrderCnt = int32_t(uint32_t(TopFieldOrderCnt) + uint32_t(sps.offset_for_top_to_bottom_field) +
                                                uint32_t(h.delta_pic_order_cnt[1]));
    PicOrderCnt = Smaller(TopFieldOrderCnt, BottomFieldOrderCnt);
  }
  s.prevFrameNum = h.frame_num;
  s.prevFrameNumOffset = FrameNumOffset;
  if (in.mmco5) {
    s.prevFrameNum = 0;
    s.prevFrameNumOffset = 0;
    return 0;
  }
  return PicOrderCnt;
}

int32_t Poc2(PocState& s, const PocInput& in, const SeqParameterSet& sps, Diagnostics& diag) {
  const SliceHeader& h = in.slice;
  const uint32_t MaxFrameNum = uint32_t(1) << FrameNumBits(sps);
  uint32_t FrameNumOffset = 0;
  int32_t PicOrderCnt = 0;
  if (in.IdrPicFlag) {
    if (h.frame_num != 0) diag.Warning("frame_num not equal to zero in IDR picture");
  } else {
    FrameNumOffset = NextFrameNumOffset(s, h.frame_num, MaxFrameNum);
    const uint32_t absFrameNum = FrameNumOffset + h.frame_num;
    // Output order is decoding order here. Doubling leaves room for the odd counts: at absFrameNum
    // 3 a reference picture gets 6 and a non-reference one 5.
    PicOrderCnt = int32_t(in.nal_ref_idc == 0 ? 2 * absFrameNum - 1 : 2 * absFrameNum);
  }
  s.prevFrameNum = h.frame_num;
  s.prevFrameNumOffset = FrameNumOffset;
  if (in.mmco5) {
    // The next frame_num is then compared with 0, so it cannot look like a wrap.
    s.prevFrameNum = 0;
    s.prevFrameNumOffset = 0;
    return 0;
  }
  return PicOrderCnt;
}

}  // namespace

int32_t DecodePicOrderCnt(PocState& state, const PocInput& in, const SeqParameterSet& sps, Diagnostics& diag) {
  switch (sps.pic_order_cnt_type) {
    case 0:
      return Poc0(state, in, sps);
    case 1:
      return Poc1(state, in, sps, diag);
    // Type 2 in practice, as the SPS walk gives 2 as the upper bound.
    default:
      return Poc2(state, in, sps, diag);
  }
}

}  // namespace cadmere::detail
