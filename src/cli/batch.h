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
  // skipped: an output there already that -n (or a no to the question)
  // keeps; a second run of a batch skips what the first converted.
  std::vector<std::string> skipped, refused, failed, aborted;
  bool broken_pipe = false;  // standard output's reader went away
  // Every file converted or skipped.
  bool AllDone() const { return refused.empty() && failed.empty() && aborted.empty(); }
};

BatchSummary RunBatch(const CliOptions& options, CliFrontend& frontend, const std::atomic<bool>& abort);
struct CheckSummary {
  bool all_passed = true;
  bool aborted = false;      // a signal ended the checks
  bool report_lost = false;  // standard output could not take a report
  bool times_failed = false;  // --timecodes-out could not be written
};

// --check over every file, until a signal or a report that cannot be
// written ends it.
CheckSummary RunChecks(const CliOptions& options, CliFrontend& frontend);
