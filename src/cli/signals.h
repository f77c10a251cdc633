// Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the
// console) ask the conversion to abort; a second Ctrl-C ends the program at
// once. SIGPIPE is ignored: a reader of standard error that goes away does
// not end a conversion; so is SIGXFSZ, a file-size limit being a failed
// write.
#pragma once
#include <atomic>

struct SignalState {
  std::atomic<bool> abort{false};
  std::atomic<int> exit_status{0};  // 130, 143 or 129 once a signal came
  std::atomic<bool> finished{false};  // the last conversion has cleaned up
};

// Installs the handlers; state must live until the program ends.
void InstallSignalHandlers(SignalState& state);
// Descriptors 0 to 2 that are closed are opened on the null device, so that
// no file the program opens takes their place (0 and 1 for reading only:
// what is written to a closed standard output is still an error).
void OpenMissingStandardDescriptors();
