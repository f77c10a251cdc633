// The Annex B reader over an in-memory file, with emulation prevention
// removed from and rebuilt for every unit. The three ways of removing it
// (RemoveEmulationPrevention after reading, the reader's removal from the
// bytes it noted, and the reader dropping them while it gathers the unit, as
// the conversion reads) must agree on every unit, including the bytes
// behind its RBSP that a parser may look at. Every RBSP escaped again (in
// place, into a buffer, and by the unit writer) must give the same bytes,
// with no start code inside, and read back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "annexb/emulation.h"
#include "annexb/reader.h"
#include "annexb/writer.h"
#include "fuzz_units.h"

using namespace cadmere::detail;

namespace {

bool HasStartCodePattern(const uint8_t* d, int len) {
  for (int i = 0; i + 2 < len; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] <= 2) return true;
  return false;
}

// What the writer writes for rbsp.
std::vector<uint8_t> WrittenUnit(NaluWriter& writer, const std::vector<uint8_t>& rbsp) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  if (!f) std::abort();
  writer.Start(f);
  writer.WriteUnit(rbsp.data(), rbsp.size());
  std::fclose(f);
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  return out;
}

void CheckEscaping(const std::vector<uint8_t>& rbsp, NaluWriter& writer) {
  const int n = int(rbsp.size());
  FindRbspStopBit(rbsp.data() + (n > 0 ? 1 : 0), n > 0 ? n - 1 : 0);

  // The writer's view: escaped afresh, in an exactly sized block.
  std::vector<uint8_t> out(size_t(EscapedRoom(n)));
  const int m = EscapeInto(rbsp.data(), n, out.data());
  Check(m >= n && m <= EscapedRoom(n), "escaped length out of range");
  if (n > 0 && rbsp[0] != 0) {
    // No start code or forbidden pattern may appear inside a written unit,
    // and it never ends in a zero byte.
    Check(!HasStartCodePattern(out.data(), m), "escaped unit holds 00 00 0x");
    Check(out[size_t(m) - 1] != 0, "escaped unit ends in 00");
  }
  // Escaping in place gives the same bytes.
  std::vector<uint8_t> inplace(size_t(EscapedRoom(n)));
  if (n) std::memcpy(inplace.data(), rbsp.data(), size_t(n));
  const int k = InsertEmulationPrevention(inplace.data(), n);
  Check(k == m && std::memcmp(inplace.data(), out.data(), size_t(m)) == 0, "in-place escape differs");
  // So does the unit writer, behind its four-byte start code.
  const std::vector<uint8_t> unit = WrittenUnit(writer, rbsp);
  Check(unit.size() == size_t(m) + 4 && std::memcmp(unit.data(), "\0\0\0\1", 4) == 0 &&
            std::memcmp(unit.data() + 4, out.data(), size_t(m)) == 0,
        "the unit writer's bytes differ from EscapeInto's");
  // Reading the written unit back gives the parsers the same RBSP, unless
  // the RBSP ends in a zero byte (the added 03 then stays).
  if (n > 1 && rbsp[0] != 0 && rbsp[size_t(n) - 1] != 0) {
    std::vector<uint8_t> back(out.begin(), out.begin() + m);
    const int b = RemoveEmulationPrevention(back.data(), m, 1);
    Check(b == n && std::memcmp(back.data(), rbsp.data(), size_t(n)) == 0, "escape does not read back");
  }
}

// One unit as a pass sees it once its emulation prevention is gone.
struct UnitView {
  int got = 0;
  int len = 0;  // as the reader returned it
  int header[3] = {0, 0, 0};
  bool ended = false;
  std::vector<uint8_t> rbsp;    // header byte and RBSP
  std::vector<uint8_t> behind;  // the bytes after it, up to the unit's own end
                                // and the byte after that (not for the last unit)
};

enum class Way {
  kPlain,    // a reader that keeps the bytes, then RemoveEmulationPrevention
  kNoted,    // the same reader, then its removal from the bytes it noted
  kDropped,  // a reader that drops them while gathering, as the conversion's
};

