// Files dropped onto the source box: the first one's name replaces its text.
#include <string>

#include "ui/dialog.h"
#include "ui/resource.h"

void HandleDroppedFiles(HDROP drop) {
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  if (count > 1)
    MessageBoxA(MainWindow, "Multiple files dropped - only one file will be processed", "Warning",
                MB_ICONWARNING | MB_OK);
  // The buffer takes the whole name, however long.
  const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
  std::string name(size_t(length) + 1, '\0');
  if (length == 0 || DragQueryFileA(drop, 0, name.data(), length + 1) == 0) {
    MessageBoxA(MainWindow, "Unable to get dropped file information", "Error", MB_ICONERROR | MB_OK);
  } else {
    SetDlgItemTextA(MainWindow, IDC_SOURCE, name.c_str());
  }
  DragFinish(drop);
}
