// The SEI message walker with picture timing, buffering period and recovery
// point: the input is a list of units as for the slice target; parameter
// sets, SEI units and slices are dispatched in pass 1, the HRD delays are
// planned, and in pass 2 each picture-timing message is rewritten as the
// conversion rewrites it and must read back with the values written.
#include "fuzz_units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunUnitPasses(SplitUnits(data, size), true);
  return 0;
}
