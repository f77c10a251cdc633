// The dialog procedure: start-up, closing, and the Start, Browse and Abort
// commands.
#include <windows.h>
#include <commdlg.h>

#include "engine/conversion.h"
#include "engine/run_state.h"
#include "ui/dialog.h"
#include "ui/resource.h"

HWND MainWindow = nullptr;
WorkerRecord WorkerThread;
char InputFileName[2048];
std::atomic<int> DialogClosing{0};

namespace {

WNDPROC PreviousEditProc = nullptr;

constexpr DWORD kWorkerStackSize = 1024000;
// How long a closing program lets a running worker reach its next report.
constexpr DWORD kStopWaitMs = 10000;

DWORD WINAPI WorkerMain(LPVOID) {
  ConversionThread();
  return 0;
}

bool WorkerRunning() {
  return WorkerThread.id != 0 && WaitForSingleObject(WorkerThread.handle, 0) != WAIT_OBJECT_0;
}

void SetIcons(HWND dialog) {
  const HINSTANCE self = GetModuleHandleA(nullptr);
  HANDLE small_icon = LoadImageA(self, MAKEINTRESOURCEA(IDI_CADMERE), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
  HICON big_icon = LoadIconA(self, MAKEINTRESOURCEA(IDI_CADMERE));
  SendMessageA(dialog, WM_SETICON, ICON_SMALL, LPARAM(small_icon ? small_icon : big_icon));
  SendMessageA(dialog, WM_SETICON, ICON_BIG, LPARAM(big_icon));
}

void OnInitDialog(HWND dialog) {
  MainWindow = dialog;
  SetIcons(dialog);
  PreviousEditProc = WNDPROC(
      SetWindowLongPtrA(GetDlgItem(dialog, IDC_SOURCE), GWLP_WNDPROC, LONG_PTR(SourceEditProc)));
  EnableWindow(GetDlgItem(dialog, IDC_ABORT), FALSE);
}

void OnClose(HWND dialog) {
  if (PreviousEditProc)
    SetWindowLongPtrA(GetDlgItem(dialog, IDC_SOURCE), GWLP_WNDPROC, LONG_PTR(PreviousEditProc));
  DialogClosing = 1;
  EndDialog(dialog, 0);
}

void OnStart(HWND dialog) {
  if (WorkerRunning()) return;
  if (WorkerThread.handle) CloseHandle(WorkerThread.handle);
  WorkerThread = WorkerRecord();
  // A name longer than the buffer is not cut to another name: it goes to the
  // worker empty, which reports that it cannot open it.
  if (GetWindowTextLengthA(GetDlgItem(dialog, IDC_SOURCE)) >= int(sizeof InputFileName))
    InputFileName[0] = 0;
  else
    GetDlgItemTextA(dialog, IDC_SOURCE, InputFileName, sizeof InputFileName);
  Files.InputFileName = InputFileName;
  AbortRequested = 0;
  WorkerThread.handle = CreateThread(nullptr, kWorkerStackSize, WorkerMain, nullptr, 0, &WorkerThread.id);
  if (!WorkerThread.handle) {
    WorkerThread = WorkerRecord();
    MessageBoxA(dialog, "Cannot start the conversion", "Error", MB_ICONERROR);
  }
}

void OnBrowse(HWND dialog) {
  char name[1024] = "";
  OPENFILENAMEA box{};
  box.lStructSize = sizeof(OPENFILENAMEA);
  box.hwndOwner = dialog;
  box.lpstrFilter = "All Files\0*.*\0";
  box.nFilterIndex = 1;
  box.lpstrFile = name;
  box.nMaxFile = sizeof name;
  box.lpstrTitle = "Choose Input File";
  box.Flags = OFN_CREATEPROMPT;
  if (GetOpenFileNameA(&box) && name[0]) SetDlgItemTextA(dialog, IDC_SOURCE, name);
}

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(window);
      return TRUE;
    case WM_CLOSE:
      OnClose(window);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_START:
          OnStart(window);
          break;
        case IDC_BROWSE:
          OnBrowse(window);
          break;
        case IDC_ABORT:
          AbortRequested = 1;
          break;
        default:  // IDOK from Enter and IDCANCEL from Escape among them
          break;
      }
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK SourceEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DROPFILES) {
    HandleDroppedFiles(HDROP(wParam));
    return 1;
  }
  return CallWindowProcA(PreviousEditProc, window, message, wParam, lParam);
}

void WaitForWorkerToStop() {
  if (!WorkerRunning()) return;
  // The worker may be waiting for this thread to handle a control update, so
  // keep handling sent messages while waiting.
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD waited = GetTickCount() - start;
    if (waited >= kStopWaitMs) ExitProcess(0);
    const DWORD got =
        MsgWaitForMultipleObjects(1, &WorkerThread.handle, FALSE, kStopWaitMs - waited, QS_ALLINPUT);
    if (got == WAIT_OBJECT_0) return;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
}
