// The public entry points.
#include <new>

#include "annexb/reader.h"
#include "annexb/writer.h"
#include "cadmere/cadmere.h"
#include "engine/stop.h"
#include "version.h"

namespace cadmere {

using namespace detail;

void Frontend::Status(const std::string&) {}
void Frontend::Progress(int) {}
void Frontend::ProgressBytes(uint64_t) {}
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

}  // namespace cadmere
