// The dialog as built: resources read from cadmere.exe (dialog 101, icon
// 102, version) and the live dialog's windows.
#include "template_checks.h"

#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>

#include "driver_support.h"
#include "version.h"

namespace {

const char kCaption[] = "Cadmere " CADMERE_VERSION " by Brennolt";

struct ControlRow {
  int id;
  const char* cls;  // class name as the live window reports it
  WORD atom;        // the template's predefined class ordinal, 0 for a name
  const char* text;
  short x, y, cx, cy;
  DWORD style;  // full style in the template, WS_CHILD and WS_VISIBLE included
  DWORD ex_style;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
const ControlRow kControls[] = {
    {-1, "Static", 0x82, "&Source AVC elementary stream file:", 6, 6, 182, 11, kChild | SS_LEFT, 0},
    {1001, "Edit", 0x81, "", 6, 18, 314, 14, kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
     WS_EX_ACCEPTFILES},
    {1003, "Button", 0x80, "B&rowse", 325, 18, 49, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
    {1002, "Button", 0x80, "&Start", 273, 82, 47, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
    {1004, "msctls_progress32", 0, "", 5, 63, 369, 11, kChild | WS_BORDER, 0},
    {1005, "Button", 0x80, "&Abort", 327, 82, 47, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
    {1006, "Static", 0x82, "", 7, 80, 152, 16, kChild | SS_LEFT, 0},
};
constexpr DWORD kDialogStyle = DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// Reads the parts of an extended dialog template in order.
struct TemplateReader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;

  template <typename T>
  T Take() {
    T v{};
    if (p + sizeof(T) > end) {
      ok = false;
      return v;
    }
    std::memcpy(&v, p, sizeof(T));
    p += sizeof(T);
    return v;
  }
  void Align(const uint8_t* base) {
    while ((p - base) % 4) ++p;
  }
  std::string Wide() {
    std::string s;
    for (WORD c; (c = Take<WORD>()) != 0 && ok;) s += c < 0x80 ? char(c) : '?';
    return s;
  }
  // sz_Or_Ord: an ordinal comes back as "#n".
  std::string NameOrOrdinal(WORD& ordinal) {
    ordinal = 0;
    if (p + 2 <= end && p[0] == 0xFF && p[1] == 0xFF) {
      p += 2;
      ordinal = Take<WORD>();
      std::string name = "#";
      name += std::to_string(ordinal);
      return name;
    }
    return Wide();
  }
};

const uint8_t* LoadResourceBytes(HMODULE module, LPCSTR name, LPCSTR type, DWORD& size) {
  HRSRC found = FindResourceA(module, name, type);
  if (!found) return nullptr;
  size = SizeofResource(module, found);
  return static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
}

void CheckDialogTemplate(HMODULE module) {
  DWORD size = 0;
  const uint8_t* base = LoadResourceBytes(module, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(5) /* RT_DIALOG */, size);
  Check(base != nullptr, "dialog resource 101 exists");
  if (!base) return;
  TemplateReader r{base, base + size};
  const WORD version = r.Take<WORD>(), signature = r.Take<WORD>();
  Check(version == 1 && signature == 0xFFFF, "dialog 101 is an extended template");
  r.Take<DWORD>();  // helpID
  const DWORD ex_style = r.Take<DWORD>();
  const DWORD style = r.Take<DWORD>();
  const WORD count = r.Take<WORD>();
  const short x = r.Take<short>(), y = r.Take<short>(), cx = r.Take<short>(), cy = r.Take<short>();
  WORD ordinal = 0;
  const std::string menu = r.NameOrOrdinal(ordinal);
  const std::string cls = r.NameOrOrdinal(ordinal);
  const std::string title = r.Wide();
  Check(style == kDialogStyle, "dialog style is popup, caption, system menu, modal frame, centred, font");
  Check(!(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)), "no minimise or maximise box in the template");
  Check(ex_style == 0, "dialog has no extended style (does not accept files)");
  Check(x == 0 && y == 0 && cx == 381 && cy == 106, "dialog is 381 x 106 dialog units");
  Check(menu.empty() && cls.empty(), "no menu, default dialog class");
  Check(title == kCaption, "template caption is \"" + std::string(kCaption) + "\"");
  const WORD points = r.Take<WORD>(), weight = r.Take<WORD>();
  const BYTE italic = r.Take<BYTE>(), charset = r.Take<BYTE>();
  const std::string face = r.Wide();
  Check(points == 8 && face == "MS Sans Serif" && weight == FW_NORMAL && italic == 0 && charset == DEFAULT_CHARSET,
        "font MS Sans Serif 8 pt, normal weight, default character set");
  Check(count == std::size(kControls), "dialog has seven controls");
  for (size_t i = 0; i < count && i < std::size(kControls) && r.ok; ++i) {
    const ControlRow& want = kControls[i];
    r.Align(base);
    r.Take<DWORD>();  // helpID
    const DWORD item_ex = r.Take<DWORD>(), item_style = r.Take<DWORD>();
    const short ix = r.Take<short>(), iy = r.Take<short>(), icx = r.Take<short>(), icy = r.Take<short>();
    const int id = int(r.Take<DWORD>());
    WORD atom = 0;
    const std::string item_cls = r.NameOrOrdinal(atom);
    WORD text_ordinal = 0;
    const std::string text = r.NameOrOrdinal(text_ordinal);
    const WORD extra = r.Take<WORD>();
    r.p += extra;
    const std::string row = "template control " + std::to_string(i + 1) + " (id " + std::to_string(want.id) + ")";
    Check(id == want.id, row + ": id");
    // The class is a predefined ordinal or its name.
    Check((want.atom && atom == want.atom) || _stricmp(item_cls.c_str(), want.cls) == 0, row + ": class " + want.cls);
    Check(text == want.text, row + ": text \"" + want.text + "\"");
    Check(ix == want.x && iy == want.y && icx == want.cx && icy == want.cy, row + ": position and size");
    Check(item_style == want.style, row + ": style");
    Check(item_ex == want.ex_style, row + ": extended style");
  }
  Check(r.ok, "dialog template reads to its end");
}

void CheckIcon(HMODULE module) {
  DWORD size = 0;
  const uint8_t* group = LoadResourceBytes(module, MAKEINTRESOURCEA(102), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, size);
  Check(group != nullptr, "icon resource 102 exists");
  if (!group || size < 6) return;
  WORD count = 0;
  std::memcpy(&count, group + 4, 2);
  std::set<std::pair<int, int>> images;  // (pixels, bits per pixel) as stored in each image
  for (WORD i = 0; i < count && 6 + 14u * (i + 1) <= size; ++i) {
    const uint8_t* e = group + 6 + 14 * i;
    WORD image_id = 0;
    std::memcpy(&image_id, e + 12, 2);
    DWORD image_size = 0;
    const uint8_t* image = LoadResourceBytes(module, MAKEINTRESOURCEA(image_id), MAKEINTRESOURCEA(3) /* RT_ICON */,
                                             image_size);
    if (!image || image_size < 40) continue;
    LONG width = 0, height = 0;
    WORD bits = 0;
    std::memcpy(&width, image + 4, 4);
    std::memcpy(&height, image + 8, 4);
    std::memcpy(&bits, image + 14, 2);
    if (height == 2 * width) images.insert({int(width), int(bits)});
  }
  const std::set<std::pair<int, int>> want = {{16, 4}, {16, 8}, {16, 32}, {32, 4}, {32, 8},
                                              {32, 32}, {48, 4}, {48, 8}, {48, 32}, {128, 32}};
  Check(images == want && count == want.size(),
        "icon 102 holds 16, 32 and 48 pixels at 4, 8 and 32 bits and 128 pixels at 32 bits");
}

void CheckVersionResource() {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(CadmereExe.c_str(), &ignored);
  std::string data(size, '\0');
  bool ok = size && GetFileVersionInfoA(CadmereExe.c_str(), 0, size, data.data());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ok = ok && VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &len) && fixed;
  Check(ok && fixed->dwFileVersionMS == DWORD((CADMERE_VERSION_MAJOR << 16) | CADMERE_VERSION_MINOR) &&
            fixed->dwProductVersionMS == fixed->dwFileVersionMS,
        "version resource carries " CADMERE_VERSION);
  char* text = nullptr;
  ok = ok && VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\ProductVersion",
                            reinterpret_cast<void**>(&text), &len);
  Check(ok && text && std::string(text) == CADMERE_VERSION, "version resource ProductVersion is " CADMERE_VERSION);
}

std::string ClassName(HWND w) {
  char name[256] = "";
  GetClassNameA(w, name, sizeof name);
  return name;
}

void CheckLiveDialog(const App& app) {
  HWND dlg = app.dialog;
  Check(Text(dlg) == kCaption, "caption \"" + std::string(kCaption) + "\"");
  const LONG_PTR style = GetWindowLongPtrA(dlg, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrA(dlg, GWL_EXSTYLE);
  Check((style & (WS_POPUP | WS_CAPTION | WS_SYSMENU)) == (WS_POPUP | WS_CAPTION | WS_SYSMENU),
        "popup window with caption and system menu");
  Check(!(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)), "no minimise or maximise box");
  Check(ex_style & WS_EX_DLGMODALFRAME, "modal frame");
  Check(!(ex_style & WS_EX_ACCEPTFILES), "the dialog itself does not accept files");

  RECT rect{}, screen{};
  GetWindowRect(dlg, &rect);
  screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const int dx = (rect.left + rect.right) / 2 - (screen.left + screen.right) / 2;
  const int dy = (rect.top + rect.bottom) / 2 - (screen.top + screen.bottom) / 2;
  Check(dx * dx <= 64 && dy * dy <= 64 * 4, "centred on the screen");

  // Children in window order are the template order, which is the tab order.
  size_t i = 0;
  std::vector<int> tab_stops;
  for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++i) {
    if (i >= std::size(kControls)) break;
    const ControlRow& want = kControls[i];
    const int id = GetDlgCtrlID(child);
    const std::string row = "control " + std::to_string(i + 1) + " (id " + std::to_string(want.id) + ")";
    Check(id == want.id || (want.id == -1 && id == 0xFFFF), row + ": id in window order");
    Check(_stricmp(ClassName(child).c_str(), want.cls) == 0, row + ": class " + want.cls);
    std::string want_text = want.text;
    if (want.id != 1006) Check(Text(child) == want_text, row + ": text \"" + want_text + "\"");
    const LONG_PTR s = GetWindowLongPtrA(child, GWL_STYLE);
    const LONG_PTR ex = GetWindowLongPtrA(child, GWL_EXSTYLE);
    Check(bool(s & WS_TABSTOP) == bool(want.style & WS_TABSTOP), row + ": tab stop as in the table");
    Check(bool(ex & WS_EX_ACCEPTFILES) == bool(want.ex_style & WS_EX_ACCEPTFILES),
          row + (want.ex_style ? ": accepts dropped files" : ": does not accept dropped files"));
    // The dialog manager may show an edit box's border as a client edge.
    if (want.id == 1001) Check((s & WS_BORDER) || (ex & WS_EX_CLIENTEDGE), row + ": border");
    if (want.id == 1001) Check(s & ES_AUTOHSCROLL, row + ": horizontal auto-scroll");
    if (_stricmp(want.cls, "Button") == 0)
      Check((s & BS_TYPEMASK) == BS_PUSHBUTTON, row + ": plain push button, not the default one");
    if (s & WS_TABSTOP) tab_stops.push_back(id);
  }
  size_t children = 0;
  for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ++children;
  Check(children == std::size(kControls), "seven controls");
  Check(tab_stops == std::vector<int>({1001, 1003, 1002, 1005}), "tab stops: source box, Browse, Start, Abort");

