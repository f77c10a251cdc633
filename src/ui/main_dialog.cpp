// The dialog procedure: start-up, closing, the Start, Browse and Abort
// commands, the source box and the end of a worker.
#include "ui/main_dialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <string>
#include <vector>

#include "ui/dialog_options.h"
#include "ui/dialog_state.h"
#include "ui/dropped_files.h"
#include "ui/resource.h"
#include "ui/worker.h"

namespace {

DialogState* StateOf(HWND dialog) { return reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

HWND Item(const DialogState& state, int id) { return GetDlgItem(state.dialog, id); }

LRESULT CALLBACK SourceEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogState& state = *StateOf(GetParent(window));
  if (message == WM_DROPFILES) {
    TakeDroppedFiles(state, HDROP(wParam));
    return 0;
  }
  return CallWindowProcW(state.previous_edit_proc, window, message, wParam, lParam);
}

void SetIcons(HWND dialog) {
  const HINSTANCE self = GetModuleHandleW(nullptr);
  HANDLE small_icon = LoadImageW(self, MAKEINTRESOURCEW(IDI_CADMERE), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
  HICON big_icon = LoadIconW(self, MAKEINTRESOURCEW(IDI_CADMERE));
  SendMessageW(dialog, WM_SETICON, ICON_SMALL, LPARAM(small_icon ? small_icon : big_icon));
  SendMessageW(dialog, WM_SETICON, ICON_BIG, LPARAM(big_icon));
}

// The controls a run holds still: what Start has read stays as it was.
constexpr int kIdleOnly[] = {IDC_START, IDC_BROWSE, IDC_PULLDOWN, IDC_FILM_FPS, IDC_UNDO};

// Start, Browse and the options while idle, Abort while a worker runs. A
// control that is disabled with the focus hands it to Abort, or Abort to
// Start.
void SetRunning(DialogState& state, bool running) {
  HWND abort = Item(state, IDC_ABORT);
  HWND focus = GetFocus();
  bool focus_lost = !running && focus == abort;
  if (running)
    for (int id : kIdleOnly) focus_lost = focus_lost || focus == Item(state, id);
  HWND gains = running ? abort : Item(state, IDC_START);
  EnableWindow(gains, TRUE);
  if (focus_lost) SendMessageW(state.dialog, WM_NEXTDLGCTL, WPARAM(gains), TRUE);
  for (int id : kIdleOnly) EnableWindow(Item(state, id), !running);
  EnableWindow(abort, running);
}

void OnInitDialog(HWND dialog, DialogState& state) {
  SetWindowLongPtrW(dialog, DWLP_USER, LONG_PTR(&state));
  state.dialog = dialog;
  state.frontend.Attach(dialog);
  SetIcons(dialog);
  state.previous_edit_proc =
      WNDPROC(SetWindowLongPtrW(Item(state, IDC_SOURCE), GWLP_WNDPROC, LONG_PTR(SourceEditProc)));
  FillPulldownChoices(dialog);
  EnableWindow(Item(state, IDC_ABORT), FALSE);
}

void OnClose(DialogState& state) {
  if (state.previous_edit_proc)
    SetWindowLongPtrW(Item(state, IDC_SOURCE), GWLP_WNDPROC, LONG_PTR(state.previous_edit_proc));
  state.frontend.SetClosing();
  EndDialog(state.dialog, 0);
}

std::wstring SourceText(const DialogState& state) {
  HWND source = Item(state, IDC_SOURCE);
  std::wstring text(size_t(GetWindowTextLengthW(source)) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(source, text.data(), int(text.size()))));
  return text;
}

void OnStart(DialogState& state) {
  // One worker at a time: a press that was queued behind the first is late.
  if (state.worker) return;
  state.batch.assign(1, std::filesystem::path(SourceText(state)));
  state.batch.insert(state.batch.end(), state.queue.begin(), state.queue.end());
  state.options = OptionsFromDialog(state.dialog);
  state.frontend.ClearAbort();
  SetDlgItemTextW(state.dialog, IDC_STATUS, L"");
  SendDlgItemMessageW(state.dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
  SetRunning(state, true);
  if (!StartWorker(state)) {
    SetRunning(state, false);
    MessageBoxW(state.dialog, L"Cannot start the conversion", L"Error", MB_ICONERROR);
  }
}

void OnBrowse(const DialogState& state) {
  // Room for the longest path the system allows.
  std::vector<wchar_t> name(32768, L'\0');
  OPENFILENAMEW box{};
  box.lStructSize = sizeof box;
  box.hwndOwner = state.dialog;
  box.lpstrFilter = L"All Files\0*.*\0";
  box.nFilterIndex = 1;
  box.lpstrFile = name.data();
  box.nMaxFile = DWORD(name.size());
  box.lpstrTitle = L"Choose Input File";
  box.Flags = OFN_CREATEPROMPT;
  if (GetOpenFileNameW(&box) && name[0]) SetDlgItemTextW(state.dialog, IDC_SOURCE, name.data());
}

// Typing, Browse or a new drop: the queue of an earlier drop no longer
// follows the name in the box.
void OnSourceChanged(DialogState& state) {
  if (state.queue.empty()) return;
  state.queue.clear();
  if (!state.worker) SetDlgItemTextW(state.dialog, IDC_STATUS, L"");
}

void OnCommand(DialogState& state, WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case IDC_START:
      OnStart(state);
      break;
    case IDC_BROWSE:
      OnBrowse(state);
      break;
    case IDC_ABORT:
      state.frontend.RequestAbort();
      break;
    case IDC_SOURCE:
      if (HIWORD(wParam) == EN_CHANGE) OnSourceChanged(state);
      break;
    default:  // IDOK from Enter and IDCANCEL from Escape among them
      break;
  }
}

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    OnInitDialog(window, *reinterpret_cast<DialogState*>(lParam));
    return TRUE;
  }
  DialogState* state = StateOf(window);
  if (!state) return FALSE;
  switch (message) {
    case WM_CLOSE:
      OnClose(*state);
      return TRUE;
    case WM_COMMAND:
      OnCommand(*state, wParam);
      return TRUE;
    case kWorkerEnded:
      JoinWorker(*state);
      SetRunning(*state, false);
      return TRUE;
    default:
      return FALSE;
  }
}
