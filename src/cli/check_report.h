// --check: the report of each file, as text for a person or as one JSON
// object a line.
#pragma once
#include <string>

#include "cadmere/cadmere.h"
#include "cli/options.h"

// Without --expect and --target: true when the file is an H.264 stream
// whose cadence does not break. With them: when it meets both.
bool CheckPassed(const cadmere::StreamReport& report, const CliOptions& options);
// The facts of the stream, a line each, indented as in the report: its
// stream, timing, pictures and flags.
std::string FactsText(const cadmere::StreamReport& report);
std::string CheckText(const std::string& file, const cadmere::StreamReport& report, const CliOptions& options);
std::string CheckJson(const std::string& file, const cadmere::StreamReport& report, const CliOptions& options);
