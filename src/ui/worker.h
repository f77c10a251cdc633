// The worker that Start creates: it converts the files of state.batch one
// after the other and posts kWorkerEnded to the dialog when it has done.
#pragma once
#include "ui/dialog_state.h"

// False when no thread could be made.
bool StartWorker(DialogState& state);
// After kWorkerEnded: the worker has returned or is about to.
void JoinWorker(DialogState& state);
// After the dialog has ended: lets a running worker close its files, for a
// while, then ends the program without it.
void WaitForWorkerToStop(DialogState& state);
