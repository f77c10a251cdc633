// The options row of the main dialog: the pulldown drop-down, the 23.976 fps
// box and Undo pulldown, as the engine's Options.
#pragma once
#include <windows.h>

#include "cadmere/cadmere.h"

// Fills the drop-down with the cadences and selects 3:2.
void FillPulldownChoices(HWND dialog);
// What the controls say now, with the dialog's own words for the engine's
// refusals that suggest a control.
cadmere::Options OptionsFromDialog(HWND dialog);
