// The public entry points.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "annexb/reader.h"
#include "annexb/writer.h"
#include "cadmere/cadmere.h"
#include "engine/cadence.h"
#include "engine/check_verdict.h"
#include "engine/conversion.h"
#include "engine/delivery_rules.h"
#include "engine/file_io.h"
#include "engine/stop.h"
#include "version.h"

namespace cadmere {

void Frontend::Status(const std::string&) {}
void Frontend::Progress(int) {}
WarningAnswer Frontend::Warning(const std::string&) { return WarningAnswer::Yes; }
bool Frontend::AbortRequested() { return false; }
void Frontend::Note(const std::string&) {}
void Frontend::Facts(const StreamReport&) {}

void Frontend::Report(const std::string& text) {
  if (all_silenced_) return;
  if (silenced_.count(text)) return;
  switch (Warning(text)) {
    case WarningAnswer::No:
      silenced_.insert(text);
      break;
    case WarningAnswer::Cancel:
      all_silenced_ = true;
      break;
    case WarningAnswer::Yes:
      break;
  }
}

void Frontend::ForgetAnswers() {
  silenced_.clear();
  all_silenced_ = false;
}

namespace {

// The inner extension each cadence's output carries: ".pulldown" for 3:2,
// ".pulldown-64" and the like for the others, so that outputs of two
// cadences never take each other's name.
std::string CadenceSuffix(const std::string& cadence) {
  return cadence == "32" ? ".pulldown" : ".pulldown-" + cadence;
}

// Whether the inner extension is what the other direction added: undoing
// takes off any cadence's, converting takes off undoing's. (A name's own
// is kept, so that converting x.pulldown.264 again is never aimed at
// itself.)
bool TakenOff(const std::filesystem::path& inner, bool undo) {
  if (!undo) return inner == ".film";
  for (const Cadence& c : Cadences())
    if (inner == CadenceSuffix(c.name)) return true;
  return false;
}

Stop ReadStop(const ReadFailure& f, const std::filesystem::path& input) {
  if (f.kind == ReadFailure::kUnitTooLarge) return Refusal("NAL unit too large (over 1 GiB)");
  return Failure("Cannot read input file " + QuotedName(input) + ": " +
                 std::generic_category().message(f.error ? f.error : EIO));
}

}  // namespace

std::filesystem::path DefaultOutputPath(const std::filesystem::path& input, const Options& options) {
  // A name's leading dot does not start an extension: ".hidden" keeps it.
  std::filesystem::path stem = input.stem();
  // x.film.264 gives x.pulldown.264; x.pulldown-64.264 undone gives
  // x.film.264.
  if (TakenOff(stem.extension(), options.undo) && !stem.stem().empty()) stem = stem.stem();
  std::filesystem::path out = input;
  out.replace_filename(stem);
  out += (options.undo ? std::string(".film") : CadenceSuffix(options.pulldown)) + ".264";
  return out;
}

std::string ShellWord(const std::filesystem::path& path) {
  std::string name = PathText(path);
  if (!name.empty() && name[0] == '-') name = "./" + name;
  bool plain = !name.empty();
  for (unsigned char c : name)
    plain = plain && (std::isalnum(c) || c >= 0x80 || std::strchr("_./:=+,@%-", c) != nullptr
#ifdef _WIN32
                      || c == '\\'
#endif
                     );
  if (plain) return name;
#ifdef _WIN32
  return "\"" + name + "\"";
#else
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

const char* VersionString() { return "Cadmere " CADMERE_VERSION; }

Result Convert(const std::filesystem::path& input, const Options& options, Frontend& frontend) {
  Result result;
  try {
    Conversion conversion(input, options, frontend);
    result.output = conversion.output();
    try {
      conversion.Run();
    } catch (const ReadFailure& f) {
      throw ReadStop(f, input);
    } catch (const WriteFailure& f) {
      const std::string reason = std::generic_category().message(f.error ? f.error : EIO);
      throw Failure("Cannot write output file " + QuotedName(conversion.output()) + ": " + reason +
                    conversion.DiscardOutput());
    }
  } catch (const Stop& stop) {
    result.status = stop.status;
    result.message = stop.message;
    result.caption = stop.caption;
  } catch (const std::bad_alloc&) {
    result.status = Status::Failed;
    result.message = "Not enough memory";
    result.caption = "Error";
  }
  return result;
}

StreamReport Check(const std::filesystem::path& input, const Options& options, Frontend& frontend) {
  StreamReport report;
  try {
    Conversion conversion(input, options, frontend);
    try {
      conversion.Check(report);
    } catch (const ReadFailure& f) {
      throw ReadStop(f, input);
    }
  } catch (const Stop& stop) {
    report.aborted = stop.status == Status::Aborted;
    report.error = stop.message;
    report.convert = report.undo = stop.message;
  } catch (const std::bad_alloc&) {
    report.error = report.convert = report.undo = "Not enough memory";
  }
  // The verdicts are functions of the report alone.
  if (!report.aborted) {
    JudgeReport(report, options.expect);
    if (!options.target.empty()) report.target_faults = DeliveryFaults(report, options.target);
  }
  return report;
}

}  // namespace cadmere
