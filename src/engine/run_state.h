// Run-wide flags and result codes shared by the engine and the parsers.
#pragma once
#include <atomic>
#include <cstdint>

// Result codes of ProcessNALU and ReadNextPicture.
enum { kEndOfStream = 0, kLoggedPicture = 1, kGoOn = 2 };

struct RunFlags {
  int WritingPass = 0;          // 0 while analysing, 1 while writing
  int HrdPresent = 0;           // some SPS carries NAL or VCL HRD parameters
  int StreamHasPicTiming = 0;   // the stream carries picture-timing SEI
  int StreamPicStructFlag = 0;  // the stream's own pic_struct_present_flag
  int SpsSeen = 0;              // an SPS unit was dispatched in this pass
  int PpsSeen = 0;              // a PPS unit was dispatched in this pass
};
extern RunFlags Run;

// Set by the front end (Abort, Ctrl-C), read by the worker before each picture.
extern std::atomic<int> AbortRequested;

// Pass 2: the pic_struct planned for the next picture, advancing the cursor.
int TakePlanEntry();
