/*
 * Stands in for the engine's user interface in tests: calls are recorded in the global Frontend,
 * warnings take their answers from its queue, and an error is logged and then thrown as
 * RunStopped, which unwinds the run.
 */
#include "support/test_frontend.h"

#include <cstring>

#include "engine/conversion.h"
#include "engine/warning.h"

FrontendLog Frontend;

void ShowStatus(const char* text) {
  Frontend.statuses.emplace_back(text);
  if (Frontend.on_status) Frontend.on_status(text);
}

void ShowProgress(int percent) {
  Frontend.progress.push_back(percent);
  if (Frontend.on_progress) Frontend.on_progress(percent);
}

void EnableRunControls(int running) { Frontend.run_controls.push_back(running); }

void StopWithError(const char* text, const char* caption) {
  Frontend.errors.emplace_back(text, caption);
  throw RunStopped{};
}

WarningAnswer AskWarning(const char* text) {
  Frontend.warnings.emplace_back(text);
  if (Frontend.answers.empty()) return Frontend.default_answer;
  WarningAnswer a = Frontend.answers.front();
  Frontend.answers.pop_front();
  return a;
}

void ResetForTest() {
  // Also drops callbacks and scripted answers, so a test sets them after this call.
  Frontend = FrontendLog();
  ResetProcessState();
}

std::vector<std::string> WarningMessages() {
  std::vector<std::string> out;
  const size_t q = std::strlen(kWarningQuestion);
  for (const std::string& w : Frontend.warnings)
    out.push_back(w.size() >= q ? w.substr(0, w.size() - q) : w);
  return out;
}
