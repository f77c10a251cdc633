// A Diagnostics that keeps every warning text, for the engine's pure
// functions that report through one.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "bitstream/diagnostics.h"

using namespace cadmere::detail;

class RecordingDiagnostics final : public Diagnostics {
 public:
  void Warning(const char* format, ...) override
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
  {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    warnings.emplace_back(text);
  }
  std::vector<std::string> warnings;
};
