// The engine's texts (UTF-8) as the wide-character API takes them, and the
// texts of the dialog's controls.
#pragma once
#include <windows.h>

#include <string>

std::wstring Widen(const std::string& utf8);
// The whole text of a window, however long.
std::wstring WindowText(HWND window);
