// One picture parameter set RBSP (the input, behind the header byte 0x68),
// read under both scaling-list layouts (chroma formats 4:2:0 and 4:4:4, as
// the SPS it names would give), each intact read written back to the bits
// it took, stored (the second replacing the first) and activated as a slice
// naming it would activate it.
#include <cstdint>
#include <utility>

#include "annexb/emulation.h"
#include "fuzz_units.h"
#include "paramsets/pps_syntax.h"

using namespace cadmere::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<uint8_t[]> rbsp = HeapCopy(data, size);
  const int len = FindRbspStopBit(rbsp.get(), int(size));
  FuzzDiagnostics diag;
  ParamSetTables& sets = FreshTables();
  for (const uint32_t chroma_format_idc : {1u, 3u}) {
    BitReader br(rbsp.get(), size_t(len > 0 ? len : 0));
    SyntaxReader r(br);
    PicParameterSet pps;
    pic_parameter_set_rbsp(r, pps, chroma_format_idc);
    const void* f = r.failure().field;
    if (f == &pps.pic_parameter_set_id || f == &pps.seq_parameter_set_id) return 0;
    if (r.ok())
      CheckWriteBack("pic_parameter_set_rbsp", rbsp.get(), br.position(), [&pps, chroma_format_idc](SyntaxWriter& w) {
        PicParameterSet copy = pps;
        pic_parameter_set_rbsp(w, copy, chroma_format_idc);
      });
    const uint32_t id = pps.pic_parameter_set_id, sps_id = pps.seq_parameter_set_id;
    sets.StorePps(std::move(pps));
    Check(sets.Activate(id, diag), "a stored set's id does not activate");
    Check(sets.ActivePps() == sets.Pps(id) && sets.ActivePps()->seq_parameter_set_id == sps_id,
          "activation took another set");
    Check(sets.ActiveSps() != nullptr, "activation leaves no SPS in force");
  }
  return 0;
}
