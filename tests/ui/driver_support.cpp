/*
 * Drives another program's dialog from outside its process and counts the checks made on it.
 * Launch fills an App with the process and its main dialog, the other helpers reach controls
 * through that App by control id, and Close ends the process and resets the App. Messages that
 * need an answer are sent with a time limit, so a hung program delays a test but does not block it
 * for good. RunToEnd and RunToDone poll for message boxes, answer them and watch for the end of a
 * run. Scenario, CadmereExe and WorkDir are only read here and must be set first.
 */
#include "driver_support.h"

#include <shellapi.h>
#include <shlobj.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

std::string Scenario;
std::string CadmereExe;
std::string WorkDir;

namespace {

int passed = 0;
int failed = 0;
constexpr UINT kSendTimeoutMs = 10000;

// Search terms and result for FindTopDialog. A null skip or caption filters nothing; with all set
// the search counts every match and found ends up as the last one.
struct FindData {
  DWORD pid;
  HWND skip;
  const char* caption;
  HWND found;
  int count = 0;
  bool all = false;
};

std::string ClassOf(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Called by EnumWindows for each top-level window; returning TRUE goes on to the next. The caption
// is compared last because Text sends a message to the other process, which can take up to the
// send time limit.
BOOL CALLBACK FindTopDialog(HWND window, LPARAM param) {
  auto* data = reinterpret_cast<FindData*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != data->pid || window == data->skip || !IsWindowVisible(window)) return TRUE;
  // #32770 is the system's window class for dialogs, message boxes included.
  if (ClassOf(window) != "#32770") return TRUE;
  if (data->caption && Text(window) != data->caption) return TRUE;
  data->found = window;
  data->count++;
  return data->all;
}

struct ChildScan {
  std::string longest_static;
  std::vector<int> buttons;
};

BOOL CALLBACK ScanChild(HWND window, LPARAM param) {
  auto* scan = reinterpret_cast<ChildScan*>(param);
  const std::string cls = ClassOf(window);
  if (_stricmp(cls.c_str(), "Static") == 0) {
    const std::string text = Text(window);
    // A message box may hold its icon in a static control too, so the longest text is taken as the
    // message.
    if (text.size() > scan->longest_static.size()) scan->longest_static = text;
  } else if (_stricmp(cls.c_str(), "Button") == 0 && IsWindowVisible(window)) {
    scan->buttons.push_back(GetDlgCtrlID(window));
  }
  return TRUE;
}

}  // namespace

void Check(bool ok, const std::string& what) {
  (ok ? passed : failed)++;
  // One line a check, whatever texts it quotes.
  std::string line;
  for (char c : what) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::printf("%s - %s: %s\n", ok ? "ok" : "FAILED", Scenario.c_str(), line.c_str());
  // Flushed at once so that the line is not lost if the driver ends abnormally later.
  std::fflush(stdout);
}

int Summary() {
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  // A run in which no check was made counts as failed.
  return failed == 0 && passed > 0 ? 0 : 1;
}

// Tests cond at least once, even with a time limit of 0. The limit is looked at between calls, so
// a slow cond can overrun it.
bool WaitFor(const std::function<bool()>& cond, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (cond()) return true;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (GetTickCount() - start >= timeout_ms) return false;
    Sleep(5);
  }
}

bool Launch(App& app) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The quotes keep a path with spaces in one piece. CreateProcessW may write into the command
  // line, so it needs a modifiable buffer.
  std::wstring command = L"\"" + Wide(CadmereExe) + L"\"";
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, Wide(WorkDir).c_str(), &startup,
                      &app.process))
    return false;
  const DWORD pid = app.process.dwProcessId;
  return WaitFor(
      [&] {
        FindData data{pid, nullptr, nullptr, nullptr};
        EnumWindows(FindTopDialog, LPARAM(&data));
        // Control 1001 marks the main dialog; another dialog, or one whose controls are not there
        // yet, keeps the wait going.
        if (!data.found || !GetDlgItem(data.found, 1001)) return false;
        app.dialog = data.found;
        return true;
      },
      60000);
}

// Returns the program's exit code, or -1 when there was no process or it had to be terminated:
// code is not read again after the kill.
int Close(App& app, DWORD timeout_ms) {
  if (!app.process.hProcess) return -1;
  PostMessageA(app.dialog, WM_CLOSE, 0, 0);
  DWORD code = DWORD(-1);
  if (WaitForSingleObject(app.process.hProcess, timeout_ms) == WAIT_OBJECT_0) {
    GetExitCodeProcess(app.process.hProcess, &code);
  } else {
    TerminateProcess(app.process.hProcess, 99);
    WaitForSingleObject(app.process.hProcess, 5000);
  }
  CloseHandle(app.process.hThread);
  CloseHandle(app.process.hProcess);
  app = App();
  return int(code);
}

