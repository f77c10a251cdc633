// The main dialog's procedure; DialogBoxParamW passes it the DialogState.
#pragma once
#include <windows.h>

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
