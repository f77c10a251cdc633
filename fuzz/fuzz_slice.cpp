// Slice headers with parameter-set activation, the picture order count and
// the new-picture test: the input is a list of units (16-bit length, then
// the unit with its header byte, no emulation prevention) of which
// parameter sets and slices are dispatched, in pass 1 and again in pass 2.
#include "fuzz_frontend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreshProcess();
  RunUnitPasses(SplitUnits(data, size), kSliceUnits | kParamUnits, false);
  return 0;
}
