#include "engine/conversion.h"

#include <cerrno>
#include <cstdarg>
#include <system_error>

#include "annexb/emulation.h"
#include "engine/file_io.h"
#include "engine/file_identity.h"
#include "engine/stop.h"

namespace {

// The room a warning text has: the dialog appends its question to it, and
// the two fit a box of 1024 characters.
constexpr size_t kWarningRoom = 1024 - 121;

}  // namespace

Conversion::Conversion(const std::filesystem::path& input, const cadmere::Options& options,
                       cadmere::Frontend& frontend)
    : options_(options),
      cadence_(FindCadence(options.pulldown)),
      input_(input),
      output_(options.output.empty() ? cadmere::DefaultOutputPath(input, options) : options.output),
      frontend_(frontend),
      // Every unit read goes straight to ProcessUnit: the reader may drop
      // the emulation prevention bytes while it gathers the unit.
      reader_(*this, true) {}

Conversion::~Conversion() { CloseFiles(); }

void Conversion::Warning(const char* format, ...) {
  char text[kWarningRoom];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  frontend_.Report(text);
}

void Conversion::CloseFiles() {
  if (in_) std::fclose(in_);
  in_ = nullptr;
  out_.Discard();
}

void Conversion::OpenInput() {
  // Both passes read the file from its start: a pipe or a device cannot be
  // read twice (and opening a pipe may wait for ever).
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(input_, ec).type();
  if (!ec && type == std::filesystem::file_type::directory)
    throw Failure(QuotedName(input_) + " is a folder, not a file");
  if (!ec && type != std::filesystem::file_type::regular)
    throw Failure("Cannot read input file " + QuotedName(input_) +
                  ": it is not a plain file (a pipe or a device), and both passes read it from its start");
  errno = 0;
  in_ = OpenFile(input_, false);
  // No name (an empty source box) has no file to name and no reason.
  if (!in_ && input_.empty()) throw Failure("Cannot open input file");
  if (!in_)
    throw Failure("Cannot open input file " + QuotedName(input_) + ": " +
                  std::generic_category().message(errno ? errno : ENOENT));
  input_size_ = FileSize(in_);
}

void Conversion::OpenOutput() {
  // Never truncate the input through another name or a link to it.
  std::error_code ec;
  const std::string cannot = "Cannot open output file " + QuotedName(output_) + ": ";
  if (std::filesystem::equivalent(input_, output_, ec)) throw Failure(cannot + "the name is the input file");
  std::string reason;
  if (!out_.Open(output_, reason)) throw Failure(cannot + reason);
  writer_.Start(out_.file());
}

void Conversion::CheckInputUnchanged(bool by_handle) {
  if (!(IdentityOf(input_) == input_identity_) || (by_handle && !(IdentityOf(in_) == input_identity_)))
    throw Failure("The input file changed during the conversion");
}

FileKind Conversion::SniffFileKind(std::string& refusal) {
  uint8_t head[kFileKindHead];
  const size_t got = std::fread(head, 1, sizeof head, in_);
  // A file that cannot be read is not an empty one: the reader reports it.
  const bool failed = std::ferror(in_);
  std::rewind(in_);
  const FileKind kind = failed && got == 0 ? FileKind::Unknown : DetectFileKind(head, got);
  if (kind != FileKind::Unknown) {
    refusal = ForeignFileMessage(kind, input_);
  }
  return kind;
}

void Conversion::Run() {
  if (!cadence_) throw Refusal("--pulldown " + options_.pulldown + ": there is no such cadence");
  OpenInput();
  input_identity_ = IdentityOf(in_);
  std::string foreign;
  if (SniffFileKind(foreign) != FileKind::Unknown) throw Refusal(foreign);
  reader_.Start(in_);
  // The output is made before the first pass, so that a name that cannot
  // take it is reported at once, not after a pass over a large file.
  OpenOutput();
  frontend_.Status("Pass 1: analyzing...");
  writing_ = false;
  reader_.DropEmulationPrevention(true);
  RunPass();
  CheckInputUnchanged(true);
  std::fclose(in_);
  in_ = nullptr;
  const int32_t pictures = log_.size();
  PlanBetweenPasses();

  writing_ = true;
  OpenInput();
  // Units come as read: the ones written unchanged need not be escaped
  // again.
  reader_.DropEmulationPrevention(false);
  reader_.Start(in_);
  CheckInputUnchanged(true);
  frontend_.Status("Pass 2: working...");
  RunPass();
  CheckInputUnchanged(true);
  if (pictures_written_ != pictures) throw Failure("The input file changed during the conversion");
  std::fclose(in_);
  in_ = nullptr;
  std::string reason;
  bool taken = false;
  if (!out_.Commit(options_.replace_output ? OutputFile::Existing::Replace : OutputFile::Existing::Keep, reason,
                   taken)) {
    if (taken)
      throw Failure("Output file exists: " + PathText(output_) +
                    " (it appeared during the conversion and is kept; use -y to overwrite)");
    throw Failure("Cannot write output file " + QuotedName(output_) + ": " + reason);
  }
  frontend_.Status("Done!");
}

