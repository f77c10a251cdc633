// The terminal front end: status lines and a progress line on standard
// error, each warning shown once a file and never waited on; with several
// inputs, every line names its file.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "cadmere/cadmere.h"
#include "cli/options.h"

class CliFrontend : public cadmere::Frontend {
 public:
  CliFrontend(const CliOptions& options, const std::atomic<bool>& abort) : options_(options), abort_(abort) {}

  // The file that the following lines are about: its name as given, whether
  // every line names it (several inputs), and its size for the rate and
  // time left. Its warnings start afresh.
  void BeginFile(const std::string& name, bool several, uint64_t size);

  void Status(const std::string& text) override;
  void Progress(int percent) override;
  void ProgressBytes(uint64_t bytes) override;
  cadmere::WarningAnswer Warning(const std::string& text) override;
  void Note(const std::string& text) override;
  void Facts(const cadmere::StreamReport& report) override;
  bool AbortRequested() override { return abort_.load(std::memory_order_relaxed); }

  // A line about the current file, always shown (errors, the outcome).
  void Say(const std::string& text);
  // y or n to a yes/no question on the terminal (anything but y is no).
  bool Confirm(const std::string& question);
  // Ends a progress line still on the terminal.
  void FinishProgressLine();

 private:
  void DrawProgress(int percent, const char* percent_text, const char* detail);
  using Clock = std::chrono::steady_clock;
  const CliOptions& options_;
  const std::atomic<bool>& abort_;
  std::string name_;
  std::string prefix_;  // "NAME: " with several inputs, else empty
  uint64_t size_ = 0;
  Clock::time_point started_;
  Clock::time_point last_draw_;
  bool progress_on_screen_ = false;
  int last_percent_ = -1;
};
