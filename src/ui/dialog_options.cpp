#include "ui/dialog_options.h"

#include <iterator>

#include "ui/resource.h"

namespace {

struct PulldownChoice {
  const char* name;      // as Options::pulldown names the cadence
  const wchar_t* label;  // as the drop-down shows it
  // 23.976 fps is one of the cadence's input rates, so the fps box can
  // declare the rate of a stream that leaves it open.
  bool takes_film;
};

// In the order the command line's --help lists them; the first is the
// default.
constexpr PulldownChoice kChoices[] = {
    {"32", L"3:2 (23.976 → 29.97)", true},
    {"22", L"2:2 (25 or 29.97 as fields)", false},
    {"64", L"64 (23.976 → 59.94)", true},
    {"double", L"double (each frame twice)", false},
    {"triple", L"triple (each frame 3 times)", true},
    {"euro", L"euro (24 → 25)", false},
};

}  // namespace

void FillPulldownChoices(HWND dialog) {
  for (const PulldownChoice& choice : kChoices)
    SendDlgItemMessageW(dialog, IDC_PULLDOWN, CB_ADDSTRING, 0, LPARAM(choice.label));
  SendDlgItemMessageW(dialog, IDC_PULLDOWN, CB_SETCURSEL, 0, 0);
}

cadmere::Options OptionsFromDialog(HWND dialog) {
  const LRESULT selected = SendDlgItemMessageW(dialog, IDC_PULLDOWN, CB_GETCURSEL, 0, 0);
  const PulldownChoice& choice =
      kChoices[selected >= 0 && size_t(selected) < std::size(kChoices) ? size_t(selected) : 0];
  cadmere::Options options;
  options.pulldown = choice.name;
  options.undo = IsDlgButtonChecked(dialog, IDC_UNDO) == BST_CHECKED;
  if (IsDlgButtonChecked(dialog, IDC_FILM_FPS) == BST_CHECKED) options.fps = 24000.0 / 1001;
  // The engine ends a refusal of an open rate with "If it is 23.976 film,
  // <hint>." ("If it is at 25 or 29.97 fps, ..." for 2:2): a cadence that
  // does not take 23.976 needs a rate that only the command line declares.
  options.declare_fps_hint = choice.takes_film ? "tick the 23.976 fps box" : "convert it with cadmere-cli.exe --fps %s";
  // A stream that states another cadence's rate without marking it fixed:
  // only the command line declares such a rate.
  options.cadence_fps_hint = "cadence %c, with cadmere-cli.exe --fps %s";
  options.fps_hint = choice.takes_film ? "tick the 23.976 fps box" : "cadmere-cli.exe --fps %s";
  options.undo_hint = "Tick Undo pulldown to turn it back into %s fps.";
  return options;
}
