// Slice headers, picture order count and the first-slice-of-a-picture test.
#pragma once
#include <cstdint>

#include "annexb/reader.h"
#include "bitstream/bit_reader.h"

struct SliceRecord {
  uint32_t pic_parameter_set_id = 0;
  BitReader* reader = nullptr;
};

struct PictureState {
  SliceRecord* slice = nullptr;
  int32_t TopFieldOrderCnt = 0;
  int32_t BottomFieldOrderCnt = 0;
  int32_t PicOrderCnt = 0;
  uint32_t colour_plane_id = 0;
  uint32_t frame_num = 0;
  uint32_t field_pic_flag = 0;
  uint32_t bottom_field_flag = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {0, 0};
  int32_t prevPicOrderCntMsb = 0;
  uint32_t prevPicOrderCntLsb = 0;
  int32_t PicOrderCntMsb = 0;
  uint32_t absFrameNum = 0;
  int32_t expectedPicOrderCnt = 0;
  uint32_t picOrderCntCycleCnt = 0;
  int32_t frameNumInPicOrderCntCycle = 0;
  uint32_t prevFrameNum = 0;
  uint32_t FrameNumOffset = 0;
  int32_t expectedDeltaPerPicOrderCntCycle = 0;
  uint32_t prevFrameNumOffset = 0;
  uint32_t IdrPicFlag = 0;
  uint32_t nal_ref_idc = 0;
  uint32_t idr_pic_id = 0;
  uint32_t MaxFrameNum = 0;
  // Set with each logged picture: it is an IDR picture, or the top field
  // after its frame's IDR bottom field.
  uint32_t IdrPicture = 0;
};

// The values of the last slice that reached the new-picture comparison.
struct PreviousSliceValues {
  int32_t frame_num, pic_parameter_set_id, field_pic_flag, bottom_field_flag, nal_ref_idc,
      IdrPicFlag, idr_pic_id, pic_order_cnt_lsb, delta_pic_order_cnt_bottom, delta_pic_order_cnt0,
      delta_pic_order_cnt1;
};

extern PictureState Picture;
extern SliceRecord Slice;
extern BitReader SliceReader;
extern PreviousSliceValues PreviousSlice;

// Per pass: links, PreviousSlice to -1, prevPicOrderCntMsb/Lsb to 0.
void ResetPictureState();
int ParseSliceHeaderStart();
int ParseSliceHeaderRest();
int DecodePOC(PictureState* p);
// A slice unit (types 1, 5) once an SPS and a PPS have been seen in the
// pass: 1 when it begins a new frame or top-field picture (its PicOrderCnt
// then derived), else 2.
int HandleSlice(NALU& nalu);
