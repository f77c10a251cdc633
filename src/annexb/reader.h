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

// Input is read in blocks of this size; a shorter block is the last one.
// Small enough for a block to stay in the cache between the read and the
// scan, and a multiple of the page size.
// (The fuzz build makes blocks small, so that short inputs cross them.)
#ifndef CADMERE_INPUT_BLOCK_SIZE
#define CADMERE_INPUT_BLOCK_SIZE (256 * 1024)
#endif
constexpr uint32_t kInputBlockSize = CADMERE_INPUT_BLOCK_SIZE;
// The largest NAL unit read (start code included).
constexpr size_t kMaxNalUnitSize = size_t(1) << 30;
constexpr uint32_t kInputBlockAlign = 4096;
constexpr uint32_t kStartCodeSearchLimit = 7999999;

struct AnnexbReader {
  std::FILE* file = nullptr;
  // The block read last, at a page boundary inside the vector.
  std::vector<uint8_t> InputBuffer = std::vector<uint8_t>(kInputBlockSize + kInputBlockAlign);
  uint32_t InputCount = 0;
  uint32_t InputPos = 0;
  // 00 00 01, the NAL unit, and room behind it for emulation prevention.
  // Grows for larger units and keeps its size from then on.
  std::vector<uint8_t> NalBuffer = std::vector<uint8_t>(kInputBlockSize);
  // Set by the conversion run: units go into NalBuffer with their emulation
  // prevention already dropped (see RemoveReadUnitEmulationPrevention).
  int RemovesEmulationPrevention = 0;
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
// RemoveEmulationPrevention(nalu.buf, nalu.len, 1) for the unit that
// GetAnnexbNALU has just returned, once buf and len have stepped over the
// start code and before anything has changed its bytes: the same result
// (NalBuffer included, behind the data too), from the emulation prevention
// bytes that the reader noted while it gathered the unit, so the unit is
// not scanned a second time. With RemovesEmulationPrevention set they are
// gone already and nothing moves; the unit must then come here before
// anything looks at its bytes. Any other unit goes through
// RemoveEmulationPrevention itself.
int RemoveReadUnitEmulationPrevention(NALU& nalu);
