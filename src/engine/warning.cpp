/*
 * Formats a warning, asks the user about it and remembers the answer in the global Warnings. The
 * text is hashed before the question is appended, so a later call compares the message alone with
 * the silenced hashes. The enabled flag is tested first, so after a Cancel nothing is even
 * formatted.
 */
#include "engine/warning.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/frontend.h"

const char kWarningQuestion[] =
    "\nHit Yes to continue notifying this specific error type; hit No to disable it.\n"
    "Hit Cancel to suppress all further errors.";

WarningReporter Warnings;

uint32_t HashText(const char* text) {
  uint32_t hash = 5381;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    hash = hash * 33 + *p;
  return hash;
}

void ResetWarningReporter() { Warnings = WarningReporter(); }

void ReportWarning(const char* format, ...) {
  if (!Warnings.ReportingEnabled) return;
  // The message is cut where it would leave no room for the question.
  constexpr size_t kMessageRoom = kWarningTextSize - (sizeof(kWarningQuestion) - 1);
  va_list args;
  va_start(args, format);
  // vsnprintf counts the terminator in kMessageRoom, so message, question and terminator together
  // fill at most 1024 bytes.
  std::vsnprintf(Warnings.WarningText, kMessageRoom, format, args);
  va_end(args);
  const uint32_t h = HashText(Warnings.WarningText);
  for (int i = 0; i < Warnings.SuppressedCount; ++i)
    if (Warnings.SuppressedHashes[i] == h) return;
  std::strcat(Warnings.WarningText, kWarningQuestion);
  switch (AskWarning(Warnings.WarningText)) {
    case kAnswerNo:
      // Once 255 hashes are held a No is not recorded, and the same text is asked about again.
      if (Warnings.SuppressedCount < kMaxSuppressed) Warnings.SuppressedHashes[Warnings.SuppressedCount++] = h;
      break;
    case kAnswerCancel:
      Warnings.ReportingEnabled = 0;
      break;
    case kAnswerYes:
      break;
  }
}

void ReportAllocFailure(const char* what) { ReportWarning("Could not allocate memory: %s", what); }
