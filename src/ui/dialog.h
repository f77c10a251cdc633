// The main dialog: its window, the worker that Start creates, and the
// procedures of the dialog and of its subclassed source box.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <atomic>

struct WorkerRecord {
  HANDLE handle = nullptr;
  DWORD id = 0;  // 0 until the first Start
};

// The dialog's window: owner of every box, target of every control update.
extern HWND MainWindow;
extern WorkerRecord WorkerThread;
// The path that Start hands to the worker.
extern char InputFileName[2048];
// Set once the dialog has closed: the worker stops at its next report.
extern std::atomic<int> DialogClosing;

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SourceEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void HandleDroppedFiles(HDROP drop);

// After the dialog has ended: lets a running worker close its files.
void WaitForWorkerToStop();
