// A front end for tests: records every front-end operation and answers
// warnings from a script.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/frontend.h"

struct FrontendLog {
  std::vector<std::string> statuses;
  std::vector<int> progress;
  std::vector<int> run_controls;
  std::vector<std::pair<std::string, std::string>> errors;  // text, caption
  std::vector<std::string> warnings;                        // as shown, question included
  std::deque<WarningAnswer> answers;                        // taken one per warning
  WarningAnswer default_answer = kAnswerYes;                // once answers is empty
  std::function<void(int)> on_progress;                     // called from ShowProgress
  std::function<void(const std::string&)> on_status;        // called from ShowStatus
};
extern FrontendLog Frontend;

// A fresh process: empty log, warning reporter, parameter-set tables, plan
// and run state.
void ResetForTest();

// Warnings shown, without the appended question.
std::vector<std::string> WarningMessages();