HWND Item(const App& app, int id) { return GetDlgItem(app.dialog, id); }

std::string Text(HWND window) {
  // Longer texts are cut to 4095 characters, and a window that does not answer gives an empty
  // string.
  wchar_t text[4096] = L"";
  DWORD_PTR result = 0;
  // WM_GETTEXT, not GetWindowText, which does not ask another program's
  // controls for their text.
  SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), LPARAM(text), SMTO_NORMAL, kSendTimeoutMs, &result);
  return Utf8(text);
}

void SetText(HWND window, const std::string& text) {
  DWORD_PTR result = 0;
  const std::wstring wide = Wide(text);
  SendMessageTimeoutW(window, WM_SETTEXT, 0, LPARAM(wide.c_str()), SMTO_NORMAL, kSendTimeoutMs, &result);
}

int ProgressPos(const App& app) {
  DWORD_PTR pos = 0;
  SendMessageTimeoutA(Item(app, 1004), PBM_GETPOS, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &pos);
  return int(pos);
}

bool Enabled(const App& app, int id) { return IsWindowEnabled(Item(app, id)) != 0; }

// Returns only when the program has handled the click or the time limit has passed. A click whose
// handler opens a modal box would hold the driver that long; PostClick returns at once.
void Click(const App& app, int id) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(Item(app, id), BM_CLICK, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result);
}

void PostClick(const App& app, int id) { PostMessageA(Item(app, id), BM_CLICK, 0, 0); }

bool Checked(const App& app, int id) {
  DWORD_PTR state = 0;
  SendMessageTimeoutA(Item(app, id), BM_GETCHECK, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &state);
  return state == BST_CHECKED;
}

void SetChecked(const App& app, int id, bool ticked) {
  // A click, unlike BM_SETCHECK, notifies the dialog, so the program reacts as it does to a user.
  if (Checked(app, id) != ticked) Click(app, id);
}

std::vector<std::string> ComboItems(const App& app, int id) {
  HWND combo = Item(app, id);
  DWORD_PTR count = 0;
  SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &count);
  std::vector<std::string> items;
  // CB_ERR is -1 and would be a huge count as a WPARAM, so it is ruled out separately.
  for (WPARAM i = 0; i < WPARAM(LONG_PTR(count)) && LONG_PTR(count) != CB_ERR; ++i) {
    DWORD_PTR length = 0;
    SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, i, 0, SMTO_NORMAL, kSendTimeoutMs, &length);
    // CB_GETLBTEXTLEN leaves out the terminating zero that CB_GETLBTEXT writes, hence the one
    // more.
    std::wstring text(size_t(length) + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(combo, CB_GETLBTEXT, i, LPARAM(text.data()), SMTO_NORMAL, kSendTimeoutMs, &got);
    // An item that cannot be read stays in the list as an empty string, so that indexes still
    // match the combo box.
    text.resize(LONG_PTR(got) == CB_ERR ? 0 : size_t(got));
    items.push_back(Utf8(text));
  }
  return items;
}

int ComboSelection(const App& app, int id) {
  DWORD_PTR selected = DWORD_PTR(CB_ERR);
  SendMessageTimeoutW(Item(app, id), CB_GETCURSEL, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &selected);
  return int(LONG_PTR(selected));
}

// Takes the first item that starts with prefix, and reads the selection back after the
// notification, so a choice the program refuses or changes gives false.
bool ChooseItem(const App& app, int id, const std::string& prefix) {
  const std::vector<std::string> items = ComboItems(app, id);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].compare(0, prefix.size(), prefix) != 0) continue;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(Item(app, id), CB_SETCURSEL, i, 0, SMTO_NORMAL, kSendTimeoutMs, &result);
    // CB_SETCURSEL does not notify; a choice in the open list does.
    SendMessageTimeoutW(app.dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(Item(app, id)), SMTO_NORMAL,
                        kSendTimeoutMs, &result);
    return ComboSelection(app, id) == int(i);
  }
  return false;
}

// GetFocus sees only the calling thread's windows, so the focus is asked of the thread that owns
// the dialog.
HWND FocusOf(const App& app) {
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  GetGUIThreadInfo(GetWindowThreadProcessId(app.dialog, nullptr), &gui);
  return gui.hwndFocus;
}

