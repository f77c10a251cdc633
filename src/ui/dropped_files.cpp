#include "ui/dropped_files.h"

#include <string>

#include "ui/resource.h"

namespace {

// The whole name, however long; empty when it cannot be read.
std::wstring DroppedName(HDROP drop, UINT index) {
  const UINT length = DragQueryFileW(drop, index, nullptr, 0);
  if (length == 0) return std::wstring();
  std::wstring name(size_t(length) + 1, L'\0');
  if (DragQueryFileW(drop, index, name.data(), length + 1) == 0) return std::wstring();
  name.resize(length);
  return name;
}

}  // namespace

void TakeDroppedFiles(DialogState& state, HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<std::filesystem::path> names;
  for (UINT i = 0; i < count; ++i) {
    std::wstring name = DroppedName(drop, i);
    if (!name.empty()) names.emplace_back(std::move(name));
  }
  DragFinish(drop);
  if (names.empty()) {
    MessageBoxW(state.dialog, L"Unable to get dropped file information", L"Error", MB_ICONERROR | MB_OK);
    return;
  }
  // Setting the text empties the queue (a change of the source box), so the
  // queue is filled after it.
  SetDlgItemTextW(state.dialog, IDC_SOURCE, names.front().c_str());
  state.queue.assign(names.begin() + 1, names.end());
  // While a run goes on the status line is the run's.
  if (!state.queue.empty() && !state.worker)
    SetDlgItemTextW(state.dialog, IDC_STATUS, (std::to_wstring(names.size()) + L" files to convert").c_str());
}
