/*
 * Feeds a list of NAL units first to the syntax parsers, one unit at a time, and then to
 * StreamConverter as one escaped byte stream. In the parser pass, order matters: parameter sets go
 * into shared tables, slices activate them and feed a picture tracker, and SEI messages are read
 * against whatever is stored or active by then. The engine pass shares nothing with those tables;
 * it gathers the output in memory and judges it once the run has ended. A broken rule in either
 * pass ends the process through abort, which the fuzzer records as a crash.
 */
#include "fuzz_units.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "annexb/emulation.h"
#include "cadmere/stream.h"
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

using namespace cadmere::detail;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

void FuzzDiagnostics::Warning(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length the whole text would have, so a warning longer than the buffer
  // still passes; an empty text or a formatting error does not. Formatting also makes the
  // arguments be read as the format says.
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Check(n > 0, "a warning without text");
}

ParamSetTables& FreshTables() {
  static const ParamSetTables empty;
  static ParamSetTables tables;
  // The same object is handed out on each call, so a call also empties the tables that an earlier
  // caller still refers to.
  tables = empty;
  return tables;
}

std::unique_ptr<uint8_t[]> HeapCopy(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> mem(new uint8_t[size]);
  // An empty input may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (size) std::memcpy(mem.get(), data, size);
  return mem;
}

std::vector<std::vector<uint8_t>> SplitUnits(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0;
  while (i + 2 <= size) {
    size_t n = (size_t(data[i]) << 8) | data[i + 1];
    i += 2;
    // The two length bytes are already behind i, so size - i cannot wrap. For 00 02 67 42 00 05 68
    // the first unit is 67 42, and the second asks for 5 bytes but gets the one left, 68. A single
    // byte left over at the end is no length and is ignored.
    if (n > size - i) n = size - i;
    if (n) units.emplace_back(data + i, data + i + n);
    i += n;
  }
  return units;
}

void CheckBits(const char* what, const uint8_t* data, int64_t bits, const std::vector<uint8_t>& written,
               int64_t written_bits) {
  // Bits count from the most significant of each byte: position 10 is byte 1, shifted right by 5.
  auto bit = [](const uint8_t* d, int64_t p) { return (d[p >> 3] >> (7 - (p & 7))) & 1; };
  // The lengths are compared first, so that the loop never reads past the end of what was written.
  bool same = written_bits == bits;
  for (int64_t p = 0; same && p < bits; ++p) same = bit(data, p) == bit(written.data(), p);
  if (same) return;
  std::fprintf(stderr, "%s: the read took %lld bits, written back they are %lld bits and differ\n", what,
               static_cast<long long>(bits), static_cast<long long>(written_bits));
  std::abort();
}

namespace {

// The RBSP of a unit (behind its header byte) up to the byte with its stop
// bit, as the conversion reads parameter sets and slices.
BitReader RbspReader(const uint8_t* unit, size_t size, Diagnostics& diag) {
  // The unit needs at least its header byte. A result of zero warns, and a negative one does not,
  // but both give a reader over no bits, so the parse that follows fails by itself.
  const int len = FindRbspStopBit(unit + 1, int(size) - 1);
  if (len == 0) diag.Warning("all zero RBSP");
  return BitReader(unit + 1, size_t(len > 0 ? len : 0));
}

class UnitPasses {
 public:
  UnitPasses(bool sei, ParamSetTables& sets) : sei_(sei), sets_(sets) {}
  // The parsers over the units, every intact read written back.
  void Pass(const std::vector<std::vector<uint8_t>>& units);

 private:
  void Sps(const uint8_t* d, size_t n);
  void Pps(const uint8_t* d, size_t n);
  void Slice(const uint8_t* d, size_t n);
  void Sei(const uint8_t* d, size_t n);
  void PicTimingMessage(const uint8_t* payload, size_t size);

