// Warning reporter: Yes keeps showing a text, No silences that exact text,
// Cancel silences every further warning. State lasts for the whole process.
#pragma once
#include <cstdint>

constexpr int kMaxSuppressed = 255;
constexpr int kWarningTextSize = 1024;
extern const char kWarningQuestion[];

struct WarningReporter {
  int ReportingEnabled = 1;
  uint32_t SuppressedHashes[kMaxSuppressed] = {};
  int SuppressedCount = 0;
  char WarningText[kWarningTextSize] = {};
};
extern WarningReporter Warnings;

uint32_t HashText(const char* text);
// Back to the state of a fresh process (tests and fuzzing only).
void ResetWarningReporter();
