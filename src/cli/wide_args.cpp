#include "cli/wide_args.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

std::vector<std::filesystem::path> ArgumentPaths(int argc, char** argv) {
  std::vector<std::filesystem::path> paths(argv, argv + argc);
#ifdef _WIN32
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    // Both come from splitting the same command line; should the two ever
    // disagree, argv stands, so that a path always matches its argument.
    if (count == argc) paths.assign(wide, wide + count);
    LocalFree(wide);
  }
#endif
  return paths;
}