  const bool sei_;
  ParamSetTables& sets_;
  FuzzDiagnostics diag_;
  PictureTracker pictures_;
  // Set when a unit of the type arrives, before it is parsed, so a set that was rejected counts
  // too. Slice still has to activate the set it names.
  bool sps_seen_ = false, pps_seen_ = false;
  std::vector<SeiMessage> sei_messages_;
};

void UnitPasses::Pass(const std::vector<std::vector<uint8_t>>& units) {
  for (const std::vector<uint8_t>& u : units) {
    // Reading u[0] relies on the list holding no empty unit, as SplitUnits ensures.
    if (u[0] & 0x80) continue;  // forbidden_zero_bit: not H.264
    const std::unique_ptr<uint8_t[]> copy = HeapCopy(u.data(), u.size());
    // The low five bits are nal_unit_type: 0x67 gives 7, an SPS, and 0x65 gives 5, an IDR slice.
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
  // Without a readable id there is no place to store the set. A failure in a later field does not
  // stop it: the set is stored with what was read, only without the write-back comparison, so
  // later units are also parsed against incomplete sets.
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
  // The PPS syntax depends on chroma_format_idc, which belongs to the SPS it names. The ids are
  // therefore read ahead on a copy of the reader, and br stays at the start for the full read. If
  // that SPS is not stored, 1 (4:2:0) is assumed.
  BitReader peek = br;
  SyntaxReader ids(peek);
  ids.ue("pic_parameter_set_id", pps.pic_parameter_set_id);
  ids.ue("seq_parameter_set_id", pps.seq_parameter_set_id);
  const SeqParameterSet* sps = sets_.Sps(pps.seq_parameter_set_id);
  const uint32_t chroma_format_idc = sps ? sps->chroma_format_idc : 1;
  SyntaxReader r(br);
  pic_parameter_set_rbsp(r, pps, chroma_format_idc);
  const void* f = r.failure().field;
  // The failed field is recognised by its address inside pps. A failure in one of these four drops
  // the set; one elsewhere still lets it be stored.
  if (f == &pps.pic_parameter_set_id || f == &pps.seq_parameter_set_id || f == &pps.num_slice_groups_minus1 ||
      f == &pps.pic_size_in_map_units_minus1)
    return;
  if (r.ok())
    CheckWriteBack("pic_parameter_set_rbsp", br.data(), br.position(), [&pps, chroma_format_idc](SyntaxWriter& w) {
      PicParameterSet copy = pps;
      pic_parameter_set_rbsp(w, copy, chroma_format_idc);
    });
  // The move comes last because the write-back above still reads pps.
  sets_.StorePps(std::move(pps));
}

void UnitPasses::Slice(const uint8_t* d, size_t n) {
  BitReader br = RbspReader(d, n, diag_);
  SyntaxReader r(br);
  SliceHeader h;
  // The header is read in three steps because only the first, which gives the PPS id, can be
  // parsed without the parameter sets; the other two need the sets that Activate selects.
  slice_header_start(r, h);
  if (r.failure().field == &h.pic_parameter_set_id) return;
  if (!sets_.Activate(h.pic_parameter_set_id, diag_)) return;
  const SeqParameterSet& sps = *sets_.ActiveSps();
  const PicParameterSet& pps = *sets_.ActivePps();
  const bool IdrPicFlag = (d[0] & 0x1f) == 5;
  // For a header byte of 0x65 this is 3, and the type is 5, so IdrPicFlag is true.
  const uint32_t nal_ref_idc = (d[0] >> 5) & 3;
  slice_header_picture(r, h, sps, pps, IdrPicFlag);
  SliceMarking marking;
  slice_header_marking(r, h, marking, sps, pps, IdrPicFlag, nal_ref_idc);
  if (r.ok())
    CheckWriteBack("slice_header", br.data(), br.position(), [&](SyntaxWriter& w) {
      SliceHeader copy = h;
      SliceMarking marked = marking;
      slice_header_start(w, copy);
      slice_header_picture(w, copy, sps, pps, IdrPicFlag);
      slice_header_marking(w, copy, marked, sps, pps, IdrPicFlag, nal_ref_idc);
    });
  // Reached also when the header failed part way, so the tracker gets partly filled headers as
  // well as intact ones.
  TrackSlice(pictures_, h, IdrPicFlag, nal_ref_idc, sps, diag_, marking.Mmco5());
}

void UnitPasses::Sei(const uint8_t* d, size_t n) {
  const bool well_formed = WalkSei(d, n, sei_messages_);
  // Every message found lies inside the unit, in order, with a byte after it.
  size_t end = 1;
  for (const SeiMessage& m : sei_messages_) {
    Check(m.start == end && m.start < m.size_start && m.size_start < m.payload, "SEI message bounds");
    // Strictly less, since the trailing byte must follow. In 06 06 01 c4 80 the payload starts at
    // 3 with size 1, so end becomes 4, which is below n = 5, and d[4] is the 0x80.
    Check(m.payload + m.payloadSize < n, "SEI payload reaches the end of the unit");
    end = m.payload + m.payloadSize;
  }
  // The test for an empty list must come first: only a message found proves that end lies inside
  // the unit. A unit of just its header byte has no d[1].
  Check(!well_formed || (!sei_messages_.empty() && d[end] == 0x80), "a well-formed SEI list ends on 0x80");
  for (const SeiMessage& m : sei_messages_) {
    // Each payload gets its own block, so that a read past the message is caught even where the
    // unit goes on.
    const std::unique_ptr<uint8_t[]> payload = HeapCopy(d + m.payload, m.payloadSize);
    BitReader br(payload.get(), m.payloadSize);
    SyntaxReader r(br);
    if (m.payloadType == 1) {
      PicTimingMessage(payload.get(), m.payloadSize);
    } else if (m.payloadType == 0) {
      BufferingPeriod bp;
      // A buffering period names its SPS by id, so reading and writing both look it up in the
      // stored sets, not the active one.
      auto sps_of = [this](uint32_t id) { return sets_.Sps(id); };
      buffering_period(r, bp, sps_of);
      if (r.ok())
        CheckWriteBack("buffering_period", payload.get(), br.position(), [&](SyntaxWriter& w) {
          BufferingPeriod copy = bp;
          buffering_period(w, copy, sps_of);
        });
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
  // The layout of the message depends on an SPS. One that is already active is used; otherwise the
  // tables are asked to choose one, and the message is skipped if they cannot.
  if (!sets_.ActiveSps() && !sets_.ActivateForSeiMessage(diag_)) return;
  const PicTimingLayout layout = PicTimingLayoutOf(*sets_.ActiveSps());
  BitReader br(payload, size);
  SyntaxReader r(br);
  PicTiming t;
  pic_timing(r, t, layout);
  if (r.ok())
    CheckWriteBack("pic_timing", payload, br.position(), [t, layout](SyntaxWriter& w) mutable {
      pic_timing(w, t, layout);
    });
}

// What the engine writes, gathered, with each picture's timing.
class Collected final : public cadmere::StreamOutput {
 public:
  std::vector<uint8_t> bytes;
  size_t units = 0;
  std::vector<size_t> unit_ends;              // the output's size at each UnitDone
  std::vector<cadmere::PictureOut> pictures;  // each once, in decode order
  bool Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  void UnitDone(int, const cadmere::PictureOut* picture) override {
    ++units;
    unit_ends.push_back(bytes.size());
    // Several units can belong to one picture and report the same decode_index, so only a change
    // of index adds an entry. Each new index must be exactly one above the last.
    if (picture && (pictures.empty() || pictures.back().decode_index != picture->decode_index)) {
      Check(pictures.empty() || picture->decode_index == pictures.back().decode_index + 1,
            "pictures come out of decode order");
      pictures.push_back(*picture);
    }
  }
};

class Silent final : public cadmere::Frontend {};

// The units as a byte stream: start codes, emulation prevention put in.
std::vector<uint8_t> ByteStream(const std::vector<std::vector<uint8_t>>& units, bool sei) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& u : units) {
    if (!sei && (u[0] & 0x1f) == 6) continue;
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    out.insert(out.end(), kStartCode, kStartCode + 4);
    // Escaping adds at most one byte for every two, the worst case being all zeros, and the 4
    // spare bytes cover rounding and the end. The buffer is then cut to the length actually
    // written.
    std::vector<uint8_t> escaped(u.size() * 3 / 2 + 4);
    escaped.resize(size_t(EscapeInto(u.data(), int(u.size()), escaped.data())));
    out.insert(out.end(), escaped.begin(), escaped.end());
  }
  return out;
}

// The engine itself over the stream, fed in pieces of the sizes the units'
// bytes choose: the output is whole units; a finished one gives every
// picture a display position once, the cadence's pic_struct there, and
// flags that --check and --undo name as the cadence flagged.
void RunEngine(const std::vector<uint8_t>& stream, const cadmere::Options& options, const Cadence& cadence) {
  Silent frontend;
  Collected out;
  cadmere::StreamConverter engine(options, frontend, &out);
  for (size_t at = 0, i = 0; at < stream.size(); ++i) {
    // A piece has 1 to 61 bytes, so the loop always advances. The opening start code 0, 0, 0, 1
    // gives pieces of 1, 1, 1 and 2 bytes, which splits the start code itself. An empty stream
    // never gets here, so the remainder is never taken by zero.
    const size_t piece = std::min(stream.size() - at, size_t(1 + stream[i % stream.size()] % 61));
    if (!engine.Push(stream.data() + at, piece)) break;
    at += piece;
  }
  // Called also after Push has refused more, since the result says how the run ended.
  const cadmere::Result result = engine.Finish();
  Check(result.status == cadmere::Status::Done || !result.message.empty() ||
            result.status == cadmere::Status::Aborted,
        "a run that is not done says why");
  // Emulation prevention keeps 00 00 01 out of a unit's bytes, so each match is one unit. A
  // four-byte start code matches once, at its second zero.
  size_t start_codes = 0;
  for (size_t i = 0; i + 3 <= out.bytes.size(); ++i)
    if (out.bytes[i] == 0 && out.bytes[i + 1] == 0 && out.bytes[i + 2] == 1) ++start_codes;
  Check(out.bytes.empty() || (out.bytes.size() > 4 && out.bytes[0] == 0 && out.bytes[1] == 0 && out.bytes[2] == 0 &&
                              out.bytes[3] == 1),
        "the output does not begin with a start code");
  Check(start_codes == out.units, "the output is not whole units");
  // Each unit reported is a start code and at least its header byte, and
  // the output ends where the last one does.
  size_t unit_start = 0;
  for (const size_t end : out.unit_ends) {
    // The length is tested first, so memcmp stays within the output.
    Check(end > unit_start + 4 && std::memcmp(out.bytes.data() + unit_start, "\0\0\0\1", 4) == 0,
          "the output is not whole units");
    unit_start = end;
  }
  Check(unit_start == out.bytes.size(), "the output is not whole units");
  // The whole-unit rules above hold for any ending; those below need a finished run that flagged
  // its pictures.
  if (result.status != cadmere::Status::Done || options.undo) return;
  const size_t count = out.pictures.size();
  std::vector<int8_t> shown(count, -1);
  for (const cadmere::PictureOut& p : out.pictures) {
    // With count pictures, each in range and none repeated, every position is filled and no -1 is
    // left in shown.
    Check(p.display_position >= 0 && size_t(p.display_position) < count && shown[size_t(p.display_position)] < 0,
          "display positions are not a permutation");
    Check(p.pic_struct == CadencePicStruct(cadence, p.display_position),
          "pic_struct is not the cadence at the display position");
    shown[size_t(p.display_position)] = int8_t(p.pic_struct);
  }
  // Two periods of the flags name the cadence flagged, unbroken, and undo
  // it (but 2:2, which shows no film).
  const CadenceFinding found = NameCadence(shown, std::vector<uint8_t>(count, 0));
  // A pattern of four pictures needs eight here; a shorter output may not be enough to tell one
  // cadence from another.
  if (count >= 2 * cadence.pattern.size()) {
    const bool video = std::string(cadence.name) == "22";
    Check(found.name == cadence.name && found.breaks.empty(), "the cadence flagged is not the one named");
    // Addresses are compared, so cadence has to be the element of Cadences() itself and not a
    // copy.
    Check(found.film == (video ? nullptr : &cadence), "the cadence flagged is not the one undone");
  }
}

}  // namespace

void RunUnitPasses(const std::vector<std::vector<uint8_t>>& units, bool sei) {
  UnitPasses passes(sei, FreshTables());
  passes.Pass(units);
  // The cadence, and whether to undo, from the last byte of the input.
  const std::vector<Cadence>& cadences = Cadences();
  const uint8_t last = units.empty() ? 0 : units.back().back();
  const Cadence& cadence = cadences[last % cadences.size()];
  cadmere::Options options;
  options.pulldown = cadence.name;
  // One byte settles both choices: with six cadences, 18 picks index 0, and 18 / 6 = 3 turns undo
  // on. An input without units counts as 0, which converts.
  options.undo = (last / cadences.size()) % 4 == 3;
  // Whatever rate the stream says, so that most runs get to write.
  const CadenceRate& rate = cadence.rates[(last / 7) % cadence.rates.size()];
  // The conversion to double comes before the division, or 30000 / 1001 would be cut to 29.
  options.fps = double(rate.frame_num) / rate.frame_den;
  RunEngine(ByteStream(units, sei), options, cadence);
}
