// One sequence parameter set RBSP (the input, behind the header byte 0x67),
// read as the conversion reads it. An intact read must write back to exactly
// the bits it took; the set with the pulldown timing put in, as pass 2
// writes it, must read back intact with that timing and write back the same.
#include <cstdint>
#include <vector>

#include "annexb/emulation.h"
#include "engine/timing_policy.h"
#include "fuzz_units.h"
#include "paramsets/sps_syntax.h"

using namespace cadmere::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<uint8_t[]> rbsp = HeapCopy(data, size);
  const int len = FindRbspStopBit(rbsp.get(), int(size));
  BitReader br(rbsp.get(), size_t(len > 0 ? len : 0));
  SyntaxReader r(br);
  SeqParameterSet sps;
  seq_parameter_set_data(r, sps);
  if (!SpsSyntaxKnown(sps.profile_idc) || r.failure().field == &sps.seq_parameter_set_id) return 0;

  ParamSetTables& sets = FreshTables();
  sets.StoreSps(sps);
  Check(sets.Sps(sps.seq_parameter_set_id) != nullptr, "a stored set is not found under its id");
  if (!r.ok()) return 0;
  CheckWriteBack("seq_parameter_set_data", rbsp.get(), br.position(),
                 [sps](SyntaxWriter& w) mutable { seq_parameter_set_data(w, sps); });

  // Timing written in, as the conversion does, also where the set has none.
  SeqParameterSet out = sps;
  ApplyPulldownTiming(out, FindCadence("32")->rates.front());
  std::vector<uint8_t> written;
  BitWriter bw(written);
  SyntaxWriter w(bw);
  seq_parameter_set_data(w, out);
  const int64_t end = bw.position();
  bw.trailing_bits();
  BitReader back_bits(written.data(), size_t(FindRbspStopBit(written.data(), int(written.size()))));
  SyntaxReader back_reader(back_bits);
  SeqParameterSet back;
  seq_parameter_set_data(back_reader, back);
  Check(back_reader.ok() && back_bits.position() == end, "the rewritten set does not read back intact");
  Check(back.vui.num_units_in_tick == 1001 && back.vui.time_scale == 60000 && back.vui.fixed_frame_rate_flag == 1 &&
            back.vui.pic_struct_present_flag == 1,
        "the rewritten set does not read back with the pulldown timing");
  Check(SpsEqual(back, out), "the rewritten set reads back as another set");
  CheckWriteBack("rewritten seq_parameter_set_data", written.data(), end,
                 [back](SyntaxWriter& wb) mutable { seq_parameter_set_data(wb, back); });
  return 0;
}
