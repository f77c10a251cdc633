#include "cli/cli_frontend.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/frontend.h"
#include "engine/warning.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

CliOptions Options;
bool RunFailed = false;

namespace {

bool progress_on_screen = false;
int last_percent = -1;

bool IsTerminal(std::FILE* f) { return isatty(fileno(f)) != 0; }

}  // namespace

void FinishProgressLine() {
  if (!progress_on_screen) return;
  std::fputs("\r\x1b[K", stderr);
  progress_on_screen = false;
}

void ShowStatus(const char* text) {
  last_percent = -1;
  if (Options.quiet) return;
  FinishProgressLine();
  std::fprintf(stderr, "%s\n", text);
}

void ShowProgress(int percent) {
  if (Options.quiet || percent == last_percent || !IsTerminal(stderr)) return;
  last_percent = percent;
  const int clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  char bar[41];
  const int filled = clamped * 40 / 100;
  for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
  bar[40] = 0;
  std::fprintf(stderr, "\r[%s] %3d%%", bar, clamped);
  std::fflush(stderr);
  progress_on_screen = true;
}

void EnableRunControls(int) {}

void StopWithError(const char* text, const char* caption) {
  FinishProgressLine();
  std::fprintf(stderr, "%s: %s\n", caption, text);
  RunFailed = true;
  throw RunStopped{};
}

WarningAnswer AskWarning(const char* text) {
  FinishProgressLine();
  if (!Options.no_prompt && IsTerminal(stdin) && IsTerminal(stderr)) {
    std::fprintf(stderr, "Warning: %s\n", text);
    for (;;) {
      std::fputs("Continue showing this warning? [Y]es, [n]o, [c]ancel all: ", stderr);
      std::fflush(stderr);
      char line[64];
      if (!std::fgets(line, sizeof line, stdin)) {
        std::fputc('\n', stderr);
        return kAnswerCancel;
      }
      const char c = line[0];
      if (c == '\n' || c == 'y' || c == 'Y') return kAnswerYes;
      if (c == 'n' || c == 'N') return kAnswerNo;
      if (c == 'c' || c == 'C') return kAnswerCancel;
    }
  }
  // Not interactive: report the message alone, once per distinct text.
  std::string message = text;
  const size_t question_len = std::strlen(kWarningQuestion);
  if (message.size() >= question_len &&
      message.compare(message.size() - question_len, question_len, kWarningQuestion) == 0)
    message.resize(message.size() - question_len);
  if (message.empty() || message.back() != '\n') message += '\n';
  std::fprintf(stderr, "Warning: %s", message.c_str());
  return kAnswerNo;
}
