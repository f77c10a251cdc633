// The terminal front end: status lines and progress on standard error,
// warnings asked on the terminal or reported once each.
#pragma once
#include <atomic>
#include <string>

#include "cadmere/cadmere.h"

struct CliOptions {
  bool quiet = false;
  bool no_prompt = false;
};

class CliFrontend : public cadmere::Frontend {
 public:
  CliFrontend(const CliOptions& options, const std::atomic<bool>& abort) : options_(options), abort_(abort) {}

  void Status(const std::string& text) override;
  void Progress(int percent) override;
  cadmere::WarningAnswer Warning(const std::string& text) override;
  bool AbortRequested() override { return abort_.load(std::memory_order_relaxed); }

  // Shows how a conversion ended when it did not end "Done!".
  void ShowResult(const cadmere::Result& result);
  // Ends a progress line still on the terminal.
  void FinishProgressLine();

 private:
  const CliOptions& options_;
  const std::atomic<bool>& abort_;
  bool progress_on_screen_ = false;
  int last_percent_ = -1;
};
