// The terminal forms of the front-end operations.
#pragma once

struct CliOptions {
  bool quiet = false;
  bool no_prompt = false;
};
extern CliOptions Options;

// Set when a run of this process ended through an error.
extern bool RunFailed;

// Ends a progress line still on the terminal.
void FinishProgressLine();
