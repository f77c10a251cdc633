// The Annex B reader over an in-memory file, with emulation prevention
// removed from and rebuilt for every unit.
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

void CheckEscaping(const uint8_t* unit, int len) {
  // The parsers' view: emulation prevention removed (in a copy).
  std::vector<uint8_t> rbsp(unit, unit + len);
  const int n = RemoveEmulationPrevention(rbsp.data(), len, 1);
  Check(n >= 0 && n <= len, "removal grew the unit");
  if (n > 0) Check(rbsp[0] == unit[0], "removal touched the header byte");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreshProcess();
  std::FILE* f = fmemopen(const_cast<uint8_t*>(size ? data : reinterpret_cast<const uint8_t*>("")),
                          size ? size : 1, "rb");
  if (!f) std::abort();
  if (!size) std::fgetc(f);  // an empty file: fmemopen needs one byte
  Reader.file = f;
  ResetStreamState();
  FillInputBuffer();
  uint64_t total = 0;
  NALU nalu;
  for (int calls = 0;; ++calls) {
    Check(calls <= int(size) + 2, "reader does not end");
    const int got = GetAnnexbNALU(nalu);
    Check(got >= -1 && got <= 1, "reader result");
    if (got == 0) break;
    if (got < 0) continue;  // no start code within the search window
    Check(nalu.start_code_len == 3 && nalu.len >= 3, "unit length");
    Check(nalu.buf[0] == 0 && nalu.buf[1] == 0 && nalu.buf[2] == 1, "unit start code");
    total += uint64_t(nalu.len);
    Check(total <= size, "units longer than the input");
    const uint8_t* unit = nalu.buf + 3;
    const int len = nalu.len - 3;
    for (int i = 0; i + 2 < len; ++i)
      Check(!(unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1), "start code inside a unit");
    if (!Reader.StreamEnded && len > 0) Check(unit[len - 1] != 0, "zero before a start code kept");
    if (len > 0) Check(nalu.nal_unit_type == (unit[0] & 0x1f), "header fields");
    CheckEscaping(unit, len);
  }
  Reader.file = nullptr;
  std::fclose(f);
  return 0;
}
