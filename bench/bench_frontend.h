// What the benchmarked layers report to: nothing is shown.
#pragma once
#include "bitstream/diagnostics.h"

using namespace cadmere::detail;

class BenchDiagnostics final : public Diagnostics {
 public:
  void Warning(const char* format, ...) override;
};
