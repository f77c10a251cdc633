// Everything a conversion shows its caller, gathered for comparison: the
// Result, what its front end was told, and the output of a run that is Done.
#pragma once
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cadmere/cadmere.h"
#include "support/engine_run.h"
#include "support/recording_frontend.h"

namespace engine_test {

struct Outcome {
  cadmere::Status status = cadmere::Status::Done;
  std::string message;
  std::string caption;
  std::vector<std::string> statuses;
  std::vector<int> progress;
  std::vector<std::string> warnings;
  Bytes output;
};

// Converts input into output with that front end, whose records are
// emptied first (its answers stay).
inline Outcome ConvertWith(const std::filesystem::path& input, const std::filesystem::path& output,
                           RecordingFrontend& frontend) {
  frontend.ClearRecords();
  const Run run = ConvertTo(input, output, frontend);
  Outcome o;
  o.status = run.result.status;
  o.message = run.result.message;
  o.caption = run.result.caption;
  o.statuses = frontend.statuses;
  o.progress = frontend.progress;
  o.warnings = frontend.warnings;
  o.output = run.output;
  return o;
}

inline const char* StatusName(cadmere::Status s) {
  switch (s) {
    case cadmere::Status::Done:
      return "Done";
    case cadmere::Status::Refused:
      return "Refused";
    case cadmere::Status::Failed:
      return "Failed";
    case cadmere::Status::Aborted:
      return "Aborted";
  }
  return "?";
}

}  // namespace engine_test

namespace cadmere {
// Names a Status in test failures.
inline void PrintTo(Status s, std::ostream* os) { *os << engine_test::StatusName(s); }
}  // namespace cadmere
