#include "annexb/writer.h"

#include <vector>

#include "annexb/emulation.h"
#include "engine/frontend.h"

NaluWriter Writer;

namespace {
const uint8_t kStartCode[4] = {0, 0, 0, 1};
std::vector<uint8_t> EscapedUnit(EscapedRoom(8000000));
}  // namespace

void WriteOutputBytes(const uint8_t* data, size_t len) {
  if (len && std::fwrite(data, 1, len, Writer.file) != len)
    StopWithError("Cannot write output file", "Error");
}

void WriteEscapedUnit(uint8_t* data, int len) {
  if (EscapedUnit.size() < size_t(EscapedRoom(len))) EscapedUnit.resize(size_t(EscapedRoom(len)));
  int n = EscapeInto(data, len, EscapedUnit.data());
  WriteOutputBytes(kStartCode, 4);
  WriteOutputBytes(EscapedUnit.data(), size_t(n));
}

void WriteNALU(NALU& nalu) { WriteEscapedUnit(nalu.buf, nalu.len); }
