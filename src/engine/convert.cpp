// The public entry points.
#include <cerrno>
#include <new>
#include <system_error>

#include "annexb/reader.h"
#include "annexb/writer.h"
#include "cadmere/cadmere.h"
#include "engine/check_verdict.h"
#include "engine/conversion.h"
#include "engine/delivery_rules.h"
#include "engine/stop.h"
#include "version.h"

namespace cadmere {

void Frontend::Status(const std::string&) {}
void Frontend::Progress(int) {}
WarningAnswer Frontend::Warning(const std::string&) { return WarningAnswer::Yes; }
bool Frontend::AbortRequested() { return false; }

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

std::filesystem::path DefaultOutputPath(const std::filesystem::path& input, const Options& options) {
  // A name's leading dot does not start an extension: ".hidden" keeps it.
  std::filesystem::path stem = input.stem();
  if (options.undo) {
    const std::filesystem::path inner = stem.extension();
    if (inner == ".pulldown" && !stem.stem().empty()) stem = stem.stem();
  }
  std::filesystem::path out = input;
  out.replace_filename(stem);
  out += options.undo ? ".film.264" : ".pulldown.264";
  return out;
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
      throw f.kind == ReadFailure::kUnitTooLarge ? Refusal("NAL unit too large (over 1 GiB)")
                                                 : Failure("Cannot read input file");
    } catch (const WriteFailure& f) {
      const std::string reason = std::generic_category().message(f.error ? f.error : EIO);
      throw Failure("Cannot write output file: " + reason + conversion.DiscardOutput());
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
      throw f.kind == ReadFailure::kUnitTooLarge ? Refusal("NAL unit too large (over 1 GiB)")
                                                 : Failure("Cannot read input file");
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
