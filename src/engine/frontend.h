// The only way by which the engine and the parsers reach the user.
// Each front end (command line, Windows dialog, tests) defines the five
// operations below; the engine defines ReportWarning and ReportAllocFailure.
#pragma once

enum WarningAnswer { kAnswerYes = 1, kAnswerNo = 2, kAnswerCancel = 3 };

// Replaces the status line.
void ShowStatus(const char* text);
// Moves the progress bar (0 to 100).
void ShowProgress(int percent);
// running 1: Start and Browse disabled, Abort enabled; 0: the reverse.
void EnableRunControls(int running);
// Shows a warning text (question included) and returns the user's answer.
WarningAnswer AskWarning(const char* text);

// Thrown by every StopWithError; caught at the top of ConversionThread, which
// closes the files (keeping every unit written) and ends the run.
struct RunStopped {};

// Shows text with caption as an error (modal where there is a window), then
// ends the run from whatever depth: a definition ends with throw RunStopped{}.
[[noreturn]] void StopWithError(const char* text, const char* caption);

// printf-style warning with per-text suppression; never stops the run.
void ReportWarning(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void ReportAllocFailure(const char* what);
