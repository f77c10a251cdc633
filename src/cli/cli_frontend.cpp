#include "cli/cli_frontend.h"

#include <cstdio>

#include "cli/check_report.h"
#include "cli/terminal.h"

void CliFrontend::BeginFile(const std::string& name, bool several, uint64_t size) {
  name_ = name;
  prefix_ = several ? name + ": " : "";
  size_ = size;
  started_ = Clock::now();
  last_percent_ = -1;
  // Each warning once a file: the answers of the last file go.
  ForgetAnswers();
}

void CliFrontend::FinishProgressLine() {
  if (!progress_on_screen_) return;
  std::fputs("\r\x1b[K", stderr);
  progress_on_screen_ = false;
}

void CliFrontend::Say(const std::string& text) {
  FinishProgressLine();
  std::fprintf(stderr, "%s%s\n", prefix_.c_str(), text.c_str());
  std::fflush(stderr);
}

void CliFrontend::Status(const std::string& text) {
  if (options_.quiet) return;
  Say(text);
}

void CliFrontend::Progress(int percent) {
  if (options_.quiet || options_.no_progress || percent == last_percent_ || !IsTerminal(stderr)) return;
  const Clock::time_point now = Clock::now();
  // At most ten redraws a second.
  if (progress_on_screen_ && now - last_draw_ < std::chrono::milliseconds(100) && percent < 100) return;
  last_percent_ = percent;
  last_draw_ = now;
  const int clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;

  // The input is read once: the run is done when it has all been read.
  const double done = double(clamped) / 100.0;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  char detail[64] = "";
  if (size_ && seconds > 0.2 && done > 0.005) {
    const double rate = double(size_) * done / seconds / 1e6;
    const long left = long(seconds * (1.0 - done) / done + 0.5);
    std::snprintf(detail, sizeof detail, " %.1f MB/s %ld:%02ld left", rate, left / 60, left % 60);
  }
  char percent_text[8];
  std::snprintf(percent_text, sizeof percent_text, " %3d%%", clamped);
  DrawProgress(clamped, percent_text, detail);
}

void CliFrontend::ProgressBytes(uint64_t bytes) {
  if (options_.quiet || !IsTerminal(stderr)) return;
  const Clock::time_point now = Clock::now();
  if (progress_on_screen_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  // A pipe's size is not known: what has been read, and how fast.
  const double seconds = std::chrono::duration<double>(now - started_).count();
  char read[32];
  std::snprintf(read, sizeof read, " %.1f MB", double(bytes) / 1e6);
  char detail[32] = "";
  if (seconds > 0.2) std::snprintf(detail, sizeof detail, " %.1f MB/s", double(bytes) / seconds / 1e6);
  DrawProgress(-1, read, detail);
}

// The progress line: a bar filled to percent (none for -1), then
// percent_text and, where there is room, detail.
void CliFrontend::DrawProgress(int clamped, const char* percent_text, const char* detail) {
  // The line never reaches the last column, so the terminal never wraps.
  const int columns = TerminalColumns() - 1;
  std::string tail = std::string(percent_text) + detail;
  int room = columns - int(prefix_.size()) - int(tail.size()) - 2;
  if (room < 10) {
    tail = percent_text;
    room = columns - int(prefix_.size()) - int(tail.size()) - 2;
  }
  std::string line = prefix_;
  if (room >= 4 && clamped >= 0) {
    const int bar = room > 40 ? 40 : room;
    const int filled = clamped * bar / 100;
    line += '[';
    line.append(size_t(filled), '#');
    line.append(size_t(bar - filled), '.');
    line += ']';
  }
  line += tail;
  if (int(line.size()) > columns) line.resize(size_t(columns > 0 ? columns : 0));
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  progress_on_screen_ = true;
}

bool CliFrontend::Confirm(const std::string& question) {
  FinishProgressLine();
  std::fprintf(stderr, "%s%s ", prefix_.c_str(), question.c_str());
  std::fflush(stderr);
  char line[64];
  if (!ReadAnswer(line, sizeof line, abort_)) {
    std::fputc('\n', stderr);
    return false;
  }
  return line[0] == 'y' || line[0] == 'Y';
}

cadmere::WarningAnswer CliFrontend::Warning(const std::string& text) {
  FinishProgressLine();
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // Named by its file, also when it is the only one: a warning may come
  // from a script's long run and be read apart from the rest.
  std::fprintf(stderr, "%s: Warning: %s\n", name_.c_str(), message.c_str());
  std::fflush(stderr);
  // This text not again for this file (in neither pass).
  return cadmere::WarningAnswer::No;
}

void CliFrontend::Note(const std::string& text) { Say("Note: " + text); }

void CliFrontend::Facts(const cadmere::StreamReport& report) {
  if (!options_.verbose) return;
  const std::string facts = FactsText(report);
  for (size_t at = 0; at < facts.size();) {
    const size_t end = facts.find('\n', at);
    // The report's indentation is for a file's block; here each line
    // stands under the status lines.
    std::string line = facts.substr(at, end - at);
    if (line.rfind("  ", 0) == 0) line.erase(0, 2);
    Say(line);
    at = end == std::string::npos ? facts.size() : end + 1;
  }
}
