// Driving a running cadmere.exe from another process with window messages:
// starting and closing it, reading and setting its controls, finding and
// answering its boxes, dropping files on it.
//
// Texts and paths are UTF-8 std::strings here and go through the
// wide-character API, so names in any script can be checked.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Checks of the whole run: each prints one line; Summary prints the totals.
void Check(bool ok, const std::string& what);
int Summary();
extern std::string Scenario;

struct App {
  PROCESS_INFORMATION process{};
  HWND dialog = nullptr;
};

// Starts cadmere.exe and waits for its dialog (false when none appeared).
bool Launch(App& app);
// WM_CLOSE, then waits for the program to end; returns its exit code, or -1
// when it had to be killed.
int Close(App& app, DWORD timeout_ms = 10000);

HWND Item(const App& app, int id);
std::string Text(HWND window);
void SetText(HWND window, const std::string& text);
int ProgressPos(const App& app);
bool Enabled(const App& app, int id);
// BM_CLICK, handled before this returns.
void Click(const App& app, int id);
// BM_CLICK, posted: for buttons whose handler opens a modal box.
void PostClick(const App& app, int id);
// A check box: whether it is ticked, and clicking it until it is as wanted.
bool Checked(const App& app, int id);
void SetChecked(const App& app, int id, bool ticked);
// A drop-down list: its items, the one selected (-1 for none), and choosing
// the first item that starts with prefix as a user does (false when none
// does).
std::vector<std::string> ComboItems(const App& app, int id);
int ComboSelection(const App& app, int id);
bool ChooseItem(const App& app, int id, const std::string& prefix);
// The control that has the keyboard focus in the program's dialog thread.
HWND FocusOf(const App& app);

struct Box {
  HWND window = nullptr;
  std::string caption;
  std::string text;          // the longest static text in the box
  std::vector<int> buttons;  // ids of the visible buttons, in window order
  HWND owner = nullptr;
  std::string status;        // the dialog's status line when it was found
};
// A visible top-level dialog of the program other than the main dialog,
// optionally with the given caption.
bool FindBox(const App& app, Box& box, const char* caption = nullptr);
// Number of such boxes now open.
int CountBoxes(const App& app, const char* caption = nullptr);
// Presses the button with this id and waits for the box to go away.
bool Answer(const Box& box, int id);
// Waits up to timeout_ms for a box; false when none came.
bool WaitForBox(const App& app, Box& box, DWORD timeout_ms, const char* caption = nullptr);

// Polls cond every few milliseconds until it holds or timeout_ms passes.
bool WaitFor(const std::function<bool()>& cond, DWORD timeout_ms);

// Runs what Start has begun until ended() holds; every box met on the way is
// recorded and answered with the id that answer() picks. False on time-out.
bool RunToEnd(const App& app, const std::function<bool()>& ended, const std::function<int(const Box&)>& answer,
              std::vector<Box>& seen, DWORD timeout_ms = 120000);
// RunToEnd until the status line says done_status (by default "Done!") with
// Start enabled and the output file present.
bool RunToDone(const App& app, const std::string& output, const std::function<int(const Box&)>& answer,
               std::vector<Box>& seen, DWORD timeout_ms = 120000, const std::string& done_status = "Done!");

// Builds a DROPFILES block naming files (in UTF-16 as a drag source does, or
// in the ANSI code page with wide false), places it in the program's memory
// and posts WM_DROPFILES with it to target. Returns the block's address in
// the program (for FreeDrop).
void* DropFiles(const App& app, HWND target, const std::vector<std::string>& files, bool wide = true);
void FreeDrop(const App& app, void* block);

// Threads of the program, for holding the worker still.
std::vector<DWORD> ThreadIds(const App& app);
// Suspends the program's threads that are not in before (the worker), and
// lets them go again.
std::vector<HANDLE> HoldThreads(const App& app, const std::vector<DWORD>& before);
void ReleaseThreads(std::vector<HANDLE>& held);

// Sends a message whose lParam is a text buffer of chars wide characters to
// a window of the program: the buffer lies in the program's memory, as the
// system does not carry a private message's buffer across. The text it
// holds afterwards.
std::string RemoteText(const App& app, HWND window, UINT message, size_t chars);

// The screen's pixels in a rectangle of screen coordinates, row by row.
struct Pixels {
  int width = 0, height = 0;
  std::vector<COLORREF> rgb;
  COLORREF At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};
Pixels GrabScreen(const RECT& r);

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
bool CopyTo(const std::string& from, const std::string& to);
bool MakeFolder(const std::string& path);
bool RemoveFile(const std::string& path);
// True when out is a prefix of full that ends where a unit of full ends.
bool IsWholeUnitPrefix(const std::string& out, const std::string& full);

extern std::string CadmereExe;
extern std::string WorkDir;
std::string InWork(const std::string& name);
