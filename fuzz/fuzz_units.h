// Shared pieces of the parser targets, which look inside the engine: a
// silent Diagnostics, exactly sized heap copies (so that AddressSanitizer
// sees any read past a unit), the length-prefixed unit lists that the slice
// and SEI targets read, the write-back check of the syntax descriptions, and
// the parser side of the two passes over a unit list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream/diagnostics.h"
#include "bitstream/syntax.h"
#include "paramsets/tables.h"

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

// Pass 1 over the units (parameter sets stored, slices tracked into
// pictures, and with sei set the SEI messages read and their picture-timing
// delays logged), the pulldown plan and the HRD plan, then pass 2 with the
// picture-timing messages rewritten as the conversion does, under the
// cadence the last byte of the input chooses; the flags planned are named
// as --check and --undo name them. Every intact read is checked with
// CheckWriteBack.
void RunUnitPasses(const std::vector<std::vector<uint8_t>>& units, bool sei);
