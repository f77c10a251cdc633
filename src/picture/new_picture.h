// The first-slice-of-a-picture test (H.264 7.4.1.2.4) over the slices of a
// stream in order, and the picture order count of each new picture.
#pragma once
#include <cstdint>

#include "bitstream/diagnostics.h"
#include "paramsets/sps.h"
#include "picture/poc.h"
#include "picture/slice_header.h"

namespace cadmere::detail {

// The values of a slice that the test compares with the next one.
struct SliceKey {
  int32_t frame_num, pic_parameter_set_id, field_pic_flag, bottom_field_flag, nal_ref_idc, IdrPicFlag, idr_pic_id,
      pic_order_cnt_lsb, delta_pic_order_cnt_bottom, delta_pic_order_cnt0, delta_pic_order_cnt1;
};

// What one pass has seen of the slices so far.
struct PictureTracker {
  SliceKey previous{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  PocState poc;
};

struct SliceVerdict {
  // The slice begins a picture, a frame or either field: the units of its
  // access unit end here.
  bool new_picture = false;
  // The slice begins a frame or a top field: the picture is logged here.
  bool logged_picture = false;
  // Of a logged picture: an IDR picture, or the top field after its
  // frame's IDR bottom field.
  bool idr_picture = false;
  bool field = false;  // a field picture
  int32_t PicOrderCnt = 0;
};

// mmco5: the slice's dec_ref_pic_marking() has memory_management_control_operation 5.
SliceVerdict TrackSlice(PictureTracker& tracker, const SliceHeader& slice, bool IdrPicFlag, uint32_t nal_ref_idc,
                        const SeqParameterSet& sps, Diagnostics& diag, bool mmco5 = false);

}  // namespace cadmere::detail
