#include "cli/signals.h"

#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The handlers reach the state through this pointer: set once, before any
// handler can run.
SignalState* Installed = nullptr;

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
  SignalState& s = *Installed;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    s.exit_status = 130;
    if (s.abort.exchange(true)) std::_Exit(130);
    return TRUE;
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    s.exit_status = 130;
    s.abort = true;
    // The process ends when this returns: give the conversion the time
    // Windows allows to remove its temporary file.
    for (int i = 0; i < 45 && !s.finished; ++i) Sleep(100);
    return TRUE;
  }
  return FALSE;
}
#else
extern "C" void OnSignal(int signal) {
  SignalState& s = *Installed;
  const int status = signal == SIGTERM ? 143 : signal == SIGHUP ? 129 : 130;
  // The status first: whoever sees the abort finds its status set.
  int expected = 0;
  s.exit_status.compare_exchange_strong(expected, status);
  if (s.abort.exchange(true) && signal == SIGINT) std::_Exit(130);
}
#endif

}  // namespace

void InstallSignalHandlers(SignalState& state) {
  Installed = &state;
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a prompt waiting for input gives up
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // Past a file-size limit a write fails with EFBIG, said as a write
  // failure, and the temporary file is removed; the signal would end the
  // program silently and leave it.
  sigaction(SIGXFSZ, &ignore, nullptr);
#endif
}

void OpenMissingStandardDescriptors() {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // Standard output only for reading, so that a report written to a
    // closed one still fails (EBADF) instead of vanishing.
    const int opened = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
#endif
}
