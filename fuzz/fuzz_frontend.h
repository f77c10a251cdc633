// Shared pieces of the fuzz targets: a silent front end (every warning
// answered Yes, every error box swallowed), exactly sized heap copies of
// units so that AddressSanitizer sees any access past them, and the
// length-prefixed unit lists that the parser targets read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "annexb/reader.h"

// Back to the state of a fresh process, before every input.
void FreshProcess();

// Errors shown (StopWithError calls) since FreshProcess.
int ErrorCount();

// A unit in a heap block of exactly its length plus spare bytes (zero).
// The record looks as the dispatch leaves it: buf at the header byte, no
// start code, no emulation prevention.
struct HeapUnit {
  HeapUnit(const uint8_t* data, size_t size, size_t spare);
  std::unique_ptr<uint8_t[]> mem;
  NALU nalu;
};

// Input split into units: each is a 16-bit big-endian length and that many
// bytes (a short last unit takes what is left); empty units are dropped.
std::vector<std::vector<uint8_t>> SplitUnits(const uint8_t* data, size_t size);

// The parser part of the dispatch for parameter sets (7, 8), SEI (6) and
// slices (1, 5), without emulation prevention and without writing. Types
// not in the mask are passed over. Returns ParseSEI's result for SEI units,
// else the dispatch result code.
enum : unsigned { kSliceUnits = 1, kSeiUnits = 2, kParamUnits = 4 };
int ParseUnit(NALU& nalu, unsigned mask);

// Pass 1 over the units, the plan, pass 2 over fresh copies of them; a
// stopped run ends there. Writing goes to /dev/null when write_sei is set
// (replacement SEI units only).
void RunUnitPasses(const std::vector<std::vector<uint8_t>>& units, unsigned mask, bool write_sei);
