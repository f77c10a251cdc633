#include "fuzz_units.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "annexb/emulation.h"
#include "engine/cadence.h"
#include "engine/cadence_check.h"
#include "engine/hrd_timing.h"
#include "engine/pulldown_plan.h"
#include "paramsets/pps_syntax.h"
#include "paramsets/sps_syntax.h"
#include "picture/new_picture.h"
#include "picture/slice_header.h"
#include "sei/pic_timing.h"
#include "sei/pic_timing_layout.h"
#include "sei/pic_timing_writer.h"
#include "sei/sei_payloads.h"
#include "sei/sei_walk.h"

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

void FuzzDiagnostics::Warning(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Check(n > 0, "a warning without text");
}

ParamSetTables& FreshTables() {
  static const ParamSetTables empty;
  static ParamSetTables tables;
  tables = empty;
  return tables;
}

std::unique_ptr<uint8_t[]> HeapCopy(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> mem(new uint8_t[size]);
  if (size) std::memcpy(mem.get(), data, size);
  return mem;
}

std::vector<std::vector<uint8_t>> SplitUnits(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0;
  while (i + 2 <= size) {
    size_t n = (size_t(data[i]) << 8) | data[i + 1];
    i += 2;
    if (n > size - i) n = size - i;
    if (n) units.emplace_back(data + i, data + i + n);
    i += n;
  }
  return units;
}

void CheckBits(const char* what, const uint8_t* data, int64_t bits, const std::vector<uint8_t>& written,
               int64_t written_bits) {
  auto bit = [](const uint8_t* d, int64_t p) { return (d[p >> 3] >> (7 - (p & 7))) & 1; };
  bool same = written_bits == bits;
  for (int64_t p = 0; same && p < bits; ++p) same = bit(data, p) == bit(written.data(), p);
  if (same) return;
  std::fprintf(stderr, "%s: the read took %lld bits, written back they are %lld bits and differ\n", what,
               static_cast<long long>(bits), static_cast<long long>(written_bits));
  std::abort();
}

namespace {

bool FitsIn(uint32_t value, int bits) { return bits >= 32 || (value >> bits) == 0; }
uint32_t LowBits(uint32_t value, int bits) { return bits >= 32 ? value : value & ((uint32_t(1) << bits) - 1); }

// The RBSP of a unit (behind its header byte) up to the byte with its stop
// bit, as the conversion reads parameter sets and slices.
BitReader RbspReader(const uint8_t* unit, size_t size, Diagnostics& diag) {
  const int len = FindRbspStopBit(unit + 1, int(size) - 1);
  if (len == 0) diag.Warning("all zero RBSP");
  return BitReader(unit + 1, size_t(len > 0 ? len : 0));
}

class UnitPasses {
 public:
  UnitPasses(bool sei, ParamSetTables& sets, const Cadence& cadence) : sei_(sei), sets_(sets), cadence_(cadence) {}
  void Run(const std::vector<std::vector<uint8_t>>& units);

 private:
  void Pass(const std::vector<std::vector<uint8_t>>& units);
  void Sps(const uint8_t* d, size_t n);
  void Pps(const uint8_t* d, size_t n);
  void Slice(const uint8_t* d, size_t n);
  void Sei(const uint8_t* d, size_t n);
  void PicTimingMessage(const uint8_t* payload, size_t size);
  void CheckPlans() const;

