// The public entry points.
#include <new>

#include "annexb/reader.h"
#include "annexb/writer.h"
#include "cadmere/cadmere.h"
#include "engine/stop.h"
#include "version.h"

namespace cadmere {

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

const char* VersionString() { return "Cadmere " CADMERE_VERSION; }

}  // namespace cadmere
