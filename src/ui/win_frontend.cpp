// The front-end operations as the dialog carries them out. They run on the
// worker; each control update returns once the dialog's thread has handled
// it, and the boxes are owned by the dialog.
#include <windows.h>
#include <commctrl.h>

#include "engine/frontend.h"
#include "ui/dialog.h"
#include "ui/resource.h"

namespace {

// Once the dialog is gone there is nobody to report to: the run ends where
// it is, with its files closed by ConversionThread.
void StopIfClosing() {
  if (DialogClosing) throw RunStopped{};
}

}  // namespace

void ShowStatus(const char* text) {
  StopIfClosing();
  SetWindowTextA(GetDlgItem(MainWindow, IDC_STATUS), text);
}

void ShowProgress(int percent) {
  StopIfClosing();
  SendDlgItemMessageA(MainWindow, IDC_PROGRESS, PBM_SETPOS, WPARAM(percent), 0);
}

void EnableRunControls(int running) {
  StopIfClosing();
  EnableWindow(GetDlgItem(MainWindow, IDC_START), !running);
  EnableWindow(GetDlgItem(MainWindow, IDC_BROWSE), !running);
  EnableWindow(GetDlgItem(MainWindow, IDC_ABORT), running != 0);
}

void StopWithError(const char* text, const char* caption) {
  if (!DialogClosing) MessageBoxA(MainWindow, text, caption, MB_ICONERROR);
  throw RunStopped{};
}

WarningAnswer AskWarning(const char* text) {
  StopIfClosing();
  switch (MessageBoxA(MainWindow, text, "Warning", MB_YESNOCANCEL | MB_ICONWARNING)) {
    case IDYES:
      return kAnswerYes;
    case IDNO:
      return kAnswerNo;
    default:
      return kAnswerCancel;
  }
}
