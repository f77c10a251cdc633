#include "annexb/writer.h"

#include <cstring>

#include "annexb/emulation.h"
#include "engine/frontend.h"

NaluWriter Writer;

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// Short pieces of an escaped unit (the start code, the inserted 0x03 bytes
// and the runs between close insertions) are gathered here; long runs go to
// the file straight from the unit, so a unit that needs no escaping is never
// copied. The area is emptied before every return, so the file sees the
// unit's bytes in order whatever else writes to it.
constexpr size_t kStagingSize = 64 * 1024;
constexpr size_t kDirectRun = 4096;  // runs from this length on are not staged
uint8_t Staging[kStagingSize];
size_t Staged = 0;

void DrainStaging() {
  const size_t n = Staged;
  Staged = 0;
  WriteOutputBytes(Staging, n);
}

void Put(const uint8_t* data, size_t len) {
  if (len >= kDirectRun) {
    DrainStaging();
    WriteOutputBytes(data, len);
    return;
  }
  if (kStagingSize - Staged < len) DrainStaging();
  std::memcpy(Staging + Staged, data, len);
  Staged += len;
}

void PutByte(uint8_t b) {
  if (Staged == kStagingSize) DrainStaging();
  Staging[Staged++] = b;
}

}  // namespace

void WriteOutputBytes(const uint8_t* data, size_t len) {
  if (len && std::fwrite(data, 1, len, Writer.file) != len)
    StopWithError("Cannot write output file", "Error");
}

// The same bytes as EscapeInto, handed to the file piece by piece.
void WriteEscapedUnit(const uint8_t* data, int len) {
  Staged = 0;
  Put(kStartCode, 4);
  ForEachEscapedPiece(data, len, Put, [] { PutByte(0x03); });
  DrainStaging();
}

void WriteNALU(NALU& nalu) { WriteEscapedUnit(nalu.buf, nalu.len); }
