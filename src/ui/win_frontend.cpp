// Each control update from the worker returns once the dialog's thread has
// handled it; the boxes are owned by the dialog.
#include "ui/win_frontend.h"

#include <commctrl.h>

#include "ui/resource.h"
#include "ui/wide_text.h"

namespace {

const wchar_t kQuestion[] =
    L"\nHit Yes to continue notifying this specific error type; hit No to disable it.\n"
    L"Hit Cancel to suppress all further errors.";

}  // namespace

void WinFrontend::SetFile(size_t index, size_t count) {
  prefix_ = count > 1 ? L"File " + std::to_wstring(index + 1) + L" of " + std::to_wstring(count) + L": "
                      : std::wstring();
}

void WinFrontend::Status(const std::string& text) {
  if (closing_) return;
  SetDlgItemTextW(dialog_, IDC_STATUS, (prefix_ + Widen(text)).c_str());
}

void WinFrontend::Progress(int percent) {
  if (closing_) return;
  SendDlgItemMessageW(dialog_, IDC_PROGRESS, PBM_SETPOS, WPARAM(percent), 0);
}

cadmere::WarningAnswer WinFrontend::Warning(const std::string& text) {
  // A closing dialog asks nothing; the run ends at its next picture.
  if (closing_) return cadmere::WarningAnswer::Yes;
  const std::wstring message = Widen(text) + kQuestion;
  switch (MessageBoxW(dialog_, message.c_str(), L"Warning", MB_YESNOCANCEL | MB_ICONWARNING)) {
    case IDYES:
      return cadmere::WarningAnswer::Yes;
    case IDNO:
      return cadmere::WarningAnswer::No;
    default:
      return cadmere::WarningAnswer::Cancel;
  }
}

bool WinFrontend::AbortRequested() { return abort_ || closing_; }

void WinFrontend::ShowEnd(const cadmere::Result& result, const std::filesystem::path& input) {
  if (closing_ || result.status == cadmere::Status::Done) return;
  if (result.status == cadmere::Status::Aborted) {
    Status("Aborted.");
  } else {
    // The file on a line of its own, as the source box shows it, then what
    // became of it; a message that names the file itself ("Cannot open
    // input file '...': ...") is enough alone.
    const std::wstring message = Widen(result.message);
    const bool names_input = message.find(L"'" + input.native() + L"'") != std::wstring::npos;
    const std::wstring text = names_input ? message : input.native() + L"\n\n" + message;
    MessageBoxW(dialog_, text.c_str(), Widen(result.caption).c_str(), MB_ICONERROR);
    SetDlgItemTextW(dialog_, IDC_STATUS, L"");
  }
  Progress(0);
}