  // Tab moves source box -> Browse -> Start -> (Abort disabled) -> source box.
  HWND source = Item(app, 1001);
  HWND next1 = GetNextDlgTabItem(dlg, source, FALSE);
  HWND next2 = GetNextDlgTabItem(dlg, next1, FALSE);
  HWND next3 = GetNextDlgTabItem(dlg, next2, FALSE);
  Check(next1 == Item(app, 1003) && next2 == Item(app, 1002) && next3 == source,
        "Tab goes source box, Browse, Start and back (Abort disabled)");

  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  GetGUIThreadInfo(GetWindowThreadProcessId(dlg, nullptr), &gui);
  Check(gui.hwndFocus == source, "the focus starts in the source box");

  DWORD_PTR def_id = 0;
  SendMessageTimeoutA(dlg, DM_GETDEFID, 0, 0, SMTO_NORMAL, 5000, &def_id);
  const int def = LOWORD(def_id);
  Check(HIWORD(def_id) != DC_HASDEFID || (def != 1002 && def != 1003 && def != 1005),
        "no control is the default push button");

  Check(Enabled(app, 1001) && Enabled(app, 1002) && Enabled(app, 1003) && !Enabled(app, 1005),
        "before a run: source box, Start and Browse enabled, Abort disabled");
  Check(Text(Item(app, 1006)).empty(), "status line starts empty");
  DWORD_PTR low = 1, high = 0, pos = 1;
  SendMessageTimeoutA(Item(app, 1004), PBM_GETRANGE, TRUE, 0, SMTO_NORMAL, 5000, &low);
  SendMessageTimeoutA(Item(app, 1004), PBM_GETRANGE, FALSE, 0, SMTO_NORMAL, 5000, &high);
  SendMessageTimeoutA(Item(app, 1004), PBM_GETPOS, 0, 0, SMTO_NORMAL, 5000, &pos);
  Check(low == 0 && high == 100 && pos == 0, "progress bar 0 to 100, at 0");
  // (Whether WM_SETICON took effect is not asked here: Wine answers
  // WM_GETICON only within the program. The icon resource is checked above.)
}

}  // namespace

void CheckTemplate(const App& app) {
  HMODULE module = LoadLibraryExA(CadmereExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  Check(module != nullptr, "cadmere.exe loads as a resource file");
  if (module) {
    CheckDialogTemplate(module);
    CheckIcon(module);
    FreeLibrary(module);
  }
  CheckVersionResource();
  CheckLiveDialog(app);
}
