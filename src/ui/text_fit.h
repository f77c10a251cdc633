// Controls sized to their texts in the font the dialog shows them in, so no
// font or screen resolution cuts a label short.
#pragma once
#include <windows.h>

// Narrows a check box, as its template made it, to its box and text; a text
// too long for the template's width keeps that width.
void FitCheckBoxToText(HWND box);
