// The SEI message walker with picture timing and its rewrite: the input is
// a list of units as for the slice target; parameter sets, SEI units and
// slices are dispatched in pass 1 and pass 2, and each replacement SEI unit
// built in pass 2 is escaped and written (to /dev/null).
#include "fuzz_frontend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreshProcess();
  RunUnitPasses(SplitUnits(data, size), kSeiUnits | kSliceUnits | kParamUnits, true);
  return 0;
}
