#include "engine/conversion.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "annexb/emulation.h"
#include "annexb/writer.h"
#include "engine/frontend.h"
#include "engine/hrd_timing.h"
#include "engine/pulldown_plan.h"
#include "engine/run_state.h"
#include "engine/warning.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "picture/slice.h"
#include "sei/sei.h"

RunFlags Run;
std::atomic<int> AbortRequested{0};
ConversionFiles Files;

namespace {

NALU Nalu;

#ifdef _WIN32
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif

// The size through a second handle, as an unsigned 64-bit count of bytes.
uint64_t TakeFileSize(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return 0;
  int64_t size = 0;
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) == 0) size = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
#endif
  std::fclose(f);
  return size > 0 ? uint64_t(size) : 0;
}

void CloseFile(std::FILE*& f) {
  if (f) std::fclose(f);
  f = nullptr;
}

void ShowPassProgress(uint64_t pass_total) {
  // An input whose size could not be taken (a pipe) shows no progress.
  if (Files.InputFileSize == 0) return;
  const double percent = double(pass_total) * 100.0 / double(Files.InputFileSize);
  ShowProgress(int(uint32_t(int64_t(percent))));
}

// One pass: the abort test before every picture, progress after each.
void RunPass() {
  uint64_t pass_total = 0;
  for (;;) {
    if (AbortRequested.load(std::memory_order_relaxed)) {
      ShowProgress(0);
      return;
    }
    Files.BytesConsumed = 0;
    if (ReadNextPicture() == kEndOfStream) return;
    pass_total += Files.BytesConsumed;
    ShowPassProgress(pass_total);
  }
}

void WriteUnit(NALU& nalu, int result, int sei_result) {
  if (Run.StreamHasPicTiming && nalu.nal_unit_type == 6 && sei_result == 1 && ReplacementSei.built) {
    WriteEscapedUnit(ReplacementSei.data.data(), ReplacementSei.len);
    return;
  }
  if (!Run.StreamHasPicTiming && result == kLoggedPicture) WriteSynthesizedPicTiming();
  WriteNALU(nalu);
}

void Run2Passes() {
  Run = RunFlags();
  // Every unit read goes straight to ProcessNALU: the reader may drop the
  // emulation prevention bytes while it gathers the unit.
  Reader.RemovesEmulationPrevention = 1;
  // Both passes read the file from its start: a pipe or a device cannot be
  // read twice (and opening a pipe may wait for ever).
  std::error_code status_error;
  const std::filesystem::file_type type = std::filesystem::status(Files.InputFileName, status_error).type();
  if (!status_error && type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory)
    StopWithError("Cannot read input file", "Error");
  Reader.file = std::fopen(Files.InputFileName.c_str(), "rb");
  if (!Reader.file) StopWithError("Cannot open input file", "Error");
  Files.InputFileSize = TakeFileSize(Files.InputFileName);
  ShowStatus("Pass 1: analyzing...");
  EnableRunControls(1);

  ResetStreamState();
  FillInputBuffer();
  ClearPictureLog();
  ResetHrdTiming();
  RunPass();
  CloseFile(Reader.file);
  BuildPulldownPlan();
  PlanHrdTiming();

  Run.WritingPass = 1;
  Reader.file = std::fopen(Files.InputFileName.c_str(), "rb");
  if (!Reader.file) StopWithError("Cannot open input file", "Error");
  Files.OutputFileName = MakeOutputFileName(Files.InputFileName, kWindowsPaths);
  // Never truncate the input through another name or a link to it.
  std::error_code ec;
  if (std::filesystem::equivalent(Files.InputFileName, Files.OutputFileName, ec))
    StopWithError("Cannot open output file", "Error");
  Writer.file = std::fopen(Files.OutputFileName.c_str(), "wb");
  if (!Writer.file) StopWithError("Cannot open output file", "Error");
  ShowStatus("Pass 2: working...");
  EnableRunControls(1);
  ResetStreamState();
  FillInputBuffer();
  RunPass();
  CloseFile(Reader.file);
  std::FILE* out = Writer.file;
  Writer.file = nullptr;
  if (std::fclose(out) != 0) StopWithError("Cannot write output file", "Error");
  ShowStatus("Done!");
  EnableRunControls(0);
}

}  // namespace