// One pass: the abort test before every picture, progress after each.
void Conversion::RunPass() {
  sets_.Deactivate();
  sps_seen_ = pps_seen_ = false;
  timing_messages_ = 0;
  pictures_written_ = 0;
  au_timing_ = kNoTiming;
  au_has_timing_ = false;
  au_timing_seen_ = false;
  pictures_ = PictureTracker();
  uint64_t pass_total = 0;
  int last_percent = -1;
  for (;;) {
    if (frontend_.AbortRequested()) throw Stop{cadmere::Status::Aborted, "", ""};
    uint64_t consumed = 0;
    if (ReadNextPicture(consumed) == kEndOfStream) {
      // Messages that no picture under an SPS followed.
      if (!writing_ && !early_timing_.empty()) Warning("no active SPS, timing SEI cannot be parsed\n");
      early_timing_.clear();
      return;
    }
    pass_total += consumed;
    // An input whose size could not be taken shows no progress.
    if (input_size_ != 0) {
      const int percent = int(double(pass_total) * 100.0 / double(input_size_));
      if (percent != last_percent) frontend_.Progress(percent > 100 ? 100 : percent);
      last_percent = percent;
    }
  }
}

Conversion::UnitResult Conversion::ReadNextPicture(uint64_t& consumed) {
  NALU nalu;
  for (;;) {
    const int got = reader_.Next(nalu);
    if (got < 0) {
      Warning("Error while getting the Annex B NALU, exit\n");
      return kEndOfStream;
    }
    if (got == 0) return kEndOfStream;
    consumed += uint64_t(nalu.len);
    const UnitResult result = ProcessUnit(nalu);
    if (result != kGoOn) return result;
  }
}

Conversion::UnitResult Conversion::ProcessUnit(NALU& nalu) {
  // --check: the unit's bytes in the byte stream, as the NAL HRD counts them.
  const uint64_t nal_bytes = uint64_t(nalu.len - nalu.start_code_len);
  nalu.buf += nalu.start_code_len;
  nalu.len -= nalu.start_code_len;
  // Slices are most of a stream's bytes and pass 2 writes them unchanged:
  // one whose escaping is canonical goes out as it came in.
  escaped_as_read_ = writing_ && (nalu.nal_unit_type == 1 || nalu.nal_unit_type == 5) && reader_.CanonicalEscaping();
  if (!escaped_as_read_) nalu.len = reader_.RemoveEmulationPrevention(nalu);
  // A unit whose forbidden bit is set is not H.264: it is left out.
  if (nalu.forbidden_zero_bit) return kGoOn;

  UnitResult result = kGoOn;
  sei_replacement_ = sei_drop_ = false;
  rbsp_out_.clear();
  switch (nalu.nal_unit_type) {
    case 1:
    case 5:
      if (sps_seen_ && pps_seen_) result = HandleSlice(nalu);
      break;
    case 2:
      Warning("data partitioning not implemented\n");
      break;
    case 3:
      Warning("found data partition B without matching DP A, discarding\n");
      break;
    case 4:
      Warning("found data partition C without matching DP A, discarding\n");
      break;
    case 6:
      HandleSei(nalu);
      break;
    case 7:
      sps_seen_ = true;
      HandleSps(nalu);
      break;
    case 8:
      pps_seen_ = true;
      HandlePps(nalu);
      break;
    case 9:
    case 10:
    case 12:
      break;
    case 11:
      // A check reports the whole file, and how much of it a conversion
      // keeps.
      if (checking_) {
        // The verdicts are those of what a conversion reads: the pictures
        // so far.
        if (pictures_kept_ < 0 && !reader_.Ended()) {
          pictures_kept_ = log_.size();
          plan_ = BuildPulldownPlan(log_, *cadence_);
          CheckVerdicts(kept_convert_, kept_undo_);
        }
        break;
      }
      result = kEndOfStream;
      if (!writing_ && !reader_.Ended())
        Warning("End-of-stream NAL unit before the end of the file: what follows it is left out\n");
      break;
    case 13:
    case 14:
    case 15:
    case 19:
    case 20:
    case 21:
      if (!writing_ && !(noted_unit_types_ & (1u << nalu.nal_unit_type))) {
        noted_unit_types_ |= 1u << nalu.nal_unit_type;
        const int t = nalu.nal_unit_type;
        const char* what = t == 13   ? "sequence parameter set extension"
                           : t == 14 ? "prefix unit of a scalable or multiview stream"
                           : t == 15 ? "subset sequence parameter set"
                           : t == 19 ? "auxiliary slice"
                           : t == 20 ? "slice extension of a scalable or multiview stream"
                                     : "slice extension of a 3D stream";
        Warning("NAL unit type %d (%s) is passed through unchanged%s\n", t, what,
                (t == 15 || t == 20 || t == 21)
                    ? "; in a multiview (3D) stream the second view keeps its own timing and is not flagged"
                    : "");
      }
      break;
    default:
      Warning("Found NALU type %d, len %d undefined, ignore NALU, moving on\n", nalu.nal_unit_type, nalu.len);
      break;
  }
  if (checking_) access_units_.Unit(nalu.nal_unit_type, nal_bytes + 3 + reader_.ZerosBefore(), nal_bytes);
  if (writing_) WriteUnit(nalu);
  return result;
}

void Conversion::WriteUnit(const NALU& nalu) {
  if (sei_drop_) return;
  if (sei_replacement_) {
    writer_.WriteUnit(sei_out_.data(), sei_out_.size());
    return;
  }
  if (synthesized_ >= 0) {
    WriteSynthesizedPicTiming(synthesized_);
    synthesized_ = -1;
  }
  if (!rbsp_out_.empty()) {
    writer_.WriteUnit(rbsp_out_.data(), rbsp_out_.size());
    return;
  }
  if (escaped_as_read_) {
    writer_.WriteEscapedUnit(nalu.buf, size_t(nalu.len));
    return;
  }
  writer_.WriteUnit(nalu.buf, size_t(nalu.len));
}
