/*
 * Reads the start of a slice header from SliceReader into the globals Slice and Picture. It works
 * in two steps: the first yields the PPS id, the caller then activates the sets, and the second
 * needs them for field widths and presence.
 */
#include "paramsets/activation.h"
#include "picture/slice.h"

PictureState Picture;
SliceRecord Slice;
BitReader SliceReader;
PreviousSliceValues PreviousSlice;

void ResetPictureState() {
  Slice.reader = &SliceReader;
  Picture.slice = &Slice;
  // No slice can carry a frame_num of -1, so the first slice of a pass matches no predecessor.
  PreviousSlice = PreviousSliceValues{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  Picture.prevPicOrderCntMsb = 0;
  Picture.prevPicOrderCntLsb = 0;
}

int ParseSliceHeaderStart() {
  BitReader& br = SliceReader;
  // Both values are dropped, but their codes vary in length and must be read to reach the PPS id.
  ReadUE("SH: first_mb_in_slice", br);
  ReadUE("SH: slice_type", br);
  Slice.pic_parameter_set_id = ReadUE("SH: pic_parameter_set_id", br);
  return 0;
}

int ParseSliceHeaderRest() {
  BitReader& br = SliceReader;
  // Both active pointers must be set here; they are dereferenced unchecked.
  const SeqParset& S = *ActiveSPS;
  const PicParset& P = *ActivePPS;
  PictureState& p = Picture;
  // The three colour planes of a picture are coded as slices of one picture.
  if (S.separate_colour_plane_flag) p.colour_plane_id = ReadBits(2, "SH: colour_plane_id", br);
  p.frame_num = ReadBits(FrameNumBits(S), "SH: frame_num", br);
  if (S.frame_mbs_only_flag) {
    p.field_pic_flag = 0;
  } else {
    p.field_pic_flag = ReadFlag("SH: field_pic_flag", br);
    p.bottom_field_flag = p.field_pic_flag ? ReadFlag("SH: bottom_field_flag", br) : 0;
  }
  // IdrPicFlag is not read here and must be set beforehand for this slice.
  if (p.IdrPicFlag) p.idr_pic_id = ReadUE("SH: idr_pic_id", br);
  if (S.pic_order_cnt_type == 0) {
    p.pic_order_cnt_lsb = ReadBits(PicOrderCntLsbBits(S), "SH: pic_order_cnt_lsb", br);
    // Picture outlives the slice, so an uncoded delta is set to 0 lest the previous slice's value
    // remain.
    p.delta_pic_order_cnt_bottom = (P.pic_order_present_flag && !p.field_pic_flag)
                                       ? ReadSE("SH: delta_pic_order_cnt_bottom", br)
                                       : 0;
  } else if (S.pic_order_cnt_type == 1) {
    if (!S.delta_pic_order_always_zero_flag) {
      p.delta_pic_order_cnt[0] = ReadSE("SH: delta_pic_order_cnt[0]", br);
      p.delta_pic_order_cnt[1] = (P.pic_order_present_flag && !p.field_pic_flag)
                                     ? ReadSE("SH: delta_pic_order_cnt[1]", br)
                                     : 0;
    } else {
      p.delta_pic_order_cnt[0] = 0;
      p.delta_pic_order_cnt[1] = 0;
    }
  }
  return 0;
}