  const bool sei_;
  ParamSetTables& sets_;
  const Cadence& cadence_;  // the one flagged
  FuzzDiagnostics diag_;
  PictureTracker pictures_;
  PictureLog log_;
  PulldownPlan plan_;
  HrdLog hrd_log_;
  HrdPlan hrd_plan_;
  bool writing_ = false;
  bool sps_seen_ = false, pps_seen_ = false;
  int32_t messages_ = 0;  // picture-timing messages rewritten in pass 2
  std::vector<SeiMessage> sei_messages_;
};

namespace {

// Film frames (two ticks each) shown under the planned 3:2 cadence.
HrdTimes ConversionTimes(const PulldownPlan& plan) {
  const size_t n = plan.pic_struct.size();
  std::vector<int64_t> before(n + 1, 0);
  for (size_t p = 0; p < n; ++p) before[size_t(plan.display_position[p]) + 1] = FieldsShown(plan.pic_struct[p]);
  for (size_t k = 0; k < n; ++k) before[k + 1] += before[k];
  HrdTimes t;
  for (size_t p = 0; p < n; ++p) {
    const size_t k = size_t(plan.display_position[p]);
    t.input_shown.push_back(2 * int64_t(k));
    t.output_shown.push_back(before[k]);
    t.output_ticks.push_back(FieldsShown(plan.pic_struct[p]));
  }
  return t;
}

}  // namespace

void UnitPasses::Run(const std::vector<std::vector<uint8_t>>& units) {
  Pass(units);
  plan_ = BuildPulldownPlan(log_, cadence_);
  hrd_plan_ = PlanHrdTiming(hrd_log_, ConversionTimes(plan_), diag_);
  CheckPlans();
  writing_ = true;
  Pass(units);
}

void UnitPasses::Pass(const std::vector<std::vector<uint8_t>>& units) {
  sets_.Deactivate();
  pictures_ = PictureTracker();
  sps_seen_ = pps_seen_ = false;
  messages_ = 0;
  for (const std::vector<uint8_t>& u : units) {
    if (u[0] & 0x80) continue;  // forbidden_zero_bit: not H.264
    const std::unique_ptr<uint8_t[]> copy = HeapCopy(u.data(), u.size());
    switch (u[0] & 0x1f) {
      case 1:
      case 5:
        if (sps_seen_ && pps_seen_) Slice(copy.get(), u.size());
        break;
      case 6:
        if (sei_) Sei(copy.get(), u.size());
        break;
      case 7:
        sps_seen_ = true;
        Sps(copy.get(), u.size());
        break;
      case 8:
        pps_seen_ = true;
        Pps(copy.get(), u.size());
        break;
      default:
        break;
    }
  }
}

void UnitPasses::Sps(const uint8_t* d, size_t n) {
  BitReader br = RbspReader(d, n, diag_);
  SyntaxReader r(br);
  SeqParameterSet sps;
  seq_parameter_set_data(r, sps);
  if (!SpsSyntaxKnown(sps.profile_idc) || r.failure().field == &sps.seq_parameter_set_id) return;
  if (r.ok())
    CheckWriteBack("seq_parameter_set_data", br.data(), br.position(), [sps](SyntaxWriter& w) mutable {
      seq_parameter_set_data(w, sps);
    });
  sets_.StoreSps(sps);
}

void UnitPasses::Pps(const uint8_t* d, size_t n) {
  BitReader br = RbspReader(d, n, diag_);
  PicParameterSet pps;
  BitReader peek = br;
  SyntaxReader ids(peek);
  ids.ue("pic_parameter_set_id", pps.pic_parameter_set_id);
  ids.ue("seq_parameter_set_id", pps.seq_parameter_set_id);
  const SeqParameterSet* sps = sets_.Sps(pps.seq_parameter_set_id);
  const uint32_t chroma_format_idc = sps ? sps->chroma_format_idc : 1;
  SyntaxReader r(br);
  pic_parameter_set_rbsp(r, pps, chroma_format_idc);
  const void* f = r.failure().field;
  if (f == &pps.pic_parameter_set_id || f == &pps.seq_parameter_set_id || f == &pps.num_slice_groups_minus1 ||
      f == &pps.pic_size_in_map_units_minus1)
    return;
  if (r.ok())
    CheckWriteBack("pic_parameter_set_rbsp", br.data(), br.position(), [&pps, chroma_format_idc](SyntaxWriter& w) {
      PicParameterSet copy = pps;
      pic_parameter_set_rbsp(w, copy, chroma_format_idc);
    });
  sets_.StorePps(std::move(pps));
}

void UnitPasses::Slice(const uint8_t* d, size_t n) {
  BitReader br = RbspReader(d, n, diag_);
  SyntaxReader r(br);
  SliceHeader h;
  slice_header_start(r, h);
  if (r.failure().field == &h.pic_parameter_set_id) return;
  if (!sets_.Activate(h.pic_parameter_set_id, diag_)) return;
  const SeqParameterSet& sps = *sets_.ActiveSps();
  const PicParameterSet& pps = *sets_.ActivePps();
  const bool IdrPicFlag = (d[0] & 0x1f) == 5;
  const uint32_t nal_ref_idc = (d[0] >> 5) & 3;
  slice_header_picture(r, h, sps, pps, IdrPicFlag);
  if (r.ok())
    CheckWriteBack("slice_header", br.data(), br.position(), [&](SyntaxWriter& w) {
      SliceHeader copy = h;
      slice_header_start(w, copy);
      slice_header_picture(w, copy, sps, pps, IdrPicFlag);
    });
  const SliceVerdict v = TrackSlice(pictures_, h, IdrPicFlag, nal_ref_idc, sps, diag_);
  if (v.logged_picture && !writing_) log_.Add(v.PicOrderCnt, v.idr_picture);
}

void UnitPasses::Sei(const uint8_t* d, size_t n) {
  const bool well_formed = WalkSei(d, n, sei_messages_);
  // Every message found lies inside the unit, in order, with a byte after it.
  size_t end = 1;
  for (const SeiMessage& m : sei_messages_) {
    Check(m.start == end && m.start < m.size_start && m.size_start < m.payload, "SEI message bounds");
    Check(m.payload + m.payloadSize < n, "SEI payload reaches the end of the unit");
    end = m.payload + m.payloadSize;
  }
  Check(!well_formed || (!sei_messages_.empty() && d[end] == 0x80), "a well-formed SEI list ends on 0x80");
  for (const SeiMessage& m : sei_messages_) {
    const std::unique_ptr<uint8_t[]> payload = HeapCopy(d + m.payload, m.payloadSize);
    BitReader br(payload.get(), m.payloadSize);
    SyntaxReader r(br);
    if (m.payloadType == 1) {
      PicTimingMessage(payload.get(), m.payloadSize);
    } else if (m.payloadType == 0) {
      BufferingPeriod bp;
      auto sps_of = [this](uint32_t id) { return sets_.Sps(id); };
      buffering_period(r, bp, sps_of);
      if (r.ok())
        CheckWriteBack("buffering_period", payload.get(), br.position(), [&](SyntaxWriter& w) {
          BufferingPeriod copy = bp;
          buffering_period(w, copy, sps_of);
        });
      if (!writing_) hrd_log_.AddBufferingPeriod(log_.size());
    } else if (m.payloadType == 6) {
      RecoveryPoint rp;
      recovery_point(r, rp);
      if (r.ok())
        CheckWriteBack("recovery_point", payload.get(), br.position(), [rp](SyntaxWriter& w) mutable {
          recovery_point(w, rp);
        });
    }
  }
}

void UnitPasses::PicTimingMessage(const uint8_t* payload, size_t size) {
  if (!sets_.ActiveSps() && !sets_.ActivateForSeiMessage(diag_)) {
    if (!writing_) hrd_log_.messages.push_back(PicTimingDelays{log_.size(), false, 0, 0, 0, 0});
    return;
  }
  const PicTimingLayout layout = PicTimingLayoutOf(*sets_.ActiveSps());
  BitReader br(payload, size);
  SyntaxReader r(br);
  PicTiming t;
  pic_timing(r, t, layout);
  if (r.ok())
    CheckWriteBack("pic_timing", payload, br.position(), [t, layout](SyntaxWriter& w) mutable {
      pic_timing(w, t, layout);
    });
  if (!writing_) {
    hrd_log_.messages.push_back(DelaysOf(t, layout, br.size_bits(), log_.size()));
    return;
  }
  // The rewrite: the planned pic_struct, the delays recomputed or kept.
  const int32_t message = messages_++;
  PicTiming out;
  out.pic_struct = uint32_t(size_t(message) < plan_.pic_struct.size() ? plan_.pic_struct[size_t(message)]
                                                                       : CadencePicStruct(cadence_, message));
  out.cpb_removal_delay = t.cpb_removal_delay;
  out.dpb_output_delay = t.dpb_output_delay;
  hrd_plan_.Delays(message, out.cpb_removal_delay, out.dpb_output_delay);
  PicTimingLayout written = layout;
  written.pic_struct_present_flag = true;
  std::vector<uint8_t> rewritten;
  WritePicTimingPayload(out, written, rewritten);
  // It reads back intact with the values written (the delays to their
  // lengths), and as the only message of an SEI unit.
  BitReader back_bits(rewritten.data(), rewritten.size());
  SyntaxReader back_reader(back_bits);
  PicTiming back;
  pic_timing(back_reader, back, written);
  Check(back_reader.ok(), "a rewritten picture-timing message does not read back intact");
  Check(back.pic_struct == out.pic_struct, "rewritten pic_struct");
  if (layout.CpbDpbDelaysPresentFlag) {
    Check(back.cpb_removal_delay == LowBits(out.cpb_removal_delay, layout.cpb_removal_delay_length),
          "rewritten cpb_removal_delay");
    Check(back.dpb_output_delay == LowBits(out.dpb_output_delay, layout.dpb_output_delay_length),
          "rewritten dpb_output_delay");
  }
  std::vector<uint8_t> unit = {0x06, 0x01};
  AppendSeiNumber(unit, rewritten.size());
  unit.insert(unit.end(), rewritten.begin(), rewritten.end());
  unit.push_back(0x80);
  std::vector<SeiMessage> walked;
  Check(WalkSei(unit.data(), unit.size(), walked) && walked.size() == 1 && walked[0].payloadType == 1 &&
            walked[0].payloadSize == rewritten.size(),
        "an SEI unit of the rewritten message does not walk back");
}

// The plans between the passes: every picture has a display position, each
// once; within a run from an IDR picture they follow the order counts; the
// pic_struct is the cadence there. Recomputed delays fit their fields.
void UnitPasses::CheckPlans() const {
  const size_t count = size_t(log_.size());
  Check(plan_.display_position.size() == count && plan_.pic_struct.size() == count, "plan size");
  std::vector<int32_t> picture_at(count, -1);
  for (size_t p = 0; p < count; ++p) {
    const int32_t d = plan_.display_position[p];
    Check(d >= 0 && size_t(d) < count && picture_at[size_t(d)] < 0, "display positions are not a permutation");
    picture_at[size_t(d)] = int32_t(p);
    Check(plan_.pic_struct[p] == CadencePicStruct(cadence_, d),
          "pic_struct is not the cadence at the display position");
  }
  // What --check and --undo make of the flags planned: breaks in order
  // among the pictures; two periods of them name the cadence flagged,
  // unbroken, and undo it (but 2:2, which shows no film).
  std::vector<int8_t> shown(count);
  std::vector<uint8_t> idr(count);
  for (size_t d = 0; d < count; ++d) {
    shown[d] = int8_t(plan_.pic_struct[size_t(picture_at[d])]);
    idr[d] = log_.idr[size_t(picture_at[d])];
  }
  const CadenceFinding found = NameCadence(shown, idr);
  for (size_t i = 0; i < found.breaks.size(); ++i)
    Check(found.breaks[i] >= 0 && size_t(found.breaks[i]) < count && (i == 0 || found.breaks[i - 1] < found.breaks[i]),
          "a break outside the pictures, or out of order");
  Check(found.lost >= -1 && found.lost < int64_t(count), "the picture where film is lost is no picture");
  Check(!found.film || found.lost == -1, "film undone where it is lost");
  if (count >= 2 * cadence_.pattern.size()) {
    const bool video = std::string(cadence_.name) == "22";
    Check(found.name == cadence_.name && found.breaks.empty(), "the cadence flagged is not the one named");
    Check(found.film == (video ? nullptr : &cadence_), "the cadence flagged is not the one undone");
  }
  // A run takes the display positions of its decode indexes: a new one
  // begins at each IDR picture's index. Within a run, ties keep decode order.
  for (size_t d = 1; d < count; ++d) {
    if (log_.idr[d]) continue;
    const size_t a = size_t(picture_at[d - 1]), b = size_t(picture_at[d]);
    Check(log_.order[a] < log_.order[b] || (log_.order[a] == log_.order[b] && a < b),
          "display order within a run goes against the order counts");
  }
  if (!hrd_plan_.recomputed) return;
  const std::vector<PicTimingDelays>& in = hrd_log_.messages;
  Check(hrd_plan_.cpb_removal_delay.size() == in.size() && hrd_plan_.dpb_output_delay.size() == in.size(),
        "HRD plan size");
  for (size_t n = 0; n < in.size(); ++n) {
    Check(FitsIn(hrd_plan_.cpb_removal_delay[n], in[n].cpb_len), "recomputed cpb_removal_delay too long");
    Check(FitsIn(hrd_plan_.dpb_output_delay[n], in[n].dpb_len), "recomputed dpb_output_delay too long");
  }
}

}  // namespace

void RunUnitPasses(const std::vector<std::vector<uint8_t>>& units, bool sei) {
  // The cadence, from the last byte of the input.
  const std::vector<Cadence>& cadences = Cadences();
  const Cadence& cadence = cadences[units.empty() ? 0 : units.back().back() % cadences.size()];
  UnitPasses passes(sei, FreshTables(), cadence);
  passes.Run(units);
}
