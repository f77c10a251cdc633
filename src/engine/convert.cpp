// The public entry points.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "cadmere/cadmere.h"
#include "engine/cadence.h"
#include "engine/file_io.h"
#include "version.h"

namespace cadmere {

using namespace detail;

void Frontend::Status(const std::string&) {}
void Frontend::Progress(int) {}
void Frontend::ProgressBytes(uint64_t) {}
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

// Whether the inner extension is what the other direction added: undoing
// takes off any cadence's, converting takes off undoing's. (A name's own
// is kept, so that converting x.pulldown.264 again is never aimed at
// itself.)
bool TakenOff(const std::filesystem::path& inner, bool undo) {
  if (!undo) return inner == ".film";
  for (const Cadence& c : Cadences())
    if (inner == c.suffix) return true;
  return false;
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
  // Each cadence's output has an inner extension of its own (".pulldown"
  // for 3:2, ".pulldown-64"...), so that outputs of two cadences never take
  // each other's name.
  const Cadence* cadence = FindCadence(options.pulldown);
  out += options.undo ? std::string(".film") : cadence ? std::string(cadence->suffix) : ".pulldown-" + options.pulldown;
  out += ".264";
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

}  // namespace cadmere
