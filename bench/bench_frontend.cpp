// The front-end operations for the micro-benchmarks: silent, and a stop
// ends the run as in every front end.
#include "engine/frontend.h"

void ShowStatus(const char*) {}
void ShowProgress(int) {}
void EnableRunControls(int) {}
WarningAnswer AskWarning(const char*) { return kAnswerNo; }
void StopWithError(const char*, const char*) { throw RunStopped{}; }
