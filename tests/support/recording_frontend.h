// A front end for tests that run Convert: it records every status line,
// progress value, warning text, note and facts it is given, answers warnings from a
// script, and can ask for an abort once it has seen a number of progress
// calls. The user's "don't show again" memory is the one cadmere::Frontend
// itself keeps, so a test sees it exactly as the command line does.
#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "cadmere/cadmere.h"

class RecordingFrontend : public cadmere::Frontend {
 public:
  explicit RecordingFrontend(cadmere::WarningAnswer answer = cadmere::WarningAnswer::Yes) : default_answer(answer) {}

  void Status(const std::string& text) override;
  void Progress(int percent) override;
  cadmere::WarningAnswer Warning(const std::string& text) override;
  bool AbortRequested() override;
  void Note(const std::string& text) override;
  void Facts(const cadmere::StreamReport& report) override;

  // Empties the records; the answers the engine keeps stay.
  void ClearRecords();

  std::vector<std::string> statuses;
  std::vector<int> progress;
  std::vector<std::string> warnings;  // every text the user was asked about
  std::vector<std::string> notes;
  std::vector<cadmere::StreamReport> facts;

  std::deque<cadmere::WarningAnswer> answers;  // taken one per warning
  cadmere::WarningAnswer default_answer;       // once answers is empty
  // AbortRequested says true once this many progress calls have come; -1:
  // never.
  long abort_after_progress = -1;
};
