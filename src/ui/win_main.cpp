// Entry point of the desktop program: one modal dialog until it is closed.
#include <windows.h>
#include <commctrl.h>

#include "ui/dialog_state.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/worker.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&controls);
  DialogState state;
  const INT_PTR result =
      DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainDialogProc, LPARAM(&state));
  WaitForWorkerToStop(state);
  return int(result);
}
