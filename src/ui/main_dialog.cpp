// The dialog procedure: start-up, closing, the Start, Browse and Abort
// commands, Enter and Escape, the options row, the source box and the end of
// a worker.
#include "ui/main_dialog.h"

#include <commctrl.h>

#include <string>

#include "ui/dialog_options.h"
#include "ui/dialog_state.h"
#include "ui/dropped_files.h"
#include "ui/file_box.h"
#include "ui/resource.h"
#include "ui/text_fit.h"
#include "ui/wide_text.h"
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

// Start, Browse and the options while idle, Abort while a worker runs: what
// Start has read stays as it was. Undo pulldown greys the cadence and the
// declared rate, which undoing does not use: the stream's own flags tell
// both. A control that is disabled with the focus hands it to Abort, or
// Abort to Start.
void ShowControls(DialogState& state, bool running) {
  const bool undo = IsDlgButtonChecked(state.dialog, IDC_UNDO) == BST_CHECKED;
  const struct {
    int id;
    bool enabled;
  } controls[] = {
      {IDC_START, !running},
      {IDC_BROWSE, !running},
      {IDC_PULLDOWN_LABEL, !running && !undo},
      {IDC_PULLDOWN, !running && !undo},
      {IDC_FILM_FPS, !running && !undo},
      {IDC_UNDO, !running},
      {IDC_ABORT, running},
  };
  const HWND focus = GetFocus();
  bool focus_lost = false;
  for (const auto& c : controls) {
    if (c.enabled) EnableWindow(Item(state, c.id), TRUE);
    focus_lost = focus_lost || (!c.enabled && focus == Item(state, c.id));
  }
  if (focus_lost) SendMessageW(state.dialog, WM_NEXTDLGCTL, WPARAM(Item(state, running ? IDC_ABORT : IDC_START)), TRUE);
  for (const auto& c : controls)
    if (!c.enabled) EnableWindow(Item(state, c.id), FALSE);
}

void OnInitDialog(HWND dialog, DialogState& state) {
  SetWindowLongPtrW(dialog, DWLP_USER, LONG_PTR(&state));
  state.dialog = dialog;
  state.frontend.Attach(dialog);
  SetIcons(dialog);
  state.previous_edit_proc =
      WNDPROC(SetWindowLongPtrW(Item(state, IDC_SOURCE), GWLP_WNDPROC, LONG_PTR(SourceEditProc)));
  FillPulldownChoices(dialog);
  for (int id : {IDC_FILM_FPS, IDC_UNDO}) FitCheckBoxToText(Item(state, id));
  ShowControls(state, false);
}

void OnClose(DialogState& state) {
  if (state.previous_edit_proc)
    SetWindowLongPtrW(Item(state, IDC_SOURCE), GWLP_WNDPROC, LONG_PTR(state.previous_edit_proc));
  state.frontend.SetClosing();
  EndDialog(state.dialog, 0);
}

// The source box's name as Start and Browse take it: without the spaces
// around it, nor the quotes a copied path comes in (no Windows name holds a
// quote).
std::filesystem::path SourceName(const DialogState& state) {
  std::wstring text = WindowText(Item(state, IDC_SOURCE));
  const auto trim = [&text] {
    const size_t first = text.find_first_not_of(L" \t");
    text = first == std::wstring::npos ? std::wstring() : text.substr(first, text.find_last_not_of(L" \t") - first + 1);
  };
  trim();
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') {
    text = text.substr(1, text.size() - 2);
    trim();
  }
  return std::filesystem::path(text);
}

void OnStart(DialogState& state) {
  // One worker at a time: a press that was queued behind the first is late.
  if (state.worker) return;
  const std::filesystem::path source = SourceName(state);
  if (source.empty()) {
    SetDlgItemTextW(state.dialog, IDC_STATUS, L"Choose a file first");
    state.asking_for_file = true;
    SendMessageW(state.dialog, WM_NEXTDLGCTL, WPARAM(Item(state, IDC_SOURCE)), TRUE);
    return;
  }
  state.asking_for_file = false;
  state.batch.assign(1, source);
  state.batch.insert(state.batch.end(), state.queue.begin(), state.queue.end());
  state.options = OptionsFromDialog(state.dialog);
  state.frontend.ClearAbort();
  SetDlgItemTextW(state.dialog, IDC_STATUS, L"");
  SendDlgItemMessageW(state.dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
  ShowControls(state, true);
  if (!StartWorker(state)) {
    ShowControls(state, false);
    MessageBoxW(state.dialog, L"Cannot start the conversion", L"Error", MB_ICONERROR);
  }
}

void OnBrowse(const DialogState& state) {
  const std::filesystem::path chosen = ChooseSourceFile(state.dialog, SourceName(state));
  if (!chosen.empty()) SetDlgItemTextW(state.dialog, IDC_SOURCE, chosen.c_str());
}

// Typing, Browse or a new drop: the queue of an earlier drop no longer
// follows the name in the box, and a name is there to start with.
void OnSourceChanged(DialogState& state) {
  const bool clear_status = !state.queue.empty() || state.asking_for_file;
  state.queue.clear();
  state.asking_for_file = false;
  if (clear_status && !state.worker) SetDlgItemTextW(state.dialog, IDC_STATUS, L"");
}

void OnCommand(DialogState& state, WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case IDC_START:  // also Enter, Start being the default button
      OnStart(state);
      break;
    case IDC_BROWSE:
      OnBrowse(state);
      break;
    case IDC_ABORT:
      state.frontend.RequestAbort();
      break;
    case IDCANCEL:  // Escape: Abort while a run goes on, else closing
      if (state.worker)
        state.frontend.RequestAbort();
      else
        OnClose(state);
      break;
    case IDC_UNDO:
      if (HIWORD(wParam) == BN_CLICKED) ShowControls(state, state.worker != nullptr);
      break;
    case IDC_SOURCE:
      if (HIWORD(wParam) == EN_CHANGE) OnSourceChanged(state);
      break;
    default:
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
      ShowControls(*state, false);
      return TRUE;
    default:
      return FALSE;
  }
}
