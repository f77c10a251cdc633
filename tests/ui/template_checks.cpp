// The dialog as built: resources read from cadmere.exe (dialog 101, icon
// 102, version) and the live dialog's windows.
#include "template_checks.h"

#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "driver_support.h"
#include "version.h"

namespace {

// Adjacent string literals are joined by the compiler, so CADMERE_VERSION has to be a string
// literal macro. The template's caption and the live window's text are both compared with this one
// string.
const char kCaption[] = "Cadmere " CADMERE_VERSION " by Brennolt";

struct ControlRow {
  int id;
  const char* cls;  // class name as the live window reports it
  // A match on this ordinal is enough for the class check. With 0 the class can match only by
  // name, as for the progress bar.
  WORD atom;        // the template's predefined class ordinal, 0 for a name
  const char* text;
  // In dialog units, as the template stores them. They are never compared with live windows, whose
  // rectangles are in pixels.
  short x, y, cx, cy;
  DWORD style;  // full style in the template, WS_CHILD and WS_VISIBLE included
  // Compared in full with the template; on the live window only the WS_EX_ACCEPTFILES bit is,
  // since the system may add other bits there.
  DWORD ex_style;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Also the bounds that each template control has to stay within, so a larger dialog needs these
// changed together with the rows.
constexpr short kDialogWidth = 381, kDialogHeight = 126;
// Template order, which is the tab order. The check boxes' widths are the
// most they may take: the dialog fits them to their texts.
const ControlRow kControls[] = {
    {-1, "Static", 0x82, "S&ource AVC elementary stream file:", 6, 6, 182, 11, kChild | SS_LEFT, 0},
    {1001, "Edit", 0x81, "", 6, 18, 314, 14, kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
     WS_EX_ACCEPTFILES},
    {1003, "Button", 0x80, "B&rowse", 325, 18, 49, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
    {1010, "Static", 0x82, "&Pulldown:", 6, 40, 36, 10, kChild | SS_LEFT, 0},
    // The height of a drop-down list is that of its open list.
    {1007, "ComboBox", 0x85, "", 44, 38, 110, 80, kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0},
    {1008, "Button", 0x80, "23.976 fps &film (set the rate the stream leaves open)", 6, 56, 368, 10,
     kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0},
    {1009, "Button", 0x80, "&Undo pulldown", 6, 70, 368, 10, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0},
    {1004, "msctls_progress32", 0, "", 5, 88, 369, 11, kChild | WS_BORDER, 0},
    {1006, "Static", 0x82, "", 7, 106, 260, 16, kChild | SS_LEFT | SS_NOPREFIX, 0},
    {1002, "Button", 0x80, "&Start", 273, 106, 47, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
    {1005, "Button", 0x80, "&Abort", 327, 106, 47, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
};
// The drop-down's items, the first selected when the dialog opens.
const char* const kPulldownItems[] = {
    "3:2 (23.976 → 29.97)", "2:2 (25 or 29.97 as fields)", "64 (23.976 → 59.94)",
    "double (each frame twice)", "triple (each frame 3 times)", "euro (24 → 25)",
};
// Compared for equality, so an added style bit fails as much as a missing one. DS_SETFONT is also
// what puts the font fields after the caption, where CheckDialogTemplate reads them.
constexpr DWORD kDialogStyle = DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// Reads the parts of an extended dialog template in order.
struct TemplateReader {
  // The next unread byte. Each read moves it on, so the calls have to follow the order of the
  // fields in the template.
  const uint8_t* p;
  // One past the last byte of the resource.
  const uint8_t* end;
  // Goes false at the first read that would pass the end and is never set again, so one check
  // after the last read covers them all.
  bool ok = true;

  template <typename T>
  T Take() {
    // The value returned when too few bytes are left: zero, with p unmoved. A short resource
    // therefore shows up as wrong fields and a false ok.
    T v{};
    if (p + sizeof(T) > end) {
      ok = false;
      return v;
    }
    // Copied rather than read through a cast pointer, because a field need not lie at an address
    // aligned for its type.
    std::memcpy(&v, p, sizeof(T));
    p += sizeof(T);
    return v;
  }
  // Moves on to the next multiple of 4 counted from the start of the template, where each
  // control's entry begins. From offset 30 it goes to 32; at 32 it stays.
  void Align(const uint8_t* base) {
    while ((p - base) % 4) ++p;
  }
  std::string Wide() {
    std::string s;
    // Reads up to and including the terminating zero, leaving p at the next field. A read past the
    // end yields zero and so ends the loop too. Characters outside ASCII become '?', so only ASCII
    // texts can be compared exactly.
    for (WORD c; (c = Take<WORD>()) != 0 && ok;) s += c < 0x80 ? char(c) : '?';
    return s;
  }
  // sz_Or_Ord: an ordinal comes back as "#n".
  std::string NameOrOrdinal(WORD& ordinal) {
    ordinal = 0;
    // A first word of 0xFFFF announces an ordinal in the next word; anything else is the start of
    // a string. A lone zero word is the empty string, which is how an absent menu or the default
    // class reads.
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

// Finds a resource and returns a pointer into the loaded module, so there is nothing to free, but
// the pointer ends with the module. When the resource is not found, size is left as the caller set
// it, which is why callers start it at 0.
const uint8_t* LoadResourceBytes(HMODULE module, LPCSTR name, LPCSTR type, DWORD& size) {
  HRSRC found = FindResourceA(module, name, type);
  if (!found) return nullptr;
  size = SizeofResource(module, found);
  return static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
}

// Walks the extended template field by field: header, menu, class, caption, font, then one entry
// per control compared with the row of kControls at the same index. Every field has to be taken,
// even an unused one, or all later ones would be read from the wrong place.
void CheckDialogTemplate(HMODULE module) {
  DWORD size = 0;
  const uint8_t* base = LoadResourceBytes(module, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(5) /* RT_DIALOG */, size);
  Check(base != nullptr, "dialog resource 101 exists");
  if (!base) return;
  TemplateReader r{base, base + size};
  // Each declarator is complete before the next starts, so several reads in one declaration keep
  // their order. As arguments of one function call they would not.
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
  Check(x == 0 && y == 0 && cx == kDialogWidth && cy == kDialogHeight,
        "dialog is " + std::to_string(kDialogWidth) + " x " + std::to_string(kDialogHeight) + " dialog units");
  Check(menu.empty() && cls.empty(), "no menu, default dialog class");
  Check(title == kCaption, "template caption is \"" + std::string(kCaption) + "\"");
  // The font fields follow the caption directly: size, weight, italic, character set and then the
  // face name.
  const WORD points = r.Take<WORD>(), weight = r.Take<WORD>();
  const BYTE italic = r.Take<BYTE>(), charset = r.Take<BYTE>();
  const std::string face = r.Wide();
  Check(points == 8 && face == "MS Sans Serif" && weight == FW_NORMAL && italic == 0 && charset == DEFAULT_CHARSET,
        "font MS Sans Serif 8 pt, normal weight, default character set");
  Check(count == std::size(kControls), "dialog has " + std::to_string(std::size(kControls)) + " controls");
  // Stops at the shorter of the template and the table, so a wrong count, already reported, does
  // not read past either. It also stops once the reader has run out of bytes.
  for (size_t i = 0; i < count && i < std::size(kControls) && r.ok; ++i) {
    const ControlRow& want = kControls[i];
    // The text and extra data before an entry can end at any offset, so the padding has to be
    // skipped before its first field.
    r.Align(base);
    r.Take<DWORD>();  // helpID
    const DWORD item_ex = r.Take<DWORD>(), item_style = r.Take<DWORD>();
    const short ix = r.Take<short>(), iy = r.Take<short>(), icx = r.Take<short>(), icy = r.Take<short>();
    const int id = int(r.Take<DWORD>());
    // Stays 0 when the class is stored as a name; the class check then compares the name. The text
    // below gets an ordinal variable of its own so that this one is not overwritten.
    WORD atom = 0;
    const std::string item_cls = r.NameOrOrdinal(atom);
    WORD text_ordinal = 0;
    const std::string text = r.NameOrOrdinal(text_ordinal);
    // The length in bytes of the control's creation data, which follows at once. It is stepped
    // over unread so that the next entry is found.
    const WORD extra = r.Take<WORD>();
    r.p += extra;
    // Names the control by the expected id, so a failing line points at a row of the table even
    // when the id itself is wrong.
    const std::string row = "template control " + std::to_string(i + 1) + " (id " + std::to_string(want.id) + ")";
    Check(id == want.id, row + ": id");
    // The class is a predefined ordinal or its name.
    Check((want.atom && atom == want.atom) || _stricmp(item_cls.c_str(), want.cls) == 0, row + ": class " + want.cls);
    Check(text == want.text, row + ": text \"" + want.text + "\"");
    Check(ix == want.x && iy == want.y && icx == want.cx && icy == want.cy, row + ": position and size");
    Check(ix >= 0 && iy >= 0 && ix + icx <= kDialogWidth && iy + icy <= kDialogHeight, row + ": inside the dialog");
    Check(item_style == want.style, row + ": style");
    Check(item_ex == want.ex_style, row + ": extended style");
  }
  Check(r.ok, "dialog template reads to its end");
}

// Goes from the icon group to each image it lists and gathers size and depth from the image's own
// header, not from the group entry, so an entry that misstates its image does not count.
void CheckIcon(HMODULE module) {
  DWORD size = 0;
  const uint8_t* group = LoadResourceBytes(module, MAKEINTRESOURCEA(102), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, size);
  Check(group != nullptr, "icon resource 102 exists");
  if (!group || size < 6) return;
  WORD count = 0;
  // The group starts with three words, reserved, type and count, so the count is at offset 4 and
  // the entries start at 6.
  std::memcpy(&count, group + 4, 2);
  std::set<std::pair<int, int>> images;  // (pixels, bits per pixel) as stored in each image
  // Entries are 14 bytes long, and one is read only if it lies wholly in the resource: ten entries
  // need 6 + 140 = 146 bytes.
  for (WORD i = 0; i < count && 6 + 14u * (i + 1) <= size; ++i) {
    const uint8_t* e = group + 6 + 14 * i;
    WORD image_id = 0;
    // The last word of an entry is the id of the RT_ICON resource that holds the image.
    std::memcpy(&image_id, e + 12, 2);
    DWORD image_size = 0;
    const uint8_t* image = LoadResourceBytes(module, MAKEINTRESOURCEA(image_id), MAKEINTRESOURCEA(3) /* RT_ICON */,
                                             image_size);
    // Smaller than a BITMAPINFOHEADER, so the fields below could not be read. The image is then
    // missing from the set and the final comparison fails.
    if (!image || image_size < 40) continue;
    LONG width = 0, height = 0;
    WORD bits = 0;
    std::memcpy(&width, image + 4, 4);
    std::memcpy(&height, image + 8, 4);
    std::memcpy(&bits, image + 14, 2);
    // An icon's bitmap header gives twice the real height, as the colour image and the mask are
    // stored one above the other: a 32-pixel icon says 32 x 64. An image with another proportion
    // is left out.
    if (height == 2 * width) images.insert({int(width), int(bits)});
  }
  const std::set<std::pair<int, int>> want = {{16, 4}, {16, 8}, {16, 32}, {32, 4}, {32, 8},
                                              {32, 32}, {48, 4}, {48, 8}, {48, 32}, {128, 32}};
  // The set alone would hide a duplicate, since inserting it again changes nothing; requiring
  // exactly as many entries as wanted images catches it.
  Check(images == want && count == want.size(),
        "icon 102 holds 16, 32 and 48 pixels at 4, 8 and 32 bits and 128 pixels at 32 bits");
}

void CheckManifest(HMODULE module) {
  DWORD size = 0;
  const uint8_t* bytes = LoadResourceBytes(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24) /* RT_MANIFEST */, size);
  // Without a manifest this is empty, and the search below then fails as it should. The search is
  // for exact characters, so a different attribute order or spacing in the manifest fails as well.
  const std::string manifest = bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
  Check(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") != std::string::npos,
        "the program's manifest asks for common controls 6");
}

// Works from the path of the program file and needs no loaded module. Each step runs only if those
// before it succeeded, so once ok is false no pointer is followed.
void CheckVersionResource() {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(CadmereExe.c_str(), &ignored);
  // The queries below return pointers into this buffer, so it has to outlive both fixed and text.
  std::string data(size, '\0');
  bool ok = size && GetFileVersionInfoA(CadmereExe.c_str(), 0, size, data.data());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ok = ok && VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &len) && fixed;
  // The upper half of the file version holds major and minor, 16 bits each: 1.2 would be
  // 0x00010002. The lower half, build and revision, is not compared.
  Check(ok && fixed->dwFileVersionMS == DWORD((CADMERE_VERSION_MAJOR << 16) | CADMERE_VERSION_MINOR) &&
            fixed->dwProductVersionMS == fixed->dwFileVersionMS,
        "version resource carries " CADMERE_VERSION);
  char* text = nullptr;
  // The block name is a language and a code page in hexadecimal: 0409 is US English, 04B0 is 1200,
  // Unicode. Strings stored under another pair are not found.
  ok = ok && VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\ProductVersion",
                            reinterpret_cast<void**>(&text), &len);
  Check(ok && text && std::string(text) == CADMERE_VERSION, "version resource ProductVersion is " CADMERE_VERSION);
}

// A control's rectangle in the dialog's client area, in pixels; a closed
// drop-down list's is its selection field.
RECT ClientRectOf(HWND dialog, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  // The two points are the rectangle's corners, converted together from screen to client
  // coordinates.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Looks at the live windows in pixels, after the dialog manager has scaled them and the program
// has fitted its check boxes. The template's numbers alone would not show an overlap that arises
// there.
void CheckLayout(const App& app) {
  RECT client{};
  GetClientRect(app.dialog, &client);
  std::vector<std::pair<std::string, RECT>> placed;
  int n = 0;
  // GetDlgCtrlID may report a label's id as 65535; as a short it reads -1 again, as in the table.
  for (HWND child = GetWindow(app.dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    placed.push_back({"control " + std::to_string(++n) + " (id " + std::to_string(short(GetDlgCtrlID(child))) + ")",
                      ClientRectOf(app.dialog, child)});
  std::string outside, overlaps;
  for (size_t i = 0; i < placed.size(); ++i) {
    const RECT& a = placed[i].second;
    if (a.left < 0 || a.top < 0 || a.right > client.right || a.bottom > client.bottom)
      outside += " " + placed[i].first;
    // Starting after i compares each pair once and no control with itself.
    for (size_t j = i + 1; j < placed.size(); ++j) {
      RECT both{};
      // False for rectangles that only touch, as right and bottom are exclusive: one ending at 40
      // and one starting at 40 do not overlap.
      if (IntersectRect(&both, &a, &placed[j].second)) overlaps += " " + placed[i].first + " and " + placed[j].first;
    }
  }
  // The test for an empty list keeps a dialog without children from passing with nothing compared.
  Check(!placed.empty() && outside.empty(), "every control lies inside the dialog" + outside);
  Check(!placed.empty() && overlaps.empty(), "no two controls overlap" + overlaps);
}

// Whether texts fit their controls is measured in the font the dialog
// manager makes for the template's "MS Sans Serif" at 8 points: the same
// face and height give the same font in this program.
class DialogFont {
 public:
  DialogFont() : dc_(GetDC(nullptr)) {
    // A negative height asks for the character height without internal leading, which is how point
    // sizes are meant. At 96 dots per inch, 8 * 96 / 72 = 10.67 rounds to 11 pixels.
    font_ = CreateFontW(-MulDiv(8, GetDeviceCaps(dc_, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    old_ = SelectObject(dc_, font_);
    GetTextMetricsW(dc_, &metrics_);
  }
  ~DialogFont() {
    // A font must not be deleted while it is selected, so the old one goes back in first.
    SelectObject(dc_, old_);
    DeleteObject(font_);
    ReleaseDC(nullptr, dc_);
  }
  // A copy would delete the same font and release the same device context a second time.
  DialogFont(const DialogFont&) = delete;
  DialogFont& operator=(const DialogFont&) = delete;
  // As a control draws it on one line: "&" marks the next letter.
  SIZE Measure(const std::string& text) const {
    const std::wstring wide = Wide(text);
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT only fills in the rectangle and draws nothing.
    DrawTextW(dc_, wide.c_str(), int(wide.size()), &r, DT_CALCRECT | DT_SINGLELINE);
    return {r.right - r.left, r.bottom - r.top};
  }
  int AverageWidth() const { return metrics_.tmAveCharWidth; }
  // How many columns from its first drawn pixel to its last the text takes,
  // drawn black on white on one line.
  int InkWidth(const std::string& text) const {
    const std::wstring wide = Wide(text);
    const SIZE size = Measure(text);
    HDC memory = CreateCompatibleDC(dc_);
    // The text starts 4 pixels in and has 4 to spare at the right, so glyphs that reach beyond
    // their measured width are still caught by the scan.
    const int width = size.cx + 8, height = size.cy + 2;
    // Made to match the screen's context: a new memory context holds a monochrome bitmap, and one
    // compatible with it would be monochrome too.
    HBITMAP bitmap = CreateCompatibleBitmap(dc_, width, height);
    const HGDIOBJ old_bitmap = SelectObject(memory, bitmap), old_font = SelectObject(memory, font_);
    RECT r{0, 0, width, height};
    FillRect(memory, &r, HBRUSH(GetStockObject(WHITE_BRUSH)));
    SetTextColor(memory, RGB(0, 0, 0));
    SetBkMode(memory, TRANSPARENT);
    r.left = 4;
    DrawTextW(memory, wide.c_str(), int(wide.size()), &r, DT_SINGLELINE);
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < height; ++y)
        if ((GetPixel(memory, x, y) & 0xFFFFFF) != RGB(255, 255, 255)) {
          // Columns are scanned from left to right, so the first one with ink sets first, and each
          // later one moves last on. One inked pixel settles a column.
          if (first < 0) first = x;
          last = x;
          break;
        }
    SelectObject(memory, old_font);
    SelectObject(memory, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    // Both ends count: ink from column 5 to column 40 is 36 wide. A text without ink gives 0.
    return first < 0 ? 0 : last - first + 1;
  }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ old_;
  TEXTMETRICW metrics_{};
};

std::string Quoted(const std::string& text) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

// Compares measured texts with the live controls' pixel rectangles. Misfits are gathered into one
// string, so a single check reports them all with their sizes.
void CheckTextsFit(const App& app) {
  const DialogFont font;
  std::string clipped;
  // room_x is the width the control needs for itself beside the text, such as a tick box or
  // margins.
  auto fits = [&](const std::string& what, const std::string& text, const RECT& r, int room_x) {
    const SIZE size = font.Measure(text);
    if (size.cx + room_x > r.right - r.left || size.cy > r.bottom - r.top)
      clipped += " " + what + " (" + std::to_string(size.cx + room_x) + " x " + std::to_string(size.cy) +
                 " pixels in " + std::to_string(r.right - r.left) + " x " + std::to_string(r.bottom - r.top) + ")";
  };
  for (const ControlRow& want : kControls) {
    // Rows without a text have nothing to measure, and the row with id -1 cannot be looked up by
    // its id; the loop over the children below takes it.
    if (!*want.text || want.id == -1) continue;
    int room = 0;
    if (_stricmp(want.cls, "Button") == 0)
      room = (want.style & BS_TYPEMASK) == BS_AUTOCHECKBOX
                 ? GetSystemMetrics(SM_CXMENUCHECK) + font.AverageWidth() / 2  // the box and the gap after it
                 : 2 * font.AverageWidth();                                    // a margin each side
    fits(Quoted(want.text), want.text, ClientRectOf(app.dialog, Item(app, want.id)), room);
  }
  // Labels share the id -1: each is measured with the text it shows.
  for (HWND child = GetWindow(app.dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (short(GetDlgCtrlID(child)) == -1) fits("label " + Quoted(Text(child)), Text(child), ClientRectOf(app.dialog, child), 0);
  // The selection field shows an item beside the arrow button.
  const RECT combo = ClientRectOf(app.dialog, Item(app, 1007));
  // With a scroll bar 17 pixels wide and edges of 2, an item has to leave 17 + 4 * 2 = 25 pixels
  // free.
  const int arrow = GetSystemMetrics(SM_CXVSCROLL) + 4 * GetSystemMetrics(SM_CXEDGE);
  // Every item is measured, not just the selected one, since any of them can end up in the
  // selection field.
  for (const char* item : kPulldownItems) fits("pulldown item " + Quoted(item), item, combo, arrow);
  Check(clipped.empty(), "every text fits its control in the dialog's font" + clipped);
}

std::string ClassName(HWND w) {
  char name[256] = "";
  // If the call fails, the name stays empty and matches no class.
  GetClassNameA(w, name, sizeof name);
  return name;
}

}  // namespace

// Compares what is really on the screen with the same text drawn by DialogFont, so it also sees
// cuts that measuring alone would miss. It reads screen pixels, so the dialog has to be visible
// and uncovered. The argument when only labels the printed line.
void CheckDrawnTexts(const App& app, const std::string& when) {
  RedrawWindow(app.dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(500);
  const DialogFont font;
  std::string cut;
  // Counts the controls whose drawing was examined, so that the check cannot pass with none found.
  int measured = 0;
  for (HWND child = GetWindow(app.dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const std::string cls = ClassName(child), text = Text(child);
    const LONG_PTR style = GetWindowLongPtrA(child, GWL_STYLE);
    const bool label = _stricmp(cls.c_str(), "Static") == 0;
    const bool check_box = _stricmp(cls.c_str(), "Button") == 0 && (style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
    if (text.empty() || !(label || check_box)) continue;
    RECT r{};
    GetWindowRect(child, &r);
    const Pixels pixels = GrabScreen(r);
    if (pixels.rgb.empty()) {
      cut.append(" ").append(Quoted(text)).append(" (no pixels)");
      continue;
    }
    // The background is the colour most of the control shows; the rest is
    // drawn.
    std::map<COLORREF, int> colours;
    for (COLORREF c : pixels.rgb) colours[c]++;
    COLORREF background = pixels.rgb[0];
    // background is always a key already, so colours[background] adds nothing to the map while it
    // is being walked. On a tie the colour held so far stays.
    for (const auto& [c, n] : colours)
      if (n > colours[background]) background = c;
    // One flag per column, true if any pixel in it differs from the background.
    std::vector<bool> drawn(size_t(pixels.width), false);
    for (int x = 0; x < pixels.width; ++x)
      for (int y = 0; y < pixels.height && !drawn[size_t(x)]; ++y) drawn[size_t(x)] = pixels.At(x, y) != background;
    // A check box's text starts after the box and the gap behind it.
    int x = 0;
    // With the box in columns 0 to 12 and the text from 17, the first loop stops at 0, the second
    // at 13 and the one after this block at 17. A label goes through that last loop only.
    if (check_box) {
      while (x < pixels.width && !drawn[size_t(x)]) ++x;
      while (x < pixels.width && drawn[size_t(x)]) ++x;
    }
    while (x < pixels.width && !drawn[size_t(x)]) ++x;
    // Ends at the last drawn column, gaps between letters and words included, so it is measured
    // the same way as InkWidth.
    int last = x;
    for (int i = x; i < pixels.width; ++i)
      if (drawn[size_t(i)]) last = i;
    ++measured;
    // A text cut short lacks some of its columns, and a disabled one is
    // drawn a column wider; the control's last column stays clear.
    const int want = font.InkWidth(text), got = x < pixels.width ? last - x + 1 : 0;
    // In a control 100 columns wide, ink in column 99 fails even when the width is right, because
    // the text may go on beyond the edge; column 98 still passes.
    if (got < want || last >= pixels.width - 1)
      cut.append(" ").append(Quoted(text)).append(" (" + std::to_string(got) + " columns drawn of " +
                                                 std::to_string(want) + ", to column " + std::to_string(last + 1) +
                                                 " of " + std::to_string(pixels.width) + ")");
  }
  Check(measured > 0 && cut.empty(),
        when + ": every label and check box is drawn whole on the screen, clear of its right edge" + cut);
}

namespace {

// Expects the dialog as it opens: nothing chosen, ticked or typed and no run started. Anything
// done to the program beforehand would make the state checks at the end fail.
void CheckLiveDialog(const App& app) {
  HWND dlg = app.dialog;
  Check(Text(dlg) == kCaption, "caption \"" + std::string(kCaption) + "\"");
  const LONG_PTR style = GetWindowLongPtrA(dlg, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrA(dlg, GWL_EXSTYLE);
  // Only these bits are compared, since a live window carries others, such as WS_VISIBLE.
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
  // Allows 8 pixels across and 16 down. DS_CENTER centres in the work area, which a taskbar makes
  // smaller than the screen measured here.
  Check(dx * dx <= 64 && dy * dy <= 64 * 4, "centred on the screen");

  // Children in window order are the template order, which is the tab order.
  size_t i = 0;
  std::vector<int> tab_stops;
  for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++i) {
    // Children beyond the table have no row to compare with; the separate count after this loop
    // reports them.
    if (i >= std::size(kControls)) break;
    const ControlRow& want = kControls[i];
    const int id = GetDlgCtrlID(child);
    const std::string row = "control " + std::to_string(i + 1) + " (id " + std::to_string(want.id) + ")";
    // A label's id may come back as -1 or cut to 16 bits, so both forms are accepted.
    Check(id == want.id || (want.id == -1 && id == 0xFFFF), row + ": id in window order");
    Check(_stricmp(ClassName(child).c_str(), want.cls) == 0, row + ": class " + want.cls);
    // A drop-down list's text is its selected item's.
    const std::string want_text = want.id == 1007 ? kPulldownItems[0] : want.text;
    // The status line is left out here and has a check of its own further down.
    if (want.id != 1006) Check(Text(child) == want_text, row + ": text \"" + want_text + "\"");
    const LONG_PTR s = GetWindowLongPtrA(child, GWL_STYLE);
    const LONG_PTR ex = GetWindowLongPtrA(child, GWL_EXSTYLE);
    Check(bool(s & WS_TABSTOP) == bool(want.style & WS_TABSTOP), row + ": tab stop as in the table");
    Check(bool(ex & WS_EX_ACCEPTFILES) == bool(want.ex_style & WS_EX_ACCEPTFILES),
          row + (want.ex_style ? ": accepts dropped files" : ": does not accept dropped files"));
    // The dialog manager may show an edit box's border as a client edge.
    if (want.id == 1001) Check((s & WS_BORDER) || (ex & WS_EX_CLIENTEDGE), row + ": border");
    if (want.id == 1001) Check(s & ES_AUTOHSCROLL, row + ": horizontal auto-scroll");
    if (_stricmp(want.cls, "Button") == 0) {
      const DWORD type = want.style & BS_TYPEMASK;
      Check(DWORD(s & BS_TYPEMASK) == type, row + (type == BS_DEFPUSHBUTTON ? ": the default push button"
                                                   : type == BS_PUSHBUTTON  ? ": plain push button"
                                                                            : ": check box that ticks itself"));
    }
    // The two low style bits tell the kinds of combo box apart, and the drop-down list has both
    // set. A plain bit test would also accept the other kinds.
    if (want.id == 1007) Check((s & 3) == CBS_DROPDOWNLIST, row + ": a list to choose from, not to type into");
    // Taken from the live style and id rather than from the table, so the list compared below is
    // what the window really has.
    if (s & WS_TABSTOP) tab_stops.push_back(id);
  }
  size_t children = 0;
  for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ++children;
  Check(children == std::size(kControls), std::to_string(std::size(kControls)) + " controls");
  Check(tab_stops == std::vector<int>({1001, 1003, 1007, 1008, 1009, 1002, 1005}),
        "tab stops: source box, Browse, pulldown, 23.976 fps, Undo pulldown, Start, Abort");

  // Tab moves through them all but Abort, which is disabled, and back.
  HWND source = Item(app, 1001);
  std::vector<int> tab_walk;
  HWND at = source;
  // Six stops are enabled, so the sixth step returns to the source box and the seventh shows that
  // the round starts again. GetNextDlgTabItem only answers which control is next, so the focus
  // does not move.
  for (int i = 0; i < 7; ++i) {
    at = GetNextDlgTabItem(dlg, at, FALSE);
    tab_walk.push_back(at ? GetDlgCtrlID(at) : 0);
  }
  Check(tab_walk == std::vector<int>({1003, 1007, 1008, 1009, 1002, 1001, 1003}),
        "Tab goes source box, Browse, pulldown, 23.976 fps, Undo pulldown, Start and back (Abort disabled)");

  GUITHREADINFO gui{};
  // The call fails unless the size is set first.
  gui.cbSize = sizeof gui;
  // Asks about the dialog's own thread; GetFocus would only tell of windows belonging to the
  // calling thread.
  GetGUIThreadInfo(GetWindowThreadProcessId(dlg, nullptr), &gui);
  Check(gui.hwndFocus == source, "the focus starts in the source box");

  DWORD_PTR def_id = 0;
  // The answer has the id in its low word and DC_HASDEFID in its high word. If the program does
  // not reply within 5 seconds, def_id stays 0 and the check fails instead of the test hanging.
  SendMessageTimeoutA(dlg, DM_GETDEFID, 0, 0, SMTO_NORMAL, 5000, &def_id);
  Check(HIWORD(def_id) == DC_HASDEFID && LOWORD(def_id) == 1002, "Start is the default push button");

  Check(Enabled(app, 1001) && Enabled(app, 1002) && Enabled(app, 1003) && Enabled(app, 1010) && Enabled(app, 1007) &&
            Enabled(app, 1008) && Enabled(app, 1009) && !Enabled(app, 1005),
        "before a run: source box, Start, Browse and the options enabled, Abort disabled");
  Check(ComboItems(app, 1007) == std::vector<std::string>(std::begin(kPulldownItems), std::end(kPulldownItems)),
        "the pulldown list holds the six cadences, 3:2 first");
  Check(ComboSelection(app, 1007) == 0, "3:2 is chosen");
  Check(!Checked(app, 1008) && !Checked(app, 1009), "23.976 fps and Undo pulldown start unticked");
  Check(Text(Item(app, 1006)).empty(), "status line starts empty");
  // Each starts at a value the check below rejects, so a message that gets no answer cannot pass
  // as the right one.
  DWORD_PTR low = 1, high = 0, pos = 1;
  // With TRUE the message returns the low limit, with FALSE the high one.
  SendMessageTimeoutA(Item(app, 1004), PBM_GETRANGE, TRUE, 0, SMTO_NORMAL, 5000, &low);
  SendMessageTimeoutA(Item(app, 1004), PBM_GETRANGE, FALSE, 0, SMTO_NORMAL, 5000, &high);
  SendMessageTimeoutA(Item(app, 1004), PBM_GETPOS, 0, 0, SMTO_NORMAL, 5000, &pos);
  Check(low == 0 && high == 100 && pos == 0, "progress bar 0 to 100, at 0");
  // (Whether WM_SETICON took effect is not asked here: Wine answers
  // WM_GETICON only within the program. The icon resource is checked above.)
}

}  // namespace

// Checks the file's resources first, then the running dialog, which has to be freshly started and
// idle. If the file cannot be loaded, the checks that need the module are skipped and the others
// still run.
void CheckTemplate(const App& app) {
  // Loaded as data: the resources can be read but none of the program's code runs in this process.
  HMODULE module = LoadLibraryExA(CadmereExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  Check(module != nullptr, "cadmere.exe loads as a resource file");
  if (module) {
    CheckDialogTemplate(module);
    CheckIcon(module);
    CheckManifest(module);
    // Ends the life of every pointer LoadResourceBytes gave out, so it comes after the last check
    // that reads one.
    FreeLibrary(module);
  }
  CheckVersionResource();
  CheckLiveDialog(app);
  CheckLayout(app);
  CheckTextsFit(app);
  CheckDrawnTexts(app, "idle");
}
