// The pulldown plan: one picture-order value logged per picture in pass 1,
// the display-order cadence 5, 4, 6, 3 mapped onto decode order between the
// passes, and one pic_struct handed out per picture in pass 2.
#pragma once
#include <cstdint>
#include <vector>

struct PulldownPlan {
  std::vector<int32_t> PocLog;           // halved order count per picture, decode order
  std::vector<uint8_t> IdrLog;           // 1 for an IDR picture, decode order
  std::vector<int32_t> DisplayPosition;  // planned display position, decode order
  std::vector<int32_t> PicStructPlan;    // planned pic_struct per picture, decode order
  int32_t PictureCount = 0;
  int32_t PlanCursor = 0;
  int32_t CadencePattern[4] = {5, 4, 6, 3};
};
extern PulldownPlan Plan;

// pic_struct of the picture shown at display position n (any n).
int32_t DisplayCadence(int64_t n);
// Before pass 1: an empty log.
void ClearPictureLog();
// Pass 1: logs a picture with its PicOrderCnt and whether it is an IDR picture.
void LogPicture(int32_t PicOrderCnt, uint32_t idr_picture);
// Cuts the log into runs, each starting at the first picture or at an IDR
// picture (which outputs every earlier picture first); a picture's display
// position is its run's first decode index plus its rank by order count
// within the run (ties in decode order); its pic_struct is the cadence there.
void BuildPulldownPlan();
// Writes the 9-byte picture-timing SEI unit for the next planned picture.
void WriteSynthesizedPicTiming();
// The payload byte of a synthesized picture-timing message for pic_struct v.
uint8_t SynthesizedPayloadByte(int32_t v);
