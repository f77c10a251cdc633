// Slice headers with parameter-set activation, the picture order count, the
// new-picture test and the pulldown plan: the input is a list of units
// (16-bit length, then the unit with its header byte, no emulation
// prevention) of which parameter sets and slices are dispatched, in pass 1
// and again in pass 2. Every intact read of a slice header or a parameter
// set must write back to the bits it took.
#include "fuzz_units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunUnitPasses(SplitUnits(data, size), false);
  return 0;
}
