#include "ui/worker.h"

#include "cadmere/cadmere.h"

namespace {

constexpr DWORD kWorkerStackSize = 1024000;
// How long a closing program lets a running worker reach its next picture.
constexpr DWORD kStopWaitMs = 10000;

DWORD WINAPI WorkerMain(LPVOID param) {
  DialogState& state = *static_cast<DialogState*>(param);
  WinFrontend& frontend = state.frontend;
  const size_t count = state.batch.size();
  for (size_t i = 0; i < count; ++i) {
    frontend.SetFile(i, count);
    const cadmere::Result result = cadmere::Convert(state.batch[i], state.options, frontend);
    frontend.ShowEnd(result, state.batch[i]);
    // An error ends one file of the batch; Abort and closing end them all.
    if (result.status == cadmere::Status::Aborted || frontend.Closing()) break;
  }
  PostMessageW(state.dialog, kWorkerEnded, 0, 0);
  return 0;
}

}  // namespace

bool StartWorker(DialogState& state) {
  state.worker = CreateThread(nullptr, kWorkerStackSize, WorkerMain, &state, 0, nullptr);
  return state.worker != nullptr;
}

void JoinWorker(DialogState& state) {
  if (!state.worker) return;
  WaitForSingleObject(state.worker, INFINITE);
  CloseHandle(state.worker);
  state.worker = nullptr;
}

void WaitForWorkerToStop(DialogState& state) {
  if (!state.worker) return;
  // The worker may be waiting for this thread to handle a control update, so
  // keep handling sent messages while waiting.
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD waited = GetTickCount() - start;
    if (waited >= kStopWaitMs) ExitProcess(0);
    const DWORD got = MsgWaitForMultipleObjects(1, &state.worker, FALSE, kStopWaitMs - waited, QS_ALLINPUT);
    if (got == WAIT_OBJECT_0) break;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  CloseHandle(state.worker);
  state.worker = nullptr;
}
