// Cuts an Annex B byte stream into NAL units, one per call.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

struct NALU {
  int start_code_len = 0;  // start-code bytes at the head of buf (always 3)
  int len = 0;             // bytes at buf
  int nal_unit_type = 0;
  int nal_ref_idc = 0;
  int forbidden_zero_bit = 0;
  uint8_t* buf = nullptr;
};

constexpr uint32_t kInputBlockSize = 8000000;
constexpr uint32_t kStartCodeSearchLimit = 7999999;

struct AnnexbReader {
  std::FILE* file = nullptr;
  std::vector<uint8_t> InputBuffer = std::vector<uint8_t>(kInputBlockSize);
  uint32_t InputCount = 0;
  uint32_t InputPos = 0;
  // 00 00 01, the NAL unit, and room behind it for emulation prevention.
  // Grows for larger units and keeps its size from then on.
  std::vector<uint8_t> NalBuffer = std::vector<uint8_t>(kInputBlockSize);
  int SeekFirstStartCode = 1;
  int StreamEnded = 0;
};
extern AnnexbReader Reader;

// Reads the first block of Reader.file; the next GetAnnexbNALU seeks the
// first start code.
void FillInputBuffer();
// 0 and the next byte, or -1 when the input has ended.
int ReadInputByte(uint8_t& byte);
// 1: a unit was read; 0: no further unit; -1: no start code within the search
// window (the warning has been raised).
int GetAnnexbNALU(NALU& nalu);
