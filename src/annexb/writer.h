// Writes NAL units to the output file behind four-byte start codes.
#pragma once
#include <cstdint>
#include <cstdio>
#include "annexb/reader.h"

struct NaluWriter {
  std::FILE* file = nullptr;
};
extern NaluWriter Writer;

// Escapes the unit and writes 00 00 00 01 and the escaped bytes.
void WriteNALU(NALU& nalu);
// Escapes data[0..len) (which must have room for it) and writes it the same way.
void WriteEscapedUnit(const uint8_t* data, int len);
// Writes raw bytes; a failed write stops the run ("Cannot write output file").
void WriteOutputBytes(const uint8_t* data, size_t len);
