// Files dropped onto the source box.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include "ui/dialog_state.h"

// The first name goes into the source box, the others into the queue that
// Start converts after it.
void TakeDroppedFiles(DialogState& state, HDROP drop);
