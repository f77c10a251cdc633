#include "cli/cli_frontend.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

bool IsTerminal(std::FILE* f) { return isatty(fileno(f)) != 0; }

}  // namespace

void CliFrontend::FinishProgressLine() {
  if (!progress_on_screen_) return;
  std::fputs("\r\x1b[K", stderr);
  progress_on_screen_ = false;
}

void CliFrontend::Status(const std::string& text) {
  last_percent_ = -1;
  if (options_.quiet) return;
  FinishProgressLine();
  std::fprintf(stderr, "%s\n", text.c_str());
}

void CliFrontend::Progress(int percent) {
  if (options_.quiet || percent == last_percent_ || !IsTerminal(stderr)) return;
  last_percent_ = percent;
  const int clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  char bar[41];
  const int filled = clamped * 40 / 100;
  for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
  bar[40] = 0;
  std::fprintf(stderr, "\r[%s] %3d%%", bar, clamped);
  std::fflush(stderr);
  progress_on_screen_ = true;
}

void CliFrontend::ShowResult(const cadmere::Result& result) {
  FinishProgressLine();
  if (result.status == cadmere::Status::Aborted) {
    if (!options_.quiet) std::fputs("Aborted.\n", stderr);
    return;
  }
  if (result.status != cadmere::Status::Done)
    std::fprintf(stderr, "%s: %s\n", result.caption.c_str(), result.message.c_str());
}

cadmere::WarningAnswer CliFrontend::Warning(const std::string& text) {
  FinishProgressLine();
  std::string message = text;
  if (message.empty() || message.back() != '\n') message += '\n';
  if (!options_.no_prompt && IsTerminal(stdin) && IsTerminal(stderr)) {
    std::fprintf(stderr, "Warning: %s", message.c_str());
    for (;;) {
      std::fputs("Continue showing this warning? [Y]es, [n]o, [c]ancel all: ", stderr);
      std::fflush(stderr);
      char line[64];
      if (!std::fgets(line, sizeof line, stdin)) {
        std::fputc('\n', stderr);
        return cadmere::WarningAnswer::Cancel;
      }
      const char c = line[0];
      if (c == '\n' || c == 'y' || c == 'Y') return cadmere::WarningAnswer::Yes;
      if (c == 'n' || c == 'N') return cadmere::WarningAnswer::No;
      if (c == 'c' || c == 'C') return cadmere::WarningAnswer::Cancel;
    }
  }
  // Not interactive: report the message alone, once per distinct text.
  std::fprintf(stderr, "Warning: %s", message.c_str());
  return cadmere::WarningAnswer::No;
}
