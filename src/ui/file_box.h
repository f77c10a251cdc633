// The file-open box that Browse shows.
#pragma once
#include <windows.h>

#include <filesystem>

// Asks for the file to convert. The box opens in the folder of current (the
// source box's name), with that file's name in it when it is one; empty when
// the user cancels.
std::filesystem::path ChooseSourceFile(HWND owner, const std::filesystem::path& current);
