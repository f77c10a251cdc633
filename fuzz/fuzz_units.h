// Shared pieces of the parser targets, which look inside the engine: a
// silent Diagnostics, exactly sized heap copies (so that AddressSanitizer
// sees any read past a unit), the length-prefixed unit lists that the slice
// and SEI targets read, the write-back check of the syntax descriptions, and
// the parsers and the engine over a unit list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream/diagnostics.h"
#include "bitstream/syntax.h"
#include "paramsets/tables.h"

using namespace cadmere::detail;

// Prints what failed and aborts, unless ok.
void Check(bool ok, const char* what);

// Warnings go nowhere; each must have a text.
class FuzzDiagnostics final : public Diagnostics {
 public:
  void Warning(const char* format, ...) override;
};

// Empty parameter-set tables for one input. Their large tables are kept
// from input to input and copied over from empty ones: allocating them
// afresh would cost every input more than the parse.
ParamSetTables& FreshTables();

// data[0..size) in a heap block of exactly that size.
std::unique_ptr<uint8_t[]> HeapCopy(const uint8_t* data, size_t size);

// Input split into units: each is a 16-bit big-endian length and that many
// bytes, the NAL header byte first and no emulation prevention (a short last
// unit takes what is left); empty units are dropped.
std::vector<std::vector<uint8_t>> SplitUnits(const uint8_t* data, size_t size);

// Walking a structure with SyntaxWriter (write(w)) must give back the first
// `bits` bits of data: what a read of the same structure took, when that
// read was intact (every element read, each within its range).
void CheckBits(const char* what, const uint8_t* data, int64_t bits, const std::vector<uint8_t>& written,
               int64_t written_bits);
template <class Write>
void CheckWriteBack(const char* what, const uint8_t* data, int64_t bits, Write write) {
  std::vector<uint8_t> out;
  BitWriter bw(out);
  SyntaxWriter w(bw);
  write(w);
  CheckBits(what, data, bits, out, bw.position());
}

// The parsers over the units (parameter sets stored, slices tracked into
// pictures, with sei set the SEI messages read), every intact read checked
// with CheckWriteBack; then the engine itself (StreamConverter) over the
// units as a byte stream fed in small pieces, under the cadence and the
// undo the last byte of the input chooses: its output must be whole units,
// and a finished conversion's pictures each get one display position and
// the cadence's pic_struct there, which --check and --undo name as the
// cadence flagged.
void RunUnitPasses(const std::vector<std::vector<uint8_t>>& units, bool sei);
