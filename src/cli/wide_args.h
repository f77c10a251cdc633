// The command line's arguments as paths. On Windows they are taken from the
// wide-character command line, so that a name in any script reaches the
// engine intact: argv there holds only what the ANSI code page can say.
#pragma once
#include <filesystem>
#include <vector>

// One path per argv entry, argv[0] included.
std::vector<std::filesystem::path> ArgumentPaths(int argc, char** argv);
