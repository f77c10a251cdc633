// A run over every file of the command line: where each output goes, which
// ones may not be written, the conversions one after the other, and the
// summary.
#pragma once
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_frontend.h"
#include "cli/options.h"

struct BatchSummary {
  int converted = 0;
  std::vector<std::string> refused, failed, aborted;
  bool broken_pipe = false;  // standard output's reader went away
  bool AllConverted() const { return refused.empty() && failed.empty() && aborted.empty(); }
};

BatchSummary RunBatch(const CliOptions& options, CliFrontend& frontend, const std::atomic<bool>& abort);
struct CheckSummary {
  bool all_passed = true;
  bool aborted = false;      // a signal ended the checks
  bool report_lost = false;  // standard output could not take a report
};

// --check over every file, until a signal or a report that cannot be
// written ends it.
CheckSummary RunChecks(const CliOptions& options, CliFrontend& frontend);
