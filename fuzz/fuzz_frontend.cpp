#include "fuzz_frontend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "annexb/writer.h"
#include "engine/conversion.h"
#include "engine/frontend.h"
#include "engine/hrd_timing.h"
#include "engine/pulldown_plan.h"
#include "engine/run_state.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "picture/slice.h"
#include "sei/sei.h"

namespace {
int Errors = 0;
}

void ShowStatus(const char*) {}
void ShowProgress(int percent) {
  // The pass total never exceeds the file size.
  if (percent < 0 || percent > 100) {
    std::fprintf(stderr, "progress out of range: %d\n", percent);
    std::abort();
  }
}
void EnableRunControls(int) {}
WarningAnswer AskWarning(const char* text) {
  if (!text || !*text) std::abort();  // every warning has a text
  return kAnswerYes;
}
void StopWithError(const char* text, const char* caption) {
  if (!text || !caption) std::abort();
  ++Errors;
  throw RunStopped{};
}

void FreshProcess() {
  ResetProcessState();
  Errors = 0;
}

int ErrorCount() { return Errors; }

HeapUnit::HeapUnit(const uint8_t* data, size_t size, size_t spare) : mem(new uint8_t[size + spare]) {
  if (size) std::memcpy(mem.get(), data, size);
  if (spare) std::memset(mem.get() + size, 0, spare);
  nalu.start_code_len = 0;
  nalu.len = int(size);
  nalu.buf = mem.get();
  const uint8_t header = size ? data[0] : 0;
  nalu.forbidden_zero_bit = header >> 7;
  nalu.nal_ref_idc = (header >> 5) & 3;
  nalu.nal_unit_type = header & 0x1f;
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

int ParseUnit(NALU& nalu, unsigned mask) {
  if (nalu.len < 1 || nalu.forbidden_zero_bit) return kGoOn;
  switch (nalu.nal_unit_type) {
    case 1:
    case 5:
      if ((mask & kSliceUnits) && Run.SpsSeen && Run.PpsSeen && HandleSlice(nalu) == kLoggedPicture) {
        if (!Run.WritingPass) LogPicture(Picture.PicOrderCnt, Picture.IdrPicture);
        if (Run.WritingPass && !Run.StreamHasPicTiming) TakePlanEntry();
        return kLoggedPicture;
      }
      return kGoOn;
    case 6:
      return (mask & kSeiUnits) ? ParseSEI(nalu.buf, nalu.len) : 0;
    case 7:
      if (!(mask & kParamUnits)) return kGoOn;
      Run.SpsSeen = 1;
      ProcessSPS(nalu);
      return kGoOn;
    case 8:
      if (!(mask & kParamUnits)) return kGoOn;
      Run.PpsSeen = 1;
      ProcessPPS(nalu);
      return kGoOn;
    default:
      return kGoOn;
  }
}

void RunUnitPasses(const std::vector<std::vector<uint8_t>>& units, unsigned mask, bool write_sei) {
  static std::FILE* sink = std::fopen("/dev/null", "wb");
  try {
    Run = RunFlags();
    ClearPictureLog();
    ResetHrdTiming();
    for (int pass = 0; pass < 2; ++pass) {
      Run.WritingPass = pass;
      ResetStreamState();
      if (pass == 1) {
        // Between the passes, as the run does it.
        BuildPulldownPlan();
        PlanHrdTiming();
      }
      for (const std::vector<uint8_t>& u : units) {
        // The slice and parameter-set parsers may look at the byte behind
        // the unit; SEI payload reads stay inside the unit.
        HeapUnit h(u.data(), u.size(), (u[0] & 0x1f) == 6 ? 0 : 1);
        const int result = ParseUnit(h.nalu, mask);
        if (pass == 1 && write_sei && h.nalu.nal_unit_type == 6 && result == 1 && ReplacementSei.built) {
          if (ReplacementSei.len < 0 || size_t(ReplacementSei.len) > ReplacementSei.data.size()) std::abort();
          Writer.file = sink;
          WriteEscapedUnit(ReplacementSei.data.data(), ReplacementSei.len);
          Writer.file = nullptr;
        }
      }
    }
  } catch (const RunStopped&) {
    Writer.file = nullptr;
  }
}
