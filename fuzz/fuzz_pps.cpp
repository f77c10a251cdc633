// One picture parameter set RBSP (the input, behind the header byte 0x68),
// parsed and stored twice so that replacing a stored set is covered too.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/frontend.h"
#include "fuzz_frontend.h"
#include "paramsets/activation.h"
#include "paramsets/pps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreshProcess();
  std::vector<uint8_t> unit(size + 1);
  unit[0] = 0x68;
  for (size_t i = 0; i < size; ++i) unit[i + 1] = data[i];
  try {
    for (int round = 0; round < 2; ++round) {
      HeapUnit h(unit.data(), unit.size(), 1);
      ProcessPPS(h.nalu);
      // A stored set is activated as a slice naming it would.
      for (uint32_t id = 0; id < uint32_t(kPpsTableSize); ++id)
        if (PpsTable[id].valid) {
          if (PpsTable[id].seq_parameter_set_id >= uint32_t(kSpsTableSize)) std::abort();
          ActivateParameterSets(id);
        }
    }
  } catch (const RunStopped&) {
  }
  return 0;
}
