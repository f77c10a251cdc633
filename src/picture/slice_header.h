// The part of slice_header() that tells pictures apart and orders them:
// up to delta_pic_order_cnt[1]; nothing after it is read.
#pragma once
#include <cstdint>

#include "bitstream/syntax.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"

struct SliceHeader {
  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = 0;
  uint32_t pic_parameter_set_id = 0;
  uint32_t colour_plane_id = 0;
  uint32_t frame_num = 0;
  uint32_t field_pic_flag = 0;
  uint32_t bottom_field_flag = 0;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {0, 0};
};

// Up to pic_parameter_set_id: what is read before the sets are known.
template <class RW>
void slice_header_start(RW& rw, SliceHeader& h) {
  rw.ue("first_mb_in_slice", h.first_mb_in_slice);
  rw.ue("slice_type", h.slice_type, 0, 9);
  rw.ue("pic_parameter_set_id", h.pic_parameter_set_id, 0, kMaxPpsId);
}

// The rest, under the active sets; IdrPicFlag from the NAL unit type.
template <class RW>
void slice_header_picture(RW& rw, SliceHeader& h, const SeqParameterSet& sps, const PicParameterSet& pps,
                          bool IdrPicFlag) {
  if (sps.separate_colour_plane_flag) rw.u("colour_plane_id", 2, h.colour_plane_id, 0, 2);
  rw.u("frame_num", FrameNumBits(sps), h.frame_num);
  // A read leaves the elements that a slice does not code at 0; a write
  // emits the header as it is.
  if (RW::kReading) {
    h.field_pic_flag = 0;
    h.bottom_field_flag = 0;
  }
  if (!sps.frame_mbs_only_flag) {
    rw.flag("field_pic_flag", h.field_pic_flag);
    if (h.field_pic_flag) rw.flag("bottom_field_flag", h.bottom_field_flag);
  }
  if (IdrPicFlag) rw.ue("idr_pic_id", h.idr_pic_id, 0, 65535);
  if (RW::kReading) {
    h.delta_pic_order_cnt_bottom = 0;
    h.delta_pic_order_cnt[0] = h.delta_pic_order_cnt[1] = 0;
  }
  if (sps.pic_order_cnt_type == 0) {
    rw.u("pic_order_cnt_lsb", PicOrderCntLsbBits(sps), h.pic_order_cnt_lsb);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag)
      rw.se("delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom);
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    rw.se("delta_pic_order_cnt", h.delta_pic_order_cnt[0]);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag)
      rw.se("delta_pic_order_cnt", h.delta_pic_order_cnt[1]);
  }
}