// Leaves box untouched when there is none. The main dialog is skipped because it has the same
// window class, and the status line is read while the box is still open.
bool FindBox(const App& app, Box& box, const char* caption) {
  FindData data{app.process.dwProcessId, app.dialog, caption, nullptr};
  EnumWindows(FindTopDialog, LPARAM(&data));
  if (!data.found) return false;
  box = Box();
  box.window = data.found;
  box.caption = Text(data.found);
  box.owner = GetWindow(data.found, GW_OWNER);
  ChildScan scan;
  EnumChildWindows(data.found, ScanChild, LPARAM(&scan));
  box.text = scan.longest_static;
  box.buttons = scan.buttons;
  box.status = Text(Item(app, 1006));
  return true;
}

int CountBoxes(const App& app, const char* caption) {
  FindData data{app.process.dwProcessId, app.dialog, caption, nullptr, 0, true};
  EnumWindows(FindTopDialog, LPARAM(&data));
  return data.count;
}

bool WaitForBox(const App& app, Box& box, DWORD timeout_ms, const char* caption) {
  return WaitFor([&] { return FindBox(app, box, caption); }, timeout_ms);
}

// The command is posted, so the driver does not wait inside whatever the program does once the box
// closes. A box that is hidden counts as closed.
bool Answer(const Box& box, int id) {
  PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(box.window, id)));
  return WaitFor([&] { return !IsWindow(box.window) || !IsWindowVisible(box.window); }, 10000);
}

// A box is looked for before ended is asked, so one shown at the very end is still recorded and
// answered. The time limit is checked only while no box is open.
bool RunToEnd(const App& app, const std::function<bool()>& ended, const std::function<int(const Box&)>& answer,
              std::vector<Box>& seen, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    Box box;
    if (FindBox(app, box)) {
      seen.push_back(box);
      if (!Answer(box, answer(box))) return false;
      continue;
    }
    if (ended()) return true;
    if (GetTickCount() - start >= timeout_ms) return false;
    Sleep(5);
  }
}

// The output file may exist while it is still being written, so the status text and the state of
// both buttons must agree as well.
bool RunToDone(const App& app, const std::string& output, const std::function<int(const Box&)>& answer,
               std::vector<Box>& seen, DWORD timeout_ms, const std::string& done_status) {
  return RunToEnd(
      app,
      [&] {
        // Abort is the last button the dialog sets when a run ends.
        return FileExists(output) && Text(Item(app, 1006)) == done_status && Enabled(app, 1002) &&
               !Enabled(app, 1005);
      },
      answer, seen, timeout_ms);
}

// Returns the block's address in the program's memory, or null if it could not be allocated, in
// which case nothing is posted. The caller releases it with FreeDrop, and not before the program
// has handled the posted message.
void* DropFiles(const App& app, HWND target, const std::vector<std::string>& files, bool wide) {
  // The names one after the other, each with its terminating zero, and one
  // more zero after the last.
  std::string bytes;
  for (const std::string& f : files) {
    if (wide) {
      const std::wstring w = Wide(f);
      bytes.append(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * sizeof(wchar_t));
    } else {
      std::string ansi(f.size() * 2 + 1, '\0');
      const std::wstring w = Wide(f);
      const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, ansi.data(), int(ansi.size()), nullptr, nullptr);
      // With length -1 the result counts the terminating zero: "a.264" gives 6. If the conversion
      // fails, a single zero byte stands for the name.
      bytes.append(ansi.data(), size_t(n > 0 ? n : 1));
    }
  }
  bytes.append(wide ? sizeof(wchar_t) : 1, '\0');
  const size_t size = sizeof(DROPFILES) + bytes.size();
  // The block is built the way a drag source builds it...
  HGLOBAL local = GlobalAlloc(GHND, size);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(local));
  // An offset from the start of the block, not a pointer, so the block stays valid when copied to
  // another address.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = wide;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), bytes.data(), bytes.size());
  // ...and, since a memory handle means nothing in another process, copied
  // into the program's own memory, where DragQueryFile can read it.
  void* remote = VirtualAllocEx(app.process.hProcess, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (remote) WriteProcessMemory(app.process.hProcess, remote, drop, size, nullptr);
  GlobalUnlock(local);
  GlobalFree(local);
  if (remote) PostMessageA(target, WM_DROPFILES, WPARAM(remote), 0);
  return remote;
}

