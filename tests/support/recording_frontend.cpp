/*
 * Keeps what a conversion reports to its front end in vectors, in call order, and answers warnings
 * from the front of a queue.
 */
#include "support/recording_frontend.h"

void RecordingFrontend::Status(const std::string& text) { statuses.push_back(text); }

void RecordingFrontend::Progress(int percent) { progress.push_back(percent); }

cadmere::WarningAnswer RecordingFrontend::Warning(const std::string& text) {
  warnings.push_back(text);
  if (answers.empty()) return default_answer;
  const cadmere::WarningAnswer a = answers.front();
  answers.pop_front();
  return a;
}

void RecordingFrontend::Note(const std::string& text) { notes.push_back(text); }

void RecordingFrontend::Facts(const cadmere::StreamReport& report) { facts.push_back(report); }

bool RecordingFrontend::AbortRequested() {
  // At 0 this is true before any progress value has come. ClearRecords empties progress, so the
  // count begins again from there.
  return abort_after_progress >= 0 && progress.size() >= size_t(abort_after_progress);
}

void RecordingFrontend::ClearRecords() {
  statuses.clear();
  progress.clear();
  warnings.clear();
  notes.clear();
  facts.clear();
}
