/*
 * Turns the PPS id of a slice into a PPS and SPS pair and makes both active. An id outside the
 * table ends the work, while an uninitialized set or an out-of-range order count type is reported
 * and activation still goes on. The active pointers refer to the table entries themselves, not to
 * copies.
 */
#include "paramsets/activation.h"

#include "engine/frontend.h"
#include "picture/slice.h"

void ActivateSPS(SeqParset* sps) {
  if (sps == ActiveSPS) return;
  ActiveSPS = sps;
  // A FrameNumBits result of 4 gives 16, so frame numbers run from 0 to 15.
  Picture.MaxFrameNum = uint32_t(1) << FrameNumBits(*sps);
}

void ActivatePPS(PicParset* pps) {
  if (pps != ActivePPS) ActivePPS = pps;
}

bool ActivateParameterSets(uint32_t id) {
  if (id >= kPpsTableSize) {
    ReportWarning("Slice names Picture Parameter Set ID %u, outside 0 to 255; slice not analysed\n", id);
    return false;
  }
  PicParset& pps = PpsTable[id];
  if (pps.valid != 1)
    ReportWarning("Trying to use an invalid (uninitialized) Picture Parameter Set with ID %d, expect the unexpected...\n",
                  int(id));
  const uint32_t sid = pps.seq_parameter_set_id;
  SeqParset& sps = SpsTable[sid];  // stored PPS entries name ids below 32
  if (sps.valid != 1)
    ReportWarning("PicParset %d references an invalid (uninitialized) Sequence Parameter Set with ID %d, expect the unexpected...\n",
                  int(id), int(sid));
  const int32_t t = int32_t(sps.pic_order_cnt_type);
  if (t < 0 || t > 2) {
    ReportWarning("invalid sps->pic_order_cnt_type = %d\n", t);
    ReportWarning("pic_order_cnt_type != 1");
  }
  if (t == 1 && sps.num_ref_frames_in_pic_order_cnt_cycle >= 256)
    ReportWarning("num_ref_frames_in_pic_order_cnt_cycle too large");
  ActivateSPS(&sps);
  ActivatePPS(&pps);
  return true;
}
