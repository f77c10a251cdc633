// Everything the main dialog keeps between messages. One object, made by
// WinMain, outlives the dialog and the last worker.
#pragma once
#include <windows.h>

#include <filesystem>
#include <vector>

#include "cadmere/cadmere.h"
#include "ui/win_frontend.h"

// Posted by the worker to the dialog as its last act.
constexpr UINT kWorkerEnded = WM_APP + 1;

struct DialogState {
  HWND dialog = nullptr;
  WinFrontend frontend;
  // The files of a drop after the first, which the source box shows; Start
  // converts them after it. Any other change of the source box drops them.
  std::vector<std::filesystem::path> queue;
  // The files the running worker converts, in turn.
  std::vector<std::filesystem::path> batch;
  // The options row as Start found it, for every file of the batch.
  cadmere::Options options;
  HANDLE worker = nullptr;
  WNDPROC previous_edit_proc = nullptr;
  // The status line asks for a file, until the source box changes.
  bool asking_for_file = false;
};