void FreeDrop(const App& app, void* block) {
  if (block) VirtualFreeEx(app.process.hProcess, block, 0, MEM_RELEASE);
}

std::vector<DWORD> ThreadIds(const App& app) {
  std::vector<DWORD> ids;
  // A thread snapshot covers the whole system whatever process id is passed, so the loop filters
  // by owner.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
    if (entry.th32OwnerProcessID == app.process.dwProcessId) ids.push_back(entry.th32ThreadID);
  CloseHandle(snap);
  return ids;
}

// Suspends the threads started since before was taken with ThreadIds. One that has ended by now
// cannot be opened and is passed over. The handles must go to ReleaseThreads, or the threads stay
// suspended.
std::vector<HANDLE> HoldThreads(const App& app, const std::vector<DWORD>& before) {
  std::vector<HANDLE> held;
  for (DWORD id : ThreadIds(app)) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    if (HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id)) {
      SuspendThread(t);
      held.push_back(t);
    }
  }
  return held;
}

void ReleaseThreads(std::vector<HANDLE>& held) {
  for (HANDLE t : held) {
    ResumeThread(t);
    CloseHandle(t);
  }
  held.clear();
}

// For messages whose text pointer the system does not carry between processes: the buffer must lie
// in the program's own memory and be copied back. The message must take the buffer size in
// characters as its WPARAM.
std::string RemoteText(const App& app, HWND window, UINT message, size_t chars) {
  const size_t bytes = chars * sizeof(wchar_t);
  void* remote = VirtualAllocEx(app.process.hProcess, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote) return std::string();
  std::wstring text(chars, L'\0');
  WriteProcessMemory(app.process.hProcess, remote, text.data(), bytes, nullptr);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, message, WPARAM(chars), LPARAM(remote), SMTO_NORMAL, kSendTimeoutMs, &result);
  ReadProcessMemory(app.process.hProcess, remote, text.data(), bytes, nullptr);
  VirtualFreeEx(app.process.hProcess, remote, 0, MEM_RELEASE);
  // Bounded by chars, in case the text fills the buffer without a terminating zero.
  text.resize(wcsnlen(text.c_str(), chars));
  return Utf8(text);
}

// Takes r in screen coordinates and copies what is visible there, other windows on top included.
// An empty rectangle gives empty Pixels.
Pixels GrabScreen(const RECT& r) {
  Pixels pixels;
  pixels.width = r.right - r.left;
  pixels.height = r.bottom - r.top;
  if (pixels.width <= 0 || pixels.height <= 0) return Pixels();
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, pixels.width, pixels.height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, pixels.width, pixels.height, screen, r.left, r.top, SRCCOPY);
  // GetDIBits needs a bitmap that is not selected into a device context.
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = pixels.width;
  info.bmiHeader.biHeight = -pixels.height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  pixels.rgb.assign(size_t(pixels.width) * size_t(pixels.height), 0);
  GetDIBits(memory, bitmap, 0, UINT(pixels.height), pixels.rgb.data(), &info, DIB_RGB_COLORS);
  // Clears the unused top byte. What is left is 0xRRGGBB, not the order of the RGB macro: pure red
  // is 0xFF0000 here, while RGB(255, 0, 0) is 0x0000FF.
  for (COLORREF& c : pixels.rgb) c &= 0xFFFFFF;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

std::wstring Wide(const std::string& utf8) {
  // The first call only measures. With an explicit length no terminating zero is counted, and an
  // empty string gives an empty result.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True for a folder as well.
bool FileExists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CopyTo(const std::string& from, const std::string& to) {
  // FALSE lets the copy replace an existing file.
  return CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE);
}

bool MakeFolder(const std::string& path) {
  // Creates only the last folder of the path; its parent must exist.
  return CreateDirectoryW(Wide(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()); }

// True if out is full cut right before a four-byte start code, or all of it. With full 00 00 00 01
// 67 00 00 00 01 68, the first 5 bytes pass and the first 6 do not.
bool IsWholeUnitPrefix(const std::string& out, const std::string& full) {
  if (out.size() > full.size() || full.compare(0, out.size(), out) != 0) return false;
  if (out.size() == full.size()) return true;
  // The length is given because the literal begins with a zero byte and would otherwise make an
  // empty string.
  return full.compare(out.size(), 4, std::string("\0\0\0\1", 4)) == 0;
}

std::string InWork(const std::string& name) { return WorkDir + "\\" + name; }