void ResetStreamState() {
  Nalu = NALU();
  ActiveSPS = nullptr;
  Run.SpsSeen = 0;
  Run.PpsSeen = 0;
  Plan.PlanCursor = 0;
  const int32_t cadence[4] = {5, 4, 6, 3};
  for (int i = 0; i < 4; ++i) Plan.CadencePattern[i] = cadence[i];
  Reader.SeekFirstStartCode = 1;
  Reader.StreamEnded = 0;
  ResetPictureState();
}

void ResetProcessState() {
  Run = RunFlags();
  AbortRequested = 0;
  for (SeqParset& sps : SpsTable) sps = SeqParset();
  for (PicParset& pps : PpsTable) {
    if (pps.valid) delete[] pps.slice_group_id;
    pps = PicParset();
  }
  ActiveSPS = nullptr;
  LastStoredSPS = nullptr;
  ActivePPS = nullptr;
  Picture = PictureState();
  Plan = PulldownPlan();
  ResetHrdTiming();
  ReplacementSei = ReplacementSeiUnit();
  ResetWarningReporter();
  ResetStreamState();
}

void ConversionThread() {
  try {
    Run2Passes();
  } catch (const RunStopped&) {
    // The box has been shown; the files are closed below, every unit written
    // so far kept.
  }
  CloseFile(Reader.file);
  CloseFile(Writer.file);
  Reader.RemovesEmulationPrevention = 0;
}

int ReadNextPicture() {
  for (;;) {
    const int got = GetAnnexbNALU(Nalu);
    if (got < 0) {
      ReportWarning("Error while getting the Annex B NALU, exit\n");
      return kEndOfStream;
    }
    if (got == 0) return kEndOfStream;
    Files.BytesConsumed += uint32_t(Nalu.len);
    const int result = ProcessNALU(Nalu);
    if (result != kGoOn) return result;
  }
}

int ProcessNALU(NALU& nalu) {
  nalu.buf += nalu.start_code_len;
  nalu.len -= nalu.start_code_len;
  nalu.len = RemoveReadUnitEmulationPrevention(nalu);
  if (nalu.forbidden_zero_bit) return kGoOn;

  int result = kGoOn;
  int sei_result = 0;
  switch (nalu.nal_unit_type) {
    case 1:
    case 5:
      if (Run.SpsSeen && Run.PpsSeen && HandleSlice(nalu) == kLoggedPicture) {
        result = kLoggedPicture;
        if (!Run.WritingPass) LogPicture(Picture.PicOrderCnt, Picture.IdrPicture);
      }
      break;
    case 2:
      ReportWarning("data partitioning not implemented\n");
      break;
    case 3:
      ReportWarning("found data partition B without matching DP A, discarding\n");
      break;
    case 4:
      ReportWarning("found data partition C without matching DP A, discarding\n");
      break;
    case 6:
      sei_result = ParseSEI(nalu.buf, nalu.len);
      break;
    case 7:
      Run.SpsSeen = 1;
      ProcessSPS(nalu);
      break;
    case 8:
      Run.PpsSeen = 1;
      ProcessPPS(nalu);
      break;
    case 9:
    case 10:
    case 12:
      break;
    case 11:
      result = kEndOfStream;
      if (!Run.WritingPass && !Reader.StreamEnded)
        ReportWarning("End-of-stream NAL unit before the end of the file: what follows it is left out\n");
      break;
    default:
      ReportWarning("Found NALU type %d, len %d undefined, ignore NALU, moving on\n", nalu.nal_unit_type,
                    nalu.len);
      break;
  }
  if (Run.WritingPass) WriteUnit(nalu, result, sei_result);
  return result;
}
