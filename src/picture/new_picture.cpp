#include "annexb/emulation.h"
#include "engine/run_state.h"
#include "paramsets/activation.h"
#include "picture/slice.h"

namespace {

PreviousSliceValues CurrentValues() {
  const PictureState& p = Picture;
  return PreviousSliceValues{int32_t(p.frame_num),
                             int32_t(Slice.pic_parameter_set_id),
                             int32_t(p.field_pic_flag),
                             int32_t(p.bottom_field_flag),
                             int32_t(p.nal_ref_idc),
                             int32_t(p.IdrPicFlag),
                             int32_t(p.idr_pic_id),
                             int32_t(p.pic_order_cnt_lsb),
                             p.delta_pic_order_cnt_bottom,
                             p.delta_pic_order_cnt[0],
                             p.delta_pic_order_cnt[1]};
}

// The first-slice-of-a-picture test against the previous slice.
bool BeginsNewPicture(const PreviousSliceValues& c, const PreviousSliceValues& prev, uint32_t poc_type) {
  if (c.frame_num != prev.frame_num) return true;
  if (c.pic_parameter_set_id != prev.pic_parameter_set_id) return true;
  if (c.field_pic_flag != prev.field_pic_flag) return true;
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
  if (prev.IdrPicFlag == 1 && c.IdrPicFlag == 1 && c.idr_pic_id != prev.idr_pic_id) return true;
  return false;
}

}  // namespace

int HandleSlice(NALU& nalu) {
  Picture.IdrPicFlag = nalu.nal_unit_type == 5 ? 1 : 0;
  Picture.nal_ref_idc = uint32_t(nalu.nal_ref_idc);
  SliceReader.data = nalu.buf + 1;
  SliceReader.bit_pos = 0;
  SliceReader.byte_len = FindRbspStopBit(SliceReader.data, nalu.len - 1);
  ParseSliceHeaderStart();
  if (!ActivateParameterSets(Slice.pic_parameter_set_id)) return kGoOn;
  ParseSliceHeaderRest();
  const PreviousSliceValues current = CurrentValues();
  const PreviousSliceValues previous = PreviousSlice;
  const bool new_picture = BeginsNewPicture(current, previous, ActiveSPS->pic_order_cnt_type);
  PreviousSlice = current;
  if (new_picture && (Picture.field_pic_flag == 0 || Picture.bottom_field_flag == 0)) {
    // The second field of an IDR frame whose bottom field came first is a
    // non-IDR slice; the logged top field stands for the whole IDR frame.
    const bool after_idr_bottom_field = current.field_pic_flag == 1 && previous.field_pic_flag == 1 &&
                                        previous.bottom_field_flag == 1 && previous.IdrPicFlag == 1 &&
                                        previous.frame_num == current.frame_num;
    Picture.IdrPicture = (Picture.IdrPicFlag || after_idr_bottom_field) ? 1 : 0;
    DecodePOC(&Picture);
    return kLoggedPicture;
  }
  return kGoOn;
}
