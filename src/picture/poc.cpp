#include "engine/frontend.h"
#include "paramsets/sps.h"
#include "picture/slice.h"

namespace {

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// FrameNumOffset of a non-IDR picture under types 1 and 2.
uint32_t NextFrameNumOffset(const PictureState* p) {
  return p->frame_num < p->prevFrameNum ? p->prevFrameNumOffset + p->MaxFrameNum : p->prevFrameNumOffset;
}

void DecodePOC0(PictureState* p, const SeqParset& sps) {
  const uint32_t MaxPicOrderCntLsb = uint32_t(1) << PicOrderCntLsbBits(sps);
  if (p->IdrPicFlag) {
    p->prevPicOrderCntMsb = 0;
    p->prevPicOrderCntLsb = 0;
  }
  const uint32_t half = MaxPicOrderCntLsb >> 1;
  const uint32_t lsb = p->pic_order_cnt_lsb, prev = p->prevPicOrderCntLsb;
  if (lsb < prev && prev - lsb >= half)
    p->PicOrderCntMsb = int32_t(uint32_t(p->prevPicOrderCntMsb) + MaxPicOrderCntLsb);
  else if (lsb > prev && lsb - prev > half)
    p->PicOrderCntMsb = int32_t(uint32_t(p->prevPicOrderCntMsb) - MaxPicOrderCntLsb);
  else
    p->PicOrderCntMsb = p->prevPicOrderCntMsb;
  p->TopFieldOrderCnt = int32_t(uint32_t(p->PicOrderCntMsb) + lsb);
  if (!p->field_pic_flag) {
    p->BottomFieldOrderCnt = int32_t(uint32_t(p->TopFieldOrderCnt) + uint32_t(p->delta_pic_order_cnt_bottom));
    p->PicOrderCnt = Smaller(p->TopFieldOrderCnt, p->BottomFieldOrderCnt);
  } else {
    p->PicOrderCnt = p->TopFieldOrderCnt;
  }
  p->prevFrameNum = p->frame_num;
  if (p->nal_ref_idc) {
    p->prevPicOrderCntLsb = p->pic_order_cnt_lsb;
    p->prevPicOrderCntMsb = p->PicOrderCntMsb;
  }
}

void DecodePOC1(PictureState* p, const SeqParset& sps) {
  const uint32_t n = sps.num_ref_frames_in_pic_order_cnt_cycle;
  // The cycle never reads past the stored offsets.
  const uint32_t cycle = n < uint32_t(kMaxPocCycle) ? n : uint32_t(kMaxPocCycle);
  if (p->IdrPicFlag) {
    p->FrameNumOffset = 0;
    p->delta_pic_order_cnt[0] = 0;
    if (p->frame_num != 0) ReportWarning("frame_num not equal to zero in IDR picture");
  } else {
    p->FrameNumOffset = NextFrameNumOffset(p);
  }
  p->absFrameNum = n != 0 ? p->FrameNumOffset + p->frame_num : 0;
  if (p->nal_ref_idc == 0 && p->absFrameNum != 0) p->absFrameNum -= 1;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < cycle; ++i) sum += uint32_t(sps.offset_for_ref_frame[i]);
  p->expectedDeltaPerPicOrderCntCycle = int32_t(sum);
  if (p->absFrameNum != 0) {
    p->picOrderCntCycleCnt = (p->absFrameNum - 1) / n;
    p->frameNumInPicOrderCntCycle = int32_t((p->absFrameNum - 1) % n);
    uint32_t expected = p->picOrderCntCycleCnt * uint32_t(p->expectedDeltaPerPicOrderCntCycle);
    for (uint32_t i = 0; i <= uint32_t(p->frameNumInPicOrderCntCycle) && i < cycle; ++i)
      expected += uint32_t(sps.offset_for_ref_frame[i]);
    p->expectedPicOrderCnt = int32_t(expected);
  } else {
    p->expectedPicOrderCnt = 0;
  }
  if (p->nal_ref_idc == 0)
    p->expectedPicOrderCnt = int32_t(uint32_t(p->expectedPicOrderCnt) + uint32_t(sps.offset_for_non_ref_pic));
  p->TopFieldOrderCnt = int32_t(uint32_t(p->expectedPicOrderCnt) + uint32_t(p->delta_pic_order_cnt[0]));
  if (!p->field_pic_flag) {
    p->BottomFieldOrderCnt = int32_t(uint32_t(p->TopFieldOrderCnt) + uint32_t(sps.offset_for_top_to_bottom_field) +
                                     uint32_t(p->delta_pic_order_cnt[1]));
    p->PicOrderCnt = Smaller(p->TopFieldOrderCnt, p->BottomFieldOrderCnt);
  } else {
    p->PicOrderCnt = p->TopFieldOrderCnt;
  }
  p->prevFrameNum = p->frame_num;
  p->prevFrameNumOffset = p->FrameNumOffset;
}

void DecodePOC2(PictureState* p) {
  if (p->IdrPicFlag) {
    p->FrameNumOffset = 0;
    p->TopFieldOrderCnt = p->BottomFieldOrderCnt = p->PicOrderCnt = 0;
    if (p->frame_num != 0) ReportWarning("frame_num not equal to zero in IDR picture");
  } else {
    p->FrameNumOffset = NextFrameNumOffset(p);
    p->absFrameNum = p->FrameNumOffset + p->frame_num;
    const int32_t poc = int32_t(p->nal_ref_idc == 0 ? 2 * p->absFrameNum - 1 : 2 * p->absFrameNum);
    p->TopFieldOrderCnt = p->PicOrderCnt = poc;
    if (!p->field_pic_flag) p->BottomFieldOrderCnt = poc;
  }
  p->prevFrameNum = p->frame_num;
  p->prevFrameNumOffset = p->FrameNumOffset;
}

}  // namespace

int DecodePOC(PictureState* p) {
  const SeqParset& sps = *ActiveSPS;
  switch (sps.pic_order_cnt_type) {
    case 0:
      DecodePOC0(p, sps);
      break;
    case 1:
      DecodePOC1(p, sps);
      break;
    case 2:
      DecodePOC2(p);
      break;
    default:
      ReportWarning("Unknown POC order count type!\n");
      break;
  }
  return 0;
}
