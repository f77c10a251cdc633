// The Annex B reader over an in-memory file, with emulation prevention
// removed from and rebuilt for every unit. The three ways of removing it
// (in place after reading, from the bytes the reader noted, and dropped
// while the conversion run's reader gathers the unit) must agree on every
// unit, including the bytes behind its RBSP that a parser may look at.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "annexb/emulation.h"
#include "annexb/reader.h"
#include "engine/conversion.h"
#include "fuzz_frontend.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "annexb: %s\n", what);
    std::abort();
  }
}

bool HasStartCodePattern(const uint8_t* d, int len) {
  for (int i = 0; i + 2 < len; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] <= 2) return true;
  return false;
}

void CheckEscaping(const std::vector<uint8_t>& rbsp) {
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

// Reads the whole input. way 0: the reader as the parser tests use it, then
// RemoveEmulationPrevention; way 1: the same reader, then the removal from
// the bytes it noted; way 2: the conversion run's reader, which drops the
// bytes while gathering.
std::vector<UnitView> ReadUnits(const uint8_t* data, size_t size, int way) {
  FreshProcess();
  std::FILE* f = fmemopen(const_cast<uint8_t*>(size ? data : reinterpret_cast<const uint8_t*>("")),
                          size ? size : 1, "rb");
  if (!f) std::abort();
  if (!size) std::fgetc(f);  // an empty file: fmemopen needs one byte
  Reader.file = f;
  Reader.RemovesEmulationPrevention = way == 2;
  ResetStreamState();
  FillInputBuffer();
  std::vector<UnitView> units;
  uint64_t total = 0;
  NALU nalu;
  for (int calls = 0;; ++calls) {
    Check(calls <= int(size) + 2, "reader does not end");
    UnitView u;
    u.got = GetAnnexbNALU(nalu);
    Check(u.got >= -1 && u.got <= 1, "reader result");
    if (u.got == 0) break;
    units.push_back(u);
    if (u.got < 0) continue;  // no start code within the search window
    UnitView& v = units.back();
    Check(nalu.start_code_len == 3 && nalu.len >= 3, "unit length");
    Check(nalu.buf[0] == 0 && nalu.buf[1] == 0 && nalu.buf[2] == 1, "unit start code");
    total += uint64_t(nalu.len);
    Check(total <= size, "units longer than the input");
    v.len = nalu.len;
    v.header[0] = nalu.forbidden_zero_bit;
    v.header[1] = nalu.nal_ref_idc;
    v.header[2] = nalu.nal_unit_type;
    v.ended = Reader.StreamEnded != 0;
    nalu.buf += 3;
    nalu.len -= 3;
    const int len = nalu.len;
    // The unit as framed in the input: no start code inside it, and no zero
    // left from before the next start code.
    const uint8_t* raw = nalu.buf;
    if (way == 0) {
      for (int i = 0; i + 2 < len; ++i)
        Check(!(raw[i] == 0 && raw[i + 1] == 0 && raw[i + 2] == 1), "start code inside a unit");
      if (!v.ended && len > 0) Check(raw[len - 1] != 0, "zero before a start code kept");
      if (len > 0) Check(v.header[2] == (raw[0] & 0x1f), "header fields");
    }
    const int n = way == 0 ? RemoveEmulationPrevention(nalu.buf, len, 1) : RemoveReadUnitEmulationPrevention(nalu);
    Check(n >= 0 && n <= len, "removal grew the unit");
    v.rbsp.assign(nalu.buf, nalu.buf + n);
    v.behind.assign(nalu.buf + n, nalu.buf + len + (v.ended ? 0 : 1));
  }
  Reader.file = nullptr;
  Reader.RemovesEmulationPrevention = 0;
  std::fclose(f);
  return units;
}

void CheckUnits(const std::vector<UnitView>& units) {
  for (const UnitView& u : units)
    if (u.got > 0) CheckEscaping(u.rbsp);
}

bool Same(const UnitView& a, const UnitView& b) {
  return a.got == b.got && a.len == b.len && a.header[0] == b.header[0] && a.header[1] == b.header[1] &&
         a.header[2] == b.header[2] && a.ended == b.ended && a.rbsp == b.rbsp && a.behind == b.behind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<UnitView> plain = ReadUnits(data, size, 0);
  CheckUnits(plain);
  for (int way = 1; way <= 2; ++way) {
    const std::vector<UnitView> other = ReadUnits(data, size, way);
    Check(other.size() == plain.size(), "the ways of reading give different unit counts");
    for (size_t i = 0; i < plain.size(); ++i)
      if (!Same(plain[i], other[i])) {
        std::fprintf(stderr, "unit %zu read way %d differs from the plain removal (len %d/%d, rbsp %zu/%zu)\n", i,
                     way, plain[i].len, other[i].len, plain[i].rbsp.size(), other[i].rbsp.size());
        std::abort();
      }
  }
  return 0;
}