// Reads the whole input one way.
std::vector<UnitView> ReadUnits(const uint8_t* data, size_t size, Way way) {
  std::FILE* f = fmemopen(const_cast<uint8_t*>(size ? data : reinterpret_cast<const uint8_t*>("")),
                          size ? size : 1, "rb");
  if (!f) std::abort();
  if (!size) std::fgetc(f);  // an empty file: fmemopen needs one byte
  FuzzDiagnostics diag;
  AnnexbReader reader(diag, way == Way::kDropped);
  reader.Start(f);
  std::vector<UnitView> units;
  uint64_t total = 0;
  NALU nalu;
  for (int calls = 0;; ++calls) {
    Check(calls <= int(size) + 2, "reader does not end");
    UnitView u;
    u.got = reader.Next(nalu);
    Check(u.got >= -1 && u.got <= 1, "reader result");
    if (u.got == 0) break;
    units.push_back(u);
    if (u.got < 0) continue;  // no start code within the search window
    UnitView& v = units.back();
    Check(nalu.len >= 3, "unit length");
    Check(nalu.buf[0] == 0 && nalu.buf[1] == 0 && nalu.buf[2] == 1, "unit start code");
    total += uint64_t(nalu.len);
    Check(total <= size, "units longer than the input");
    v.len = nalu.len;
    v.header[0] = nalu.forbidden_zero_bit;
    v.header[1] = nalu.nal_ref_idc;
    v.header[2] = nalu.nal_unit_type;
    v.ended = reader.Ended();
    nalu.buf += 3;
    nalu.len -= 3;
    const int len = nalu.len;
    // The unit as framed in the input: no start code inside it, and no zero
    // left from before the next start code.
    const uint8_t* raw = nalu.buf;
    if (way == Way::kPlain) {
      for (int i = 0; i + 2 < len; ++i)
        Check(!(raw[i] == 0 && raw[i + 1] == 0 && raw[i + 2] == 1), "start code inside a unit");
      if (!v.ended && len > 0) Check(raw[len - 1] != 0, "zero before a start code kept");
      if (len > 0) Check(v.header[2] == (raw[0] & 0x1f), "header fields");
    }
    // A unit said to be canonically escaped is what escaping its RBSP
    // gives: the conversion writes it as read.
    const bool canonical = reader.CanonicalEscaping();
    const std::vector<uint8_t> as_read(raw, raw + len);
    Check(!canonical || way != Way::kDropped, "a unit gathered without its 03 bytes said canonical");
    const int n =
        way == Way::kPlain ? RemoveEmulationPrevention(nalu.buf, len, 1) : reader.RemoveEmulationPrevention(nalu);
    Check(n >= 0 && n <= len, "removal grew the unit");
    v.rbsp.assign(nalu.buf, nalu.buf + n);
    if (canonical) {
      std::vector<uint8_t> escaped(size_t(EscapedRoom(n)));
      escaped.resize(size_t(EscapeInto(nalu.buf, n, escaped.data())));
      Check(escaped == as_read, "a unit said canonical does not come back from its RBSP");
    }
    v.behind.assign(nalu.buf + n, nalu.buf + len + (v.ended ? 0 : 1));
  }
  std::fclose(f);
  return units;
}

bool Same(const UnitView& a, const UnitView& b) {
  return a.got == b.got && a.len == b.len && a.header[0] == b.header[0] && a.header[1] == b.header[1] &&
         a.header[2] == b.header[2] && a.ended == b.ended && a.rbsp == b.rbsp && a.behind == b.behind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<UnitView> plain = ReadUnits(data, size, Way::kPlain);
  // One writer for all units, as in a conversion.
  NaluWriter writer;
  for (const UnitView& u : plain)
    if (u.got > 0) CheckEscaping(u.rbsp, writer);
  for (const Way way : {Way::kNoted, Way::kDropped}) {
    const std::vector<UnitView> other = ReadUnits(data, size, way);
    Check(other.size() == plain.size(), "the ways of reading give different unit counts");
    for (size_t i = 0; i < plain.size(); ++i)
      if (!Same(plain[i], other[i])) {
        std::fprintf(stderr, "unit %zu read way %d differs from the plain removal (len %d/%d, rbsp %zu/%zu)\n", i,
                     int(way), plain[i].len, other[i].len, plain[i].rbsp.size(), other[i].rbsp.size());
        std::abort();
      }
  }
  return 0;
}
