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
// Yes silences nothing, so under this default a repeated text reaches Warning each time.
WarningAnswer Frontend::Warning(const std::string&) { return WarningAnswer::Yes; }
bool Frontend::AbortRequested() { return false; }
void Frontend::Note(const std::string&) {}
void Frontend::Facts(const StreamReport&) {}

// Answers are kept by exact text: after a No, the same warning with another number in it is asked
// about again.
void Frontend::Report(const std::string& text) {
  if (all_silenced_) return;
  if (silenced_.count(text)) return;
  switch (Warning(text)) {
    case WarningAnswer::No:
      silenced_.insert(text);
      break;
    // Silences every later text, not just this one, until ForgetAnswers; nothing is stopped here.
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

std::string ShellWord(const std::filesystem::path& path) {
  std::string name = PathText(path);
  // A leading dash would be read as an option: -a.264 becomes ./-a.264.
  if (!name.empty() && name[0] == '-') name = "./" + name;
  // An empty name must be quoted, or the argument would vanish from the command line.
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
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // one and reopens: it's becomes 'it'\''s'.
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

const char* VersionString() { return "Cadmere " CADMERE_VERSION; }

}  // namespace cadmere
