// The conversion run: two passes over the input, the per-unit dispatch and
// the copy-out.
#pragma once
#include <cstdint>
#include <string>

#include "annexb/reader.h"

struct ConversionFiles {
  std::string InputFileName;   // filled by the front end before a run
  std::string OutputFileName;  // derived before pass 2
  uint64_t InputFileSize = 0;
  uint32_t BytesConsumed = 0;
};
extern ConversionFiles Files;

// The worker's body: one whole run over Files.InputFileName.
void ConversionThread();
void ResetStreamState();
int ReadNextPicture();
int ProcessNALU(NALU& nalu);

// Everything a fresh process starts with: tables, active sets, plan, run
// flags, warning suppression (for tests and fuzzing).
void ResetProcessState();

// The input path with the file name's last extension replaced by
// ".pulldown.264" (appended when the file name has no '.').
std::string MakeOutputFileName(const std::string& input, bool windows_separators);
