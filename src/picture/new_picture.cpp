/*
 * Finds where pictures begin in a run of slices and gives each logged one its order count.
 * TrackSlice() packs the slice into a key, compares it with the key of the slice before and keeps
 * it for the next call. It therefore needs every slice of a pass in stream order, one tracker for
 * the pass, and the SPS the slice refers to, whose order count type selects the fields compared.
 */
#include "picture/new_picture.h"

namespace cadmere::detail {

namespace {

// The values become signed so that the -1 in a new tracker matches no real frame_num; the first
// slice thus always begins a picture.
SliceKey KeyOf(const SliceHeader& h, bool IdrPicFlag, uint32_t nal_ref_idc) {
  return SliceKey{int32_t(h.frame_num),
                  int32_t(h.pic_parameter_set_id),
                  int32_t(h.field_pic_flag),
                  int32_t(h.bottom_field_flag),
                  int32_t(nal_ref_idc),
                  IdrPicFlag ? 1 : 0,
                  int32_t(h.idr_pic_id),
                  int32_t(h.pic_order_cnt_lsb),
                  h.delta_pic_order_cnt_bottom,
                  h.delta_pic_order_cnt[0],
                  h.delta_pic_order_cnt[1]};
}

bool BeginsNewPicture(const SliceKey& c, const SliceKey& prev, uint32_t poc_type) {
  if (c.frame_num != prev.frame_num) return true;
  if (c.pic_parameter_set_id != prev.pic_parameter_set_id) return true;
  if (c.field_pic_flag != prev.field_pic_flag) return true;
  // Only a change between zero and nonzero counts: 3 after 2 may be the same picture, 0 after 2
  // may not.
  if (c.nal_ref_idc != prev.nal_ref_idc && (c.nal_ref_idc == 0 || prev.nal_ref_idc == 0)) return true;
  if (c.field_pic_flag != 0 && prev.field_pic_flag != 0 && c.bottom_field_flag != prev.bottom_field_flag)
    return true;
  if (c.IdrPicFlag != prev.IdrPicFlag) return true;
  if (poc_type == 0 && (c.pic_order_cnt_lsb != prev.pic_order_cnt_lsb ||
                        c.delta_pic_order_cnt_bottom != prev.delta_pic_order_cnt_bottom))
    return true;
  if (poc_type == 1 && (c.delta_pic_order_cnt0 != prev.delta_pic_order_cnt0 ||
                        c.delta_pic_order_cnt1 != prev.delta_pic_order_cnt1))
    return true;
  // Two IDR pictures in a row can both have frame_num 0; idr_pic_id tells them apart.
  if (prev.IdrPicFlag == 1 && c.IdrPicFlag == 1 && c.idr_pic_id != prev.idr_pic_id) return true;
  return false;
}

}  // namespace

SliceVerdict TrackSlice(PictureTracker& tracker, const SliceHeader& slice, bool IdrPicFlag, uint32_t nal_ref_idc,
                        const SeqParameterSet& sps, Diagnostics& diag, bool mmco5) {
  const SliceKey current = KeyOf(slice, IdrPicFlag, nal_ref_idc);
  const SliceKey previous = tracker.previous;
  const bool new_picture = BeginsNewPicture(current, previous, sps.pic_order_cnt_type);
  // Updated before the early return, so slices that log nothing are still compared with the next
  // one. The copy in previous serves the IDR field test below.
  tracker.previous = current;
  SliceVerdict v;
  v.new_picture = new_picture;
  // A field pair is logged at its top field, whichever comes first.
  if (!new_picture || (slice.field_pic_flag && slice.bottom_field_flag)) return v;
  // The second field of an IDR frame whose bottom field came first is a
  // non-IDR slice; the logged top field stands for the whole IDR frame.
  const bool after_idr_bottom_field = current.field_pic_flag == 1 && previous.field_pic_flag == 1 &&
                                      previous.bottom_field_flag == 1 && previous.IdrPicFlag == 1 &&
                                      previous.frame_num == current.frame_num;
  v.logged_picture = true;
  v.idr_picture = IdrPicFlag || after_idr_bottom_field;
  v.field = slice.field_pic_flag != 0;
  // Runs once for each logged picture, as each call advances tracker.poc.
  v.PicOrderCnt = DecodePicOrderCnt(tracker.poc, PocInput{slice, IdrPicFlag, nal_ref_idc, mmco5}, sps, diag);
  return v;
}

}  // namespace cadmere::detail
