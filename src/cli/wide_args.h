// The program's arguments as paths (on Windows from the wide-character
// command line, so that every file name arrives whole).
#pragma once
#include <filesystem>
#include <vector>

std::vector<std::filesystem::path> CommandLineArguments(int argc, char** argv);
