/*
 * Asks the system about the terminal and reads typed answers, with one branch for Windows and one
 * for POSIX.
 */
#include "cli/terminal.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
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
  // The window edges are inclusive, hence the + 1: 0 to 79 is 80 columns.
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
  struct winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
  return 80;
}

bool ReadAnswer(char* line, int size, const std::atomic<bool>& abort) {
#ifdef _WIN32
  (void)abort;
  return std::fgets(line, size, stdin) != nullptr;
#else
  // Waits in short steps, so that an abort asked for at any moment, also
  // just before the wait began, ends it.
  int n = 0;
  // Keeps room for the terminating zero; the rest of a longer line is left for the next read.
  while (n < size - 1) {
    if (abort.load()) return false;
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, 100);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char c;
    // Takes one byte at a time past stdio, whose buffer poll cannot see.
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // end of input
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = 0;
  return true;
#endif
}
