// One sequence parameter set RBSP (the input, behind the header byte 0x67),
// parsed as in pass 1 and, over a fresh copy, as in pass 2 with the timing
// rewrite in place.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/frontend.h"
#include "engine/run_state.h"
#include "fuzz_frontend.h"
#include "paramsets/sps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreshProcess();
  std::vector<uint8_t> unit(size + 1);
  unit[0] = 0x67;
  for (size_t i = 0; i < size; ++i) unit[i + 1] = data[i];
  for (int pass = 0; pass < 2; ++pass) {
    Run.WritingPass = pass;
    HeapUnit h(unit.data(), unit.size(), 1);
    try {
      ProcessSPS(h.nalu);
    } catch (const RunStopped&) {
    }
    // The writing pass changes bits inside the unit only, never its length.
    if (h.nalu.len != int(unit.size())) std::abort();
  }
  for (const SeqParset& s : SpsTable)
    if (s.valid && s.seq_parameter_set_id >= uint32_t(kSpsTableSize)) std::abort();
  return 0;
}
