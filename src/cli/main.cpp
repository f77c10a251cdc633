// cadmere: 3:2 pulldown flags for 23.976 fps H.264 elementary streams.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

#include "cadmere/cadmere.h"
#include "cli/batch.h"
#include "cli/cli_frontend.h"
#include "cli/options.h"
#include "cli/signals.h"
#include "cli/wide_args.h"

int main(int argc, char** argv) {
  OpenMissingStandardDescriptors();
  CliOptions options;
  const int parsed = ParseCommandLine(CommandLineArguments(argc, argv), options);
  if (parsed >= 0) return parsed;
  // Read once, before any conversion starts.
  if (!options.timecodes.empty()) {
    cadmere::Timestamps timestamps = cadmere::ReadTimestampsFile(options.timecodes);
    if (!timestamps.error.empty()) {
      std::fprintf(stderr, "cadmere: %s\n", timestamps.error.c_str());
      return 1;
    }
    options.times = std::move(timestamps.times);
    options.timescale = timestamps.timescale;
  }

  static SignalState signals;
  InstallSignalHandlers(signals);
  CliFrontend frontend(options, signals.abort);
  // A signal's exit status goes with "Aborted.": a run it came too late to
  // stop (its output already under its name) ends as it ended.
  if (options.check) {
    const CheckSummary checks = RunChecks(options, frontend);
    signals.finished = true;
    if (checks.aborted) return signals.exit_status;
    return checks.all_passed && !checks.report_lost && !checks.times_failed ? 0 : 1;
  }
  const BatchSummary summary = RunBatch(options, frontend, signals.abort);
  signals.finished = true;
  if (!summary.aborted.empty()) return signals.exit_status;
  // As a filter killed by SIGPIPE ends: 128 + 13.
  if (summary.broken_pipe) return 141;
  return summary.AllDone() ? 0 : 1;
}
