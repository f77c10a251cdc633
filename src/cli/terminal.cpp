#include "cli/terminal.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

bool IsTerminal(std::FILE* f) {
#ifdef _WIN32
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
}

int TerminalColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
  struct winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
  return 80;
}

bool ReadAnswer(char* line, int size) {
#ifdef _WIN32
  return std::fgets(line, size, stdin) != nullptr;
#else
  // A plain read, so that a signal ends the wait instead of being retried.
  int n = 0;
  while (n < size - 1) {
    char c;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got <= 0) return false;  // end of input, or EINTR from a signal
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = 0;
  return true;
#endif
}
