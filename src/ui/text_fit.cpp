#include "ui/text_fit.h"

#include <algorithm>
#include <string>

#include "ui/wide_text.h"

namespace {

SIZE TextSize(HWND control, const std::wstring& text, TEXTMETRICW& metrics) {
  HDC dc = GetDC(control);
  const HGDIOBJ old = SelectObject(dc, HGDIOBJ(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT r{0, 0, 0, 0};
  // As the control draws it: one line, "&" marking the access key.
  DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_CALCRECT | DT_SINGLELINE);
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

void FitCheckBoxToText(HWND box) {
  const std::wstring text = WindowText(box);
  TEXTMETRICW metrics{};
  const SIZE size = TextSize(box, text, metrics);
  // The box, a gap of an average character, and two pixels more: a disabled
  // text is drawn again a pixel to the right, and the focus rectangle goes
  // round the text.
  const int wanted = GetSystemMetrics(SM_CXMENUCHECK) + metrics.tmAveCharWidth + size.cx + 2;
  RECT placed{};
  GetWindowRect(box, &placed);
  SetWindowPos(box, nullptr, 0, 0, std::min(wanted, int(placed.right - placed.left)), placed.bottom - placed.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
