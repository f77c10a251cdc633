// Drives cadmere.exe through its dialog, as a user or an accessibility tool
// would: text into the source box, button presses, dropped files, keys, and
// answers to its boxes; then checks what the dialog shows and the files it
// writes.
//
// Usage: cadmere_ui_driver CADMERE.EXE WORKDIR [SCENARIO...]
// WORKDIR holds sample.264, big.264, undef.264 and refused.264, the native
// program's outputs sample.ref, big.ref and undef.ref, and undef.types (the
// two reserved unit types that undef.264 ends with). For the
// options row: no_timing.264 (a VUI without timing) and no_timing.ref (the
// native program's output with --fps 24000/1001), video2997.264 (29.97 fps)
// and double.ref (with --pulldown double), sample.film.ref (sample.ref
// under --undo), and open25.264 (25 fps not marked fixed).
#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "driver_support.h"
#include "template_checks.h"

namespace {

// Follows the text of each warning that WarningsScenario expects. The message before it ends in a
// newline and this begins with one, so a blank line stands between the warning and the question.
const char kQuestion[] =
    "\nHit Yes to continue notifying this specific error type; hit No to disable it.\n"
    "Hit Cancel to suppress all further errors.";
// Both texts are compared whole, never as a part of the line. In a batch the status carries a
// prefix, so BatchScenario builds "File 2 of 3: Pass 1: analyzing..." from the same constant.
const char kPass1[] = "Pass 1: analyzing...";
const char kPass2[] = "Pass 2: working...";
// The engine's refusal of refused.264, a 25 fps stream.
const char kRefused25[] = "Stream's starting frame rate must be fixed 23.976 fps. The stream says 25 fps.";
// A folder and names in a script that no single-byte Western code page
// holds: they reach the engine only through the wide-character API.
const char kCyrillicFolder[] = "Фильм";

// Answer callback for RunToDone and RunToEnd. Callers that expect no box pass it too and then
// check that seen is empty, so a stray box is answered and reported.
int AnswerOk(const Box&) { return IDOK; }

// An error box's text: the file on a line of its own, then the message.
std::string AboutFile(const std::string& file, const std::string& message) { return file + "\n\n" + message; }

// A fresh copy of a prepared input, with no output beside it yet. name may
// start with a folder of WORKDIR, which is made when missing.
std::string FreshInput(const std::string& from, const std::string& name, std::string& output) {
  // For "Фильм\проба" the part before the backslash is the folder, and the input becomes проба.264
  // inside it. A byte search is enough: in UTF-8 the backslash byte never occurs inside a longer
  // character.
  const size_t slash = name.rfind('\\');
  if (slash != std::string::npos) MakeFolder(InWork(name.substr(0, slash)));
  const std::string input = InWork(name + ".264");
  output = InWork(name + ".pulldown.264");
  // Scenario names are the same on every run of the driver, so WORKDIR may still hold the output
  // of an earlier one. Unless it is removed, a later byte comparison could pass on the old file,
  // and a check for no output could fail because of it.
  RemoveFile(output);
  CopyTo(InWork(from), input);
  return input;
}

// Status line, Start, Browse and Abort as the end of an aborted run leaves them.
bool AbortedWith(const App& app, const std::string& status);

// A failed launch is recorded as a failed check. Scenarios then return at once, without
// CloseChecked, since there is no dialog to work with.
bool LaunchChecked(App& app) {
  const bool ok = Launch(app);
  Check(ok, "cadmere.exe shows dialog 101");
  return ok;
}

// Comes last in the scenarios that launch the program. In CloseScenario it is called with a
// conversion still under way, and the exit code must be 0 there as well.
void CloseChecked(App& app) { Check(Close(app) == 0, "WM_CLOSE ends the program with exit code 0"); }

// Start, Browse and the options row (the pulldown list and its label,
// 23.976 fps, Undo pulldown), which a run disables.
constexpr int kIdleOnly[] = {1002, 1003, 1010, 1007, 1008, 1009};
// Undoing does not use the cadence and the declared rate.
constexpr int kNotUndoing[] = {1010, 1007, 1008};
bool Idle(const App& app) {
  const bool undo = Checked(app, 1009);
  const auto as_it_should_be = [&](int id) {
    const bool unused = std::find(std::begin(kNotUndoing), std::end(kNotUndoing), id) != std::end(kNotUndoing);
    return Enabled(app, id) != (undo && unused);
  };
  return std::all_of(std::begin(kIdleOnly), std::end(kIdleOnly), as_it_should_be) && !Enabled(app, 1005);
}
bool Running(const App& app) {
  return std::none_of(std::begin(kIdleOnly), std::end(kIdleOnly), [&](int id) { return Enabled(app, id); }) &&
         Enabled(app, 1005);
}
bool AbortedWith(const App& app, const std::string& status) { return Text(Item(app, 1006)) == status && Idle(app); }

// The template is checked straight after the launch, before any text, press or run has changed the
// dialog.
void TemplateScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  CheckTemplate(app);
  CloseChecked(app);
}

// The plain case the other scenarios vary. The program is told only the input's name; out is
// worked out by FreshInput on its own, so finding the right bytes there also proves the naming
// rule, convert.264 to convert.pulldown.264.
void ConvertScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  std::string out;
  const std::string in = FreshInput("sample.264", "convert", out);
  SetText(Item(app, 1001), in);
  Click(app, 1002);
  std::vector<Box> seen;
  Check(RunToDone(app, out, AnswerOk, seen), "Start runs the conversion to \"Done!\"");
  Check(seen.empty(), "no box on the way");
  Check(ReadFileBytes(out) == ReadFileBytes(InWork("sample.ref")), "the output is byte for byte the command line's");
  Check(ProgressPos(app) > 0, "the progress bar has moved");
  Check(Idle(app), "after the run: Start, Browse and the options enabled, Abort disabled");
  Check(Text(Item(app, 1001)) == in, "the source box keeps the name");
  CloseChecked(app);
}

void CyrillicScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  HWND source = Item(app, 1001);
  std::string out;
  const std::string in = FreshInput("sample.264", std::string(kCyrillicFolder) + "\\проба", out);
  SetText(source, in);
  // Reading the name back before Start tells a name damaged in the box from one damaged on the way
  // to the engine.
  Check(Text(source) == in, "the source box holds a Cyrillic folder and name unchanged");
  Click(app, 1002);
  std::vector<Box> seen;
  Check(RunToDone(app, out, AnswerOk, seen) && seen.empty(), "Start converts Фильм\\проба.264 to \"Done!\"");
  Check(ReadFileBytes(out) == ReadFileBytes(InWork("sample.ref")),
        "Фильм\\проба.pulldown.264 is byte for byte the native program's output");

  // Dropped as a drag source names it: in UTF-16.
  SetText(source, "");
  void* block = DropFiles(app, source, {in});
  Check(WaitFor([&] { return Text(source) == in; }, 5000), "a dropped Cyrillic name reaches the source box unchanged");
  // Released only after the wait, because the program needs the block to read the name from it.
  FreeDrop(app, block);
  // The first conversion wrote to this same path. Left there, its bytes would satisfy the
  // comparison below even if the second run wrote nothing.
  RemoveFile(out);
  Click(app, 1002);
  seen.clear();
  Check(RunToDone(app, out, AnswerOk, seen) && seen.empty() && ReadFileBytes(out) == ReadFileBytes(InWork("sample.ref")),
        "and converts again to the same bytes");
  CloseChecked(app);
}

void StartTwiceScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  std::string out;
  SetText(Item(app, 1001), FreshInput("undef.264", "twice", out));
  // Both presses are queued before the first is handled: the second comes
  // while the first worker lives. The stream's first warning holds that
  // worker, so a second worker would show a box of its own.
  PostMessageA(app.dialog, WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), LPARAM(Item(app, 1002)));
  PostMessageA(app.dialog, WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), LPARAM(Item(app, 1002)));
  Box box;
  Check(WaitForBox(app, box, 30000, "Warning"), "the first worker shows its warning");
  // Time for a second worker, if there were one, to reach the same warning. The first cannot go on
  // meanwhile, as its box is still unanswered.
  Sleep(1500);
  Check(CountBoxes(app) == 1, "one warning box only: one worker");
  // Cancel silences the later warnings of undef.264, so the rest of the run must pass without a
  // box. With Yes the same stream shows six, as WarningsScenario checks.
  Answer(box, IDCANCEL);
  std::vector<Box> seen;
  Check(RunToDone(app, out, AnswerOk, seen), "the one conversion ends with \"Done!\"");
  Check(seen.empty(), "no box after Cancel");
  Check(ReadFileBytes(out) == ReadFileBytes(InWork("undef.ref")), "one conversion's output, as the command line's");
  CloseChecked(app);
}

void DropScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  HWND source = Item(app, 1001);
  // Names only: this scenario never presses Start, so no such files have to exist. The space in
  // the first one shows that a name is not cut there.
  const std::vector<std::string> three = {InWork("first file.264"), InWork("second.264"), InWork("third.264")};
  HWND status = Item(app, 1006);
  // Text already in the box shows that a drop replaces it and is not added to it.
  SetText(source, "typed.264");
  void* block = DropFiles(app, source, three);
  Check(block != nullptr, "a drop of three files is delivered to the source box");
  Check(WaitFor([&] { return Text(source) == three[0]; }, 5000), "the first file's name is in the source box");
  Check(WaitFor([&] { return Text(status) == "3 files to convert"; }, 5000),
        "the status line says \"3 files to convert\"");
  // That something does not appear can only be checked after a pause, since a box could come a
  // little later than the status line.
  Sleep(700);
  Check(CountBoxes(app) == 0, "no box for a drop of several files");
  FreeDrop(app, block);
  // Changing the text by hand must drop the whole pending list. Otherwise Start would convert two
  // files that the dialog no longer mentions.
  SetText(source, "typed.264");
  Check(WaitFor([&] { return Text(status).empty(); }, 5000),
        "another name in the source box forgets the other two and clears the status line");

  // The form older drag sources use: names in the ANSI code page.
  block = DropFiles(app, source, {InWork("single.264")}, false);
  Check(WaitFor([&] { return Text(source) == InWork("single.264"); }, 5000),
        "one dropped file (an ANSI block) replaces the text, without a box");
  Check(CountBoxes(app) == 0 && Text(status).empty(), "no box and no status for a single file");
  FreeDrop(app, block);

  // A drop whose first name cannot be read (it names no file at all).
  block = DropFiles(app, source, {});
  Box box;
  const bool shown = WaitForBox(app, box, 10000);
  Check(shown && box.caption == "Error" && box.text == "Unable to get dropped file information" &&
            box.buttons == std::vector<int>({IDOK}) && box.owner == app.dialog,
        "an unreadable drop shows \"Unable to get dropped file information\", caption \"Error\"");
  // Answered only if it was found; box holds no window to press otherwise.
  if (shown) Answer(box, IDOK);
  Check(Text(source) == InWork("single.264"), "and leaves the source box unchanged");
  FreeDrop(app, block);

  // 0 stands for the dialog itself, 1002 is Start and 1006 the status line: of the windows tried,
  // only the source box may accept files. Two names are dropped, so a drop taken by mistake would
  // show in the source box or as a count in the status line.
  for (int target : {0, 1002, 1006}) {
    HWND window = target ? Item(app, target) : app.dialog;
    block = DropFiles(app, window, {InWork("elsewhere.264"), InWork("other.264")});
    Sleep(700);
    const std::string where = target ? "control " + std::to_string(target) : std::string("the dialog");
    Check(Text(source) == InWork("single.264") && CountBoxes(app) == 0, "a drop on " + where + " does nothing");
    FreeDrop(app, block);
  }
  Check(Idle(app) && Text(Item(app, 1006)).empty(), "drops start nothing");
  CloseChecked(app);
}

// Three dropped files, converted in turn by one Start.
void BatchScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  HWND source = Item(app, 1001);
  auto drop = [&](const std::vector<std::string>& files) {
    void* block = DropFiles(app, source, files);
    const bool ok = WaitFor([&] { return Text(source) == files[0]; }, 5000);
    FreeDrop(app, block);
    return ok;
  };
  const std::string sample = ReadFileBytes(InWork("sample.ref"));
  std::string out1, out2, out3;
  const std::vector<std::string> three = {FreshInput("sample.264", "batch one", out1),
                                          FreshInput("undef.264", std::string(kCyrillicFolder) + "\\партия два", out2),
                                          FreshInput("sample.264", "batch three", out3)};
  Check(drop(three), "three files dropped");
  Click(app, 1002);
  std::vector<Box> seen;
  Check(RunToDone(app, out3, [](const Box&) { return IDCANCEL; }, seen, 120000, "File 3 of 3: Done!"),
        "Start converts the three, the status line ending \"File 3 of 3: Done!\"");
  // undef.264's undefined units come after its first pictures: output has begun.
  Check(seen.size() == 1 && seen[0].caption == "Warning" && seen[0].status == "File 2 of 3: " + std::string(kPass2),
        "the second file's warning comes while the status line says \"File 2 of 3: Pass 2: working...\"");
  Check(ReadFileBytes(out1) == sample && ReadFileBytes(out2) == ReadFileBytes(InWork("undef.ref")) &&
            ReadFileBytes(out3) == sample,
        "each output is byte for byte the native program's");
  Check(Idle(app) && Text(source) == three[0], "afterwards the dialog is idle, the first name in the source box");

  // An error ends its own file, not the batch.
  const std::vector<std::string> with_error = {FreshInput("sample.264", "error one", out1),
                                               FreshInput("refused.264", "error two", out2),
                                               FreshInput("sample.264", "error three", out3)};
  Check(drop(with_error), "three files dropped, the second one refused");
  Click(app, 1002);
  seen.clear();
  Check(RunToDone(app, out3, AnswerOk, seen, 120000, "File 3 of 3: Done!"),
        "the batch goes on after the error to \"File 3 of 3: Done!\"");
  Check(seen.size() == 1 && seen[0].text == AboutFile(with_error[1], kRefused25) &&
            seen[0].status == "File 2 of 3: " + std::string(kPass1),
        "one box, the second file's refusal naming it, shown during its pass 1");
  Check(ReadFileBytes(out1) == sample && !FileExists(out2) && ReadFileBytes(out3) == sample,
        "the first and third converted, no output for the second");

  // Abort ends the whole batch.
  const std::vector<std::string> two = {FreshInput("big.264", "abort one", out1),
                                        FreshInput("sample.264", "abort two", out2)};
  Check(drop(two), "two files dropped");
  Click(app, 1002);
  Check(WaitFor([&] { return Text(Item(app, 1006)) == "File 1 of 2: " + std::string(kPass2) && ProgressPos(app) >= 5; },
                60000),
        "the first file under way: \"File 1 of 2: Pass 2: working...\"");
  Click(app, 1005);
  seen.clear();
  Check(RunToEnd(app, [&] { return AbortedWith(app, "File 1 of 2: Aborted."); }, AnswerOk, seen) && seen.empty(),
        "Abort ends with \"File 1 of 2: Aborted.\"");
  Sleep(700);
  Check(!FileExists(out2) && Idle(app), "the second file is not converted");
  CloseChecked(app);
}

// Start without a name asks for one on the status line; a name that cannot
// be opened gives an error box that names it.
void EmptySourceScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  HWND source = Item(app, 1001), status = Item(app, 1006);
  const size_t threads = ThreadIds(app).size();
  for (const char* text : {"", "   ", "\"\"", " \" \" "}) {
    SetText(source, text);
    Click(app, 1002);
    Sleep(300);
    Check(Text(status) == "Choose a file first" && CountBoxes(app) == 0 && Idle(app) &&
              ThreadIds(app).size() <= threads && ProgressPos(app) == 0,
          std::string("Start with [") + text +
              "] in the source box: \"Choose a file first\" on the status line, no box, no run");
  }
  Check(FocusOf(app) == source, "and the focus in the source box");
  SetText(source, "m");
  Check(WaitFor([&] { return Text(status).empty(); }, 5000), "typing a name clears the status line");

  const std::string missing = InWork("missing.264");
  RemoveFile(missing);
  SetText(source, missing);
  Click(app, 1002);
  Box box;
  const bool shown = WaitForBox(app, box, 10000);
  const std::string cannot_open = "Cannot open input file '" + missing + "': No such file or directory";
  Check(shown && box.caption == "Error" && box.text == cannot_open,
        "a missing file: a box with \"" + cannot_open + "\" alone (it names the file), caption \"Error\"");
  Check(shown && box.buttons == std::vector<int>({IDOK}) && box.owner == app.dialog,
        "the error box has an OK button and is owned by the dialog");
  if (shown) Answer(box, IDOK);
  Check(WaitFor([&] { return Idle(app); }, 5000) && Text(status).empty() && ProgressPos(app) == 0,
        "the dialog is as before Start");
  // Start is ignored until the worker has really ended.
  Check(WaitFor([&] { return ThreadIds(app).size() <= threads; }, 5000), "the worker ends");

  // A path as the file manager copies it: in quotes, spaces around it.
  std::string out;
  const std::string in = FreshInput("sample.264", "retry", out);
  SetText(source, "  \"" + in + "\" ");
  Click(app, 1002);
  std::vector<Box> seen;
  Check(RunToDone(app, out, AnswerOk, seen) && seen.empty(), "a name in quotes, with spaces around, converts");
  Check(ReadFileBytes(out) == ReadFileBytes(InWork("sample.ref")), "and gives the command line's bytes");
  CloseChecked(app);
}

bool SamePath(const std::string& a, const std::string& b) { return _wcsicmp(Wide(a).c_str(), Wide(b).c_str()) == 0; }

// What the file-open box shows: the folder it is in, the name in its name
// field, its file types and whether it offers to open read-only.
struct FileBoxView {
  std::string folder, name;
  std::vector<std::string> types;
  int type = -1;
  bool read_only_box = false;
};

FileBoxView ViewOf(const App& app, const Box& box) {
  FileBoxView view;
  view.folder = RemoteText(app, box.window, CDM_GETFOLDERPATH, MAX_PATH * 4);
  // Explorer-style boxes name the file in combo box cmb13, older ones in
  // edit box edt1.
  HWND name = GetDlgItem(box.window, cmb13);
  if (!name) name = GetDlgItem(box.window, edt1);
  view.name = name ? Text(name) : "(no name field)";
  App types{app.process, box.window};
  view.types = ComboItems(types, cmb1);
  view.type = ComboSelection(types, cmb1);
  HWND read_only = GetDlgItem(box.window, chx1);
  view.read_only_box = read_only && IsWindowVisible(read_only);
  return view;
}

// The name typed into the file-open box and OK pressed.
void OpenNamed(const Box& box, const std::string& name) {
  HWND field = GetDlgItem(box.window, cmb13);
  if (!field) field = GetDlgItem(box.window, edt1);
  SetText(field, name);
  PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(box.window, IDOK)));
}

void BrowseScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  HWND source = Item(app, 1001);
  // A name of no file, in the working folder.
  SetText(source, "keep this.264");
  PostClick(app, 1003);
  Box box;
  bool shown = WaitForBox(app, box, 60000, "Choose Input File");
  Check(shown, "Browse opens a box titled \"Choose Input File\"");
  Check(shown && box.owner == app.dialog, "the file-open box is owned by the dialog");
  if (shown) {
    const FileBoxView view = ViewOf(app, box);
    Check(SamePath(view.folder, WorkDir) && view.name.empty(),
          "for a name of no file it opens in the folder the name would be in, the name empty: \"" + view.folder +
              "\", \"" + view.name + "\"");
    const std::vector<std::string> types = {"H.264 streams (*.264;*.h264;*.avc;*.26l;*.jsv;*.jvt)", "All files"};
    Check(view.types == types && view.type == 0, "it offers H.264 streams, chosen, then all files");
    Check(!view.read_only_box, "and no \"Open as read-only\" box");
    Check(Answer(box, IDCANCEL), "Cancel closes the file-open box");
  }
  Sleep(300);
  Check(Text(source) == "keep this.264", "after Cancel the source box keeps its text");

  std::string unused;
  const std::string first = FreshInput("sample.264", std::string(kCyrillicFolder) + "\\выбор", unused);
  const std::string second = FreshInput("sample.264", std::string(kCyrillicFolder) + "\\другой", unused);
  SetText(source, first);
  PostClick(app, 1003);
  shown = WaitForBox(app, box, 60000, "Choose Input File");
  Check(shown, "Browse opens the file-open box a second time");
  if (!shown) {
    CloseChecked(app);
    return;
  }
  const FileBoxView view = ViewOf(app, box);
  Check(SamePath(view.folder, InWork(kCyrillicFolder)) && SamePath(view.name, "выбор.264"),
        "for a file it opens in the file's folder, Фильм, with the file's name: \"" + view.folder + "\", \"" +
            view.name + "\"");
  // The input has to exist: the box says so itself and stays open.
  OpenNamed(box, InWork("no such file.264"));
  Box said;
  const bool told = WaitFor(
      [&] { return FindBox(app, said) && said.window != box.window && said.owner == box.window; }, 10000);
  Check(told, "OK on a name of no file: the file-open box says so in a box of its own");
  if (told) Answer(said, IDOK);
  Sleep(300);
  Check(IsWindowVisible(box.window) && Text(source) == first, "and stays open, the source box as it was");
  OpenNamed(box, second);
  Check(WaitFor([&] { return SamePath(Text(source), second); }, 10000),
        "a chosen file's name, Cyrillic folder and name, replaces the source box's text");
  CloseChecked(app);
}

// A key pressed and let go, as the system delivers it to the control with
// the focus; the dialog's message loop acts on it.
void PressKey(const App& app, WPARAM key, LPARAM scan) {
  HWND to = FocusOf(app) ? FocusOf(app) : app.dialog;
  PostMessageA(to, WM_KEYDOWN, key, scan);
  PostMessageA(to, WM_KEYUP, key, scan | 0xC0000000);
}
void PressEnter(const App& app) { PressKey(app, VK_RETURN, 0x001C0001); }
void PressEscape(const App& app) { PressKey(app, VK_ESCAPE, 0x00010001); }
// Alt with a letter: the character the system makes of them.
void PressAlt(const App& app, char letter) {
  PostMessageW(FocusOf(app) ? FocusOf(app) : app.dialog, WM_SYSCHAR, WPARAM(letter), LPARAM(0x20000001));
}

// The letter after the "&" of a text, in lower case; 0 for none.
char AccessKey(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return char(std::tolower(static_cast<unsigned char>(text[i + 1])));
    ++i;
  }
  return 0;
}

std::string ClassOf(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The access keys of the running dialog, read from its controls: a button's
// own, and a label's for the control after it in tab order. Each key with
// the ids of the controls it reaches.
std::vector<std::pair<char, int>> AccessKeys(const App& app) {
  std::vector<std::pair<char, int>> keys;
  char label_key = 0;
  for (HWND child = GetWindow(app.dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const LONG_PTR style = GetWindowLongPtrA(child, GWL_STYLE);
    const char own = AccessKey(Text(child));
    if (_stricmp(ClassOf(child).c_str(), "Static") == 0) {
      if (!(style & SS_NOPREFIX) && own) label_key = own;
      continue;
    }
    if (!(style & WS_TABSTOP)) continue;
    const bool button = _stricmp(ClassOf(child).c_str(), "Button") == 0;
    const char key = button ? own : label_key;
    keys.push_back({key, GetDlgCtrlID(child)});
    label_key = 0;
  }
  return keys;
}

void KeysScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  HWND source = Item(app, 1001), status = Item(app, 1006);

  const std::vector<std::pair<char, int>> keys = AccessKeys(app);
  std::string listed, missing;
  std::vector<char> letters;
  for (const auto& [key, id] : keys) {
    listed.append(" ").append(1, key ? key : '-').append("=").append(std::to_string(id));
    if (key)
      letters.push_back(key);
    else
      missing.append(" ").append(std::to_string(id));
  }
  std::sort(letters.begin(), letters.end());
  const bool unique = std::adjacent_find(letters.begin(), letters.end()) == letters.end();
  Check(keys.size() == 7 && missing.empty() && unique,
        "every control has an access key of its own (o, r, p, f, u, s, a):" + listed);

  // Labels move the focus; check boxes tick.
  PressAlt(app, 'p');
  Check(WaitFor([&] { return FocusOf(app) == Item(app, 1007); }, 5000), "Alt+P moves to the pulldown list");
  PressAlt(app, 'o');
  Check(WaitFor([&] { return FocusOf(app) == source; }, 5000), "Alt+O moves to the source box");
  PressAlt(app, 'f');
  Check(WaitFor([&] { return Checked(app, 1008); }, 5000), "Alt+F ticks 23.976 fps film");
  PressAlt(app, 'f');
  Check(WaitFor([&] { return !Checked(app, 1008); }, 5000), "and again unticks it");
  PressAlt(app, 'u');
  Check(WaitFor([&] { return Checked(app, 1009) && !Enabled(app, 1007) && !Enabled(app, 1010) && !Enabled(app, 1008); },
                5000),
        "Alt+U ticks Undo pulldown, which greys the pulldown list, its label and 23.976 fps film");
  PressAlt(app, 'p');
  Sleep(300);
  Check(FocusOf(app) == Item(app, 1009), "Alt+P then leaves the focus where it is");
  PressAlt(app, 'u');
  Check(WaitFor([&] { return !Checked(app, 1009) && Idle(app); }, 5000), "Alt+U again enables them");
  PressAlt(app, 'r');
  Box box;
  const bool browsing = WaitForBox(app, box, 60000, "Choose Input File");
  Check(browsing, "Alt+R opens the file-open box");
  if (browsing) Answer(box, IDCANCEL);

  // Escape and Enter in the open Pulldown list close the list only.
  const auto dropped = [&] {
    DWORD_PTR open = 0;
    SendMessageTimeoutW(Item(app, 1007), CB_GETDROPPEDSTATE, 0, 0, SMTO_NORMAL, 5000, &open);
    return open != 0;
  };
  const struct {
    void (*press)(const App&);
    const char* name;
  } list_keys[] = {{PressEscape, "Escape"}, {PressEnter, "Enter"}};
  for (const auto& [press, name] : list_keys) {
    PostMessageA(app.dialog, WM_NEXTDLGCTL, WPARAM(Item(app, 1007)), TRUE);
    WaitFor([&] { return FocusOf(app) == Item(app, 1007); }, 5000);
    PostMessageA(Item(app, 1007), CB_SHOWDROPDOWN, TRUE, 0);
    const bool opened = WaitFor(dropped, 5000);
    press(app);
    Check(opened && WaitFor([&] { return !dropped(); }, 5000),
          std::string(name) + " in the open Pulldown list closes it");
    Sleep(300);
    Check(WaitForSingleObject(app.process.hProcess, 0) == WAIT_TIMEOUT && Idle(app) && Text(status).empty(),
          std::string("and neither closes the dialog nor starts (") + name + ")");
  }

  // Alt+S: Start, not the source box.
  SetText(source, "");
  PressAlt(app, 's');
  Check(WaitFor([&] { return Text(status) == "Choose a file first"; }, 5000) && CountBoxes(app) == 0 && Idle(app),
        "Alt+S with an empty source box: \"Choose a file first\", no box");
  std::string big_out;
  SetText(source, FreshInput("big.264", "keys big", big_out));
  const std::vector<DWORD> idle_threads = ThreadIds(app);
  PressAlt(app, 's');
  Check(WaitFor([&] { return Running(app); }, 10000), "Alt+S starts");
  // The run held still, so that it cannot end before the key.
  std::vector<HANDLE> held = HoldThreads(app, idle_threads);
  PressAlt(app, 'a');
  Sleep(300);
  ReleaseThreads(held);
  std::vector<Box> seen;
  Check(RunToEnd(app, [&] { return AbortedWith(app, "Aborted."); }, AnswerOk, seen) && seen.empty(),
        "Alt+A aborts it: \"Aborted.\"");

  // Enter starts, from the source box or an option. While the run goes on
  // (its worker held still) Enter does nothing and Escape aborts.
  const auto focus_on = [&](int id) {
    PostMessageA(app.dialog, WM_NEXTDLGCTL, WPARAM(Item(app, id)), TRUE);
    return WaitFor([&] { return FocusOf(app) == Item(app, id); }, 5000);
  };
  std::vector<DWORD> before = ThreadIds(app);
  focus_on(1001);
  PressEnter(app);
  Check(WaitFor([&] { return Running(app); }, 10000), "Enter in the source box starts");
  held = HoldThreads(app, before);
  focus_on(1001);
  PressEnter(app);
  Sleep(500);
  ReleaseThreads(held);
  seen.clear();
  Check(RunToDone(app, big_out, AnswerOk, seen) && seen.empty() &&
            ReadFileBytes(big_out) == ReadFileBytes(InWork("big.ref")),
        "Enter in the source box while it runs does nothing: the run goes on to \"Done!\"");
  before = ThreadIds(app);
  focus_on(1001);
  PressEnter(app);
  Check(WaitFor([&] { return Running(app); }, 10000), "Enter starts again");
  held = HoldThreads(app, before);
  PressEscape(app);
  Sleep(500);
  Check(WaitForSingleObject(app.process.hProcess, 0) == WAIT_TIMEOUT && IsWindowVisible(app.dialog),
        "Escape while it runs leaves the dialog open");
  ReleaseThreads(held);
  seen.clear();
  Check(RunToEnd(app, [&] { return AbortedWith(app, "Aborted."); }, AnswerOk, seen) && seen.empty(),
        "and aborts the run: \"Aborted.\"");
  std::string out;
  const std::string in = FreshInput("sample.264", "keys", out);
  SetText(source, in);
  focus_on(1008);
  PressEnter(app);
  seen.clear();
  Check(RunToDone(app, out, AnswerOk, seen) && seen.empty() &&
            ReadFileBytes(out) == ReadFileBytes(InWork("sample.ref")),
        "Enter on the 23.976 fps box starts too, and converts to \"Done!\"");
  Check(!Checked(app, 1008), "without ticking the box");

  // Idle, Escape closes the dialog.
  PressEscape(app);
  DWORD code = DWORD(-1);
  const bool ended = WaitForSingleObject(app.process.hProcess, 10000) == WAIT_OBJECT_0;
  if (ended) GetExitCodeProcess(app.process.hProcess, &code);
  Check(ended && code == 0, "Escape with no run closes the dialog, exit code 0");
  if (!ended) {
    Close(app);
    return;
  }
  CloseHandle(app.process.hThread);
  CloseHandle(app.process.hProcess);
}

void AbortScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  const std::string full = ReadFileBytes(InWork("big.ref"));
  std::string out;
  SetText(Item(app, 1001), FreshInput("big.264", "abort2", out));
  Click(app, 1002);
  // The input is read once: "Pass 1: analyzing..." while its first pictures
  // are read, "Pass 2: working..." from the first output on.
  Check(WaitFor([&] { return Text(Item(app, 1006)) == kPass1 || Text(Item(app, 1006)) == kPass2; }, 10000),
        "status \"Pass 1: analyzing...\" or already \"Pass 2: working...\"");
  Check(WaitFor([&] { return Running(app); }, 5000),
        "while running: Start, Browse and the options disabled, Abort enabled");
  Check(WaitFor([&] { return Text(Item(app, 1006)) == kPass2 && ProgressPos(app) >= 5; }, 60000),
        "status \"Pass 2: working...\" and the bar moving");
  Click(app, 1005);
  std::vector<Box> seen;
  Check(RunToEnd(app, [&] { return AbortedWith(app, "Aborted."); }, AnswerOk, seen) && seen.empty(),
        "Abort during pass 2 ends with \"Aborted.\"");
  Check(ProgressPos(app) == 0, "progress 0 after Abort");
  // Whether an aborted run leaves its part is the engine's choice; a
  // complete-looking output is never right.
  const std::string got = ReadFileBytes(out);
  Check(!FileExists(out) || (got.size() < full.size() && IsWholeUnitPrefix(got, full)),
        "no output, or part of the result ending on a whole unit (" + std::to_string(got.size()) + " of " +
            std::to_string(full.size()) + " bytes)");
  Check(Idle(app), "Start, Browse and the options enabled, Abort disabled again");

  // Abort at once, while the first pictures are read.
  SetText(Item(app, 1001), FreshInput("big.264", "abort1", out));
  Click(app, 1002);
  Check(WaitFor([&] { return Running(app); }, 10000), "second run: under way");
  Click(app, 1005);
  seen.clear();
  Check(RunToEnd(app, [&] { return AbortedWith(app, "Aborted."); }, AnswerOk, seen) && seen.empty(),
        "Abort at the start ends with \"Aborted.\"");
  Check(ProgressPos(app) == 0 && !FileExists(out), "progress 0 and no output after Abort at the start");
  CloseChecked(app);
}

// Keeps order and repeats, so one comparison of the list checks which warnings came, how often and
// in what sequence.
std::vector<std::string> Texts(const std::vector<Box>& boxes) {
  std::vector<std::string> texts;
  for (const Box& b : boxes) texts.push_back(b.text);
  return texts;
}

void WarningsScenario() {
  std::ifstream types_file(InWork("undef.types"));
  int type_a = 0, type_b = 0;
  types_file >> type_a >> type_b;
  auto message = [](int type) {
    return "NAL unit type " + std::to_string(type) + " (reserved) is passed through unchanged\n" + kQuestion;
  };
  const std::string a = message(type_a), b = message(type_b);
  const std::string ref = ReadFileBytes(InWork("undef.ref"));

  {
    App app;
    if (!LaunchChecked(app)) return;
    std::string out;
    SetText(Item(app, 1001), FreshInput("undef.264", "yes", out));
    Click(app, 1002);
    std::vector<Box> seen;
    Check(RunToDone(app, out, [](const Box&) { return IDYES; }, seen), "Yes: the run ends with \"Done!\"");
    Check(Texts(seen) == std::vector<std::string>({a, b, a}), "Yes: every warning shows again");
    std::string wrong;
    for (size_t i = 0; i < seen.size(); ++i) {
      std::vector<int> buttons = seen[i].buttons;
      std::sort(buttons.begin(), buttons.end());
      const std::string at = " (box " + std::to_string(i + 1) + ")";
      if (seen[i].caption != "Warning") wrong += " caption \"" + seen[i].caption + "\"" + at;
      if (seen[i].owner != app.dialog) wrong += " owner" + at;
      if (buttons != std::vector<int>({IDCANCEL, IDYES, IDNO})) {
        wrong += " buttons";
        for (int b : buttons) wrong.append(" ").append(std::to_string(b));
        wrong += at;
      }
      // The units come after the stream's first pictures: output has begun.
      if (seen[i].status != kPass2) wrong += " status \"" + seen[i].status + "\"" + at;
    }
    Check(seen.size() == 3 && wrong.empty(),
          "Yes: caption \"Warning\", buttons Yes, No, Cancel, owned by the dialog, three boxes" + wrong);
    Check(ReadFileBytes(out) == ref, "Yes: output as the command line's");
    CloseChecked(app);
  }
  {
    App app;
    if (!LaunchChecked(app)) return;
    std::string out;
    SetText(Item(app, 1001), FreshInput("undef.264", "no", out));
    Click(app, 1002);
    std::vector<Box> seen;
    Check(RunToDone(app, out, [](const Box&) { return IDNO; }, seen), "No: the run ends with \"Done!\"");
    Check(Texts(seen) == std::vector<std::string>({a, b}), "No: each text once");
    Check(ReadFileBytes(out) == ref, "No: output as the command line's");
    seen.clear();
    SetText(Item(app, 1001), FreshInput("undef.264", "no-again", out));
    Click(app, 1002);
    Check(RunToDone(app, out, [](const Box&) { return IDNO; }, seen) && seen.empty(),
          "No: a later run in the same program shows neither text");
    CloseChecked(app);
  }
  {
    App app;
    if (!LaunchChecked(app)) return;
    std::string out;
    SetText(Item(app, 1001), FreshInput("undef.264", "cancel", out));
    Click(app, 1002);
    std::vector<Box> seen;
    Check(RunToDone(app, out, [](const Box&) { return IDCANCEL; }, seen), "Cancel: the run ends with \"Done!\"");
    Check(Texts(seen) == std::vector<std::string>({a}), "Cancel: no warning after the first, not even another text");
    Check(ReadFileBytes(out) == ref, "Cancel: output as the command line's");
    seen.clear();
    SetText(Item(app, 1001), FreshInput("undef.264", "cancel-again", out));
    Click(app, 1002);
    Check(RunToDone(app, out, [](const Box&) { return IDCANCEL; }, seen) && seen.empty(),
          "Cancel: a later run in the same program shows no warning");
    CloseChecked(app);
  }
}

void RefusedScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  std::string out;
  const std::string in = FreshInput("refused.264", "refused", out);
  SetText(Item(app, 1001), in);
  Click(app, 1002);
  Box box;
  const bool shown = WaitForBox(app, box, 30000);
  Check(shown && box.text == AboutFile(in, kRefused25) && box.caption == "Warning",
        "the refusal box names the file, then \"" + std::string(kRefused25) + "\", caption \"Warning\"");
  Check(shown && box.buttons == std::vector<int>({IDOK}) && box.owner == app.dialog,
        "the refusal box has an OK button and is owned by the dialog");
  Check(shown && box.status == kPass1, "shown during \"Pass 1: analyzing...\"");
  if (shown) Answer(box, IDOK);
  Check(WaitFor([&] { return Idle(app); }, 5000), "afterwards Start, Browse and the options enabled, Abort disabled");
  Check(Text(Item(app, 1006)).empty() && ProgressPos(app) == 0, "the status line and the bar are cleared");
  Sleep(500);
  Check(!FileExists(out) && CountBoxes(app) == 0, "no output file and no other box");
  std::string second;
  SetText(Item(app, 1001), FreshInput("sample.264", "after refused", second));
  Click(app, 1002);
  std::vector<Box> seen;
  Check(RunToDone(app, second, AnswerOk, seen) && seen.empty(), "Start then converts the next file to \"Done!\"");
  Check(ReadFileBytes(second) == ReadFileBytes(InWork("sample.ref")), "with the native program's bytes");
  CloseChecked(app);
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The length is tested first because the subtraction is unsigned: a text of 3 and an end of 4
  // characters would give a huge position, for which compare throws.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Start, for a run that the engine refuses: the refusal's text once its box
// is answered, "" when no box came.
std::string StartRefused(const App& app) {
  Click(app, 1002);
  Box box;
  // The empty string is no match for the sentences callers look for, so a missing box turns into a
  // failed check there.
  if (!WaitForBox(app, box, 30000)) return std::string();
  Answer(box, IDOK);
  // The result of the wait is not used. It only keeps the caller from going on while the dialog is
  // still returning to idle.
  WaitFor([&] { return Idle(app); }, 5000);
  return box.text;
}

void FpsScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  const std::string declare = "If it is 23.976 film, tick the 23.976 fps box.";
  std::string out;
  SetText(Item(app, 1001), FreshInput("no_timing.264", "no timing", out));
  std::string refusal = StartRefused(app);
  Check(EndsWith(refusal, declare), "unticked, a stream without timing is refused, ending \"" + declare + "\": \"" +
                                        refusal + "\"");
  Check(Idle(app) && !FileExists(out), "without an output");
  SetChecked(app, 1008, true);
  Check(Checked(app, 1008), "a click ticks \"23.976 fps film\"");
  Click(app, 1002);
  std::vector<Box> seen;
  Check(RunToDone(app, out, AnswerOk, seen) && seen.empty(), "ticked, the stream converts to \"Done!\"");
  Check(ReadFileBytes(out) == ReadFileBytes(InWork("no_timing.ref")),
        "the output is the native program's with --fps 24000/1001");
  Check(Checked(app, 1008), "the box stays ticked after the run");

  std::string stated;
  SetText(Item(app, 1001), FreshInput("sample.264", "fps stated", stated));
  Click(app, 1002);
  Check(RunToDone(app, stated, AnswerOk, seen) && seen.empty() &&
            ReadFileBytes(stated) == ReadFileBytes(InWork("sample.ref")),
        "ticked, a stream that states its rate converts as without the tick");

  // A cadence whose rates do not include 23.976: ticking the box would not
  // help, the command line declares the rate.
  const std::string elsewhere = "If it is at 29.97 or 25 fps, convert it with cadmere-cli.exe --fps 30000/1001 or 25.";
  Check(ChooseItem(app, 1007, "double"), "\"double\" chosen");
  SetText(Item(app, 1001), FreshInput("no_timing.264", "no timing double", out));
  refusal = StartRefused(app);
  Check(EndsWith(refusal, elsewhere), "with \"double\" the refusal ends \"" + elsewhere + "\": \"" + refusal + "\"");
  Check(!FileExists(out), "without an output");

  // 25 fps not marked fixed, with 3:2: the cadences that take 25 fps come
  // first, declared on the command line; film is declared by the box.
  const std::string open25 =
      "The stream says 25 fps without marking it fixed: cadence 22 or double, with cadmere-cli.exe --fps 25; if it "
      "really is 23.976 film, tick the 23.976 fps box.";
  Check(ChooseItem(app, 1007, "3:2"), "\"3:2\" chosen");
  SetChecked(app, 1008, false);
  SetText(Item(app, 1001), FreshInput("open25.264", "open 25", out));
  refusal = StartRefused(app);
  Check(EndsWith(refusal, open25), "an open 25 fps stream is refused, ending \"" + open25 + "\": \"" + refusal + "\"");
  Check(!FileExists(out), "without an output");
  CloseChecked(app);
}

void UndoScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  MakeFolder(InWork("undo"));
  const std::string in = InWork("undo\\movie.pulldown.264"), out = InWork("undo\\movie.film.264"),
                    again = InWork("undo\\movie.pulldown.pulldown.264");
  RemoveFile(out);
  RemoveFile(again);
  CopyTo(InWork("sample.ref"), in);
  SetText(Item(app, 1001), in);
  const std::string undo = "It is already flagged for 3:2 pulldown. Tick Undo pulldown to turn it back into 23.976 fps.";
  const std::string refusal = StartRefused(app);
  Check(EndsWith(refusal, undo), "unticked, a converted stream is refused, ending \"" + undo + "\": \"" + refusal + "\"");
  Check(!FileExists(again) && !FileExists(out), "without an output");
  SetChecked(app, 1009, true);
  Check(Checked(app, 1009), "a click ticks \"Undo pulldown\"");
  const auto greyed = [&] { return !Enabled(app, 1010) && !Enabled(app, 1007) && !Enabled(app, 1008); };
  Check(greyed() && Enabled(app, 1009) && Enabled(app, 1002),
        "which greys the pulldown list, its label and the 23.976 fps box, which undoing does not use");
  Click(app, 1002);
  std::vector<Box> seen;
  Check(RunToDone(app, out, AnswerOk, seen) && seen.empty(), "ticked, it runs to \"Done!\" into movie.film.264");
  Check(ReadFileBytes(out) == ReadFileBytes(InWork("sample.film.ref")), "the output is the native program's with --undo");
  Check(!FileExists(again), "and nothing else is written");
  Check(greyed() && Idle(app), "after the run they are still greyed, the rest enabled");
  SetChecked(app, 1009, false);
  Check(Enabled(app, 1010) && Enabled(app, 1007) && Enabled(app, 1008), "unticked, they are enabled again");
  CloseChecked(app);
}

void CadenceScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  std::string out32;
  const std::string in = FreshInput("video2997.264", "video 2997", out32);
  SetText(Item(app, 1001), in);
  // Each cadence's output has a name of its own.
  const std::string out = InWork("video 2997.pulldown-double.264");
  RemoveFile(out);
  Check(ChooseItem(app, 1007, "double"), "\"double\" chosen in the pulldown list");
  Check(Text(Item(app, 1007)) == "double (each frame twice)", "the list shows \"double (each frame twice)\"");
  Click(app, 1002);
  std::vector<Box> seen;
  Check(RunToDone(app, out, AnswerOk, seen) && seen.empty(), "a 29.97 fps stream converts to \"Done!\"");
  Check(ReadFileBytes(out) == ReadFileBytes(InWork("double.ref")),
        "the output is the native program's with --pulldown double");
  Check(ComboSelection(app, 1007) == 3, "the choice stays after the run");
  // Each Start reads the list anew.
  Check(ChooseItem(app, 1007, "3:2"), "3:2 chosen again");
  const std::string refusal = StartRefused(app);
  const std::string want = "Stream's starting frame rate must be fixed 23.976 fps. The stream says 29.97 fps.";
  Check(refusal == AboutFile(in, want), "with 3:2 the stream is refused: \"" + refusal + "\"");
  Check(!FileExists(out32), "without an output");
  CloseChecked(app);
}

// A control that a run disables must not keep the keyboard focus.
void FocusScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  std::string out;
  SetText(Item(app, 1001), FreshInput("big.264", "focus", out));
  // With TRUE as lParam, wParam is the window to receive the focus. The dialog makes the change in
  // its own thread, which a SetFocus call from this process could not do. As the message is
  // posted, the result has to be waited for.
  PostMessageA(app.dialog, WM_NEXTDLGCTL, WPARAM(Item(app, 1009)), TRUE);
  Check(WaitFor([&] { return FocusOf(app) == Item(app, 1009); }, 5000), "the focus on Undo pulldown");
  // As Start's mnemonic presses it: the focus stays where it was.
  PostMessageA(app.dialog, WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), LPARAM(Item(app, 1002)));
  Check(WaitFor([&] { return Running(app); }, 10000), "Start disables Undo pulldown");
  // If the focus stayed on the disabled control, key presses would reach nothing. Abort is the one
  // control of the set that a run enables.
  Check(FocusOf(app) == Item(app, 1005), "which hands the focus to Abort");
  Click(app, 1005);
  std::vector<Box> seen;
  Check(RunToEnd(app, [&] { return AbortedWith(app, "Aborted."); }, AnswerOk, seen) && seen.empty(),
        "Abort ends the run");
  Check(FocusOf(app) == Item(app, 1002), "and, disabled, hands the focus to Start");
  CloseChecked(app);
}

void CloseScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  std::string out;
  SetText(Item(app, 1001), FreshInput("big.264", "closed", out));
  Click(app, 1002);
  // As in AbortScenario, the bar must first be seen below 50, so that the 5 is not left over from
  // pass 1.
  Check(WaitFor([&] { return Text(Item(app, 1006)) == kPass2 && ProgressPos(app) < 50; }, 60000) &&
            WaitFor([&] { return ProgressPos(app) >= 5; }, 60000),
        "pass 2 under way");
  const DWORD start = GetTickCount();
  CloseChecked(app);
  // Three seconds is the limit that tells ending at once from finishing the conversion first. The
  // unsigned difference stays right even if the tick count wraps to zero in between.
  Check(GetTickCount() - start < 3000, "the program ends at once, the conversion with it");
  // Read only after the program has ended, when the file can no longer grow.
  const std::string got = ReadFileBytes(out);
  const std::string full = ReadFileBytes(InWork("big.ref"));
  Check(!FileExists(out) || (got.size() < full.size() && IsWholeUnitPrefix(got, full)),
        "no output, or part of the result ending on a whole unit");
}

// The texts as drawn while a run holds the options still, greyed.
void LabelsScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  std::string out;
  SetText(Item(app, 1001), FreshInput("big.264", "labels", out));
  const std::vector<DWORD> before = ThreadIds(app);
  Click(app, 1002);
  // One read: "Pass 1: analyzing..." only while the first pictures are read.
  Check(WaitFor([&] {
          const std::string status = Text(Item(app, 1006));
          return (status == kPass1 || status == kPass2) && Running(app);
        }, 60000),
        "a run under way");
  std::vector<HANDLE> held = HoldThreads(app, before);
  CheckDrawnTexts(app, "running");
  ReleaseThreads(held);
  Click(app, 1005);
  std::vector<Box> seen;
  Check(RunToEnd(app, [&] { return AbortedWith(app, "Aborted."); }, AnswerOk, seen) && seen.empty(),
        "Abort ends the run");
  CloseChecked(app);
}

// Holds the worker still mid-conversion while the caller takes a picture of
// the screen: WORKDIR\shot.ready appears, holding the dialog's rectangle on
// the screen (left top width height), and WORKDIR\shot.taken is awaited.
void ScreenshotScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  // A place a user would keep a film in.
  MakeFolder("C:\\Videos");
  const std::string in = "C:\\Videos\\movie.264", out = "C:\\Videos\\movie.pulldown.264";
  CopyTo(InWork("big.264"), in);
  SetText(Item(app, 1001), in);
  const std::vector<DWORD> before = ThreadIds(app);
  Click(app, 1002);
  Check(WaitFor([&] { return Text(Item(app, 1006)) == kPass2 && ProgressPos(app) < 30; }, 60000) &&
            WaitFor([&] { return ProgressPos(app) >= 40; }, 60000),
        "pass 2 under way");
  std::vector<HANDLE> held = HoldThreads(app, before);
  // Drawn as the active window, as a user who has just pressed Start sees
  // it (a display without a window manager gives no window the focus).
  SendMessageA(app.dialog, WM_NCACTIVATE, TRUE, 0);
  InvalidateRect(app.dialog, nullptr, TRUE);
  Sleep(700);
  RECT rect{};
  GetWindowRect(app.dialog, &rect);
  std::ofstream(InWork("shot.ready")) << rect.left << ' ' << rect.top << ' ' << rect.right - rect.left << ' '
                                      << rect.bottom - rect.top << '\n';
  Check(WaitFor([] { return FileExists(InWork("shot.taken")); }, 60000), "the picture was taken");
  ReleaseThreads(held);
  Click(app, 1005);
  std::vector<Box> seen;
  RunToEnd(app, [&] { return AbortedWith(app, "Aborted."); }, AnswerOk, seen);
  CloseChecked(app);
  RemoveFile(in);
  RemoveFile(out);
}

}  // namespace

int main() {
  // The arguments as typed, whatever the code page.
  int argc = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> argv;
  for (int i = 0; i < argc; ++i) argv.push_back(Utf8(wide[i]));
  LocalFree(wide);
  if (argc < 3) {
    std::fprintf(stderr, "usage: cadmere_ui_driver CADMERE.EXE WORKDIR [SCENARIO...]\n");
    return 2;
  }
  CadmereExe = argv[1];
  WorkDir = argv[2];
  const std::vector<std::pair<std::string, void (*)()>> all = {
      {"template", TemplateScenario}, {"convert", ConvertScenario},   {"cyrillic", CyrillicScenario},
      {"start-twice", StartTwiceScenario},
      {"drop", DropScenario},         {"batch", BatchScenario},       {"empty", EmptySourceScenario},
      {"browse", BrowseScenario},
      {"keys", KeysScenario},         {"abort", AbortScenario},       {"warnings", WarningsScenario},
      {"refused", RefusedScenario},   {"fps", FpsScenario},           {"undo", UndoScenario},
      {"cadence", CadenceScenario},   {"focus", FocusScenario},
      {"close", CloseScenario},       {"labels", LabelsScenario},     {"screenshot", ScreenshotScenario},
  };
  std::vector<std::string> wanted(argv.begin() + 3, argv.end());
  for (const auto& [name, run] : all) {
    const bool named = std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    if (wanted.empty() ? name == "screenshot" : !named) continue;
    Scenario = name;
    const DWORD start = GetTickCount();
    run();
    std::printf("# %s took %lu ms\n", name.c_str(), GetTickCount() - start);
  }
  return Summary();
}
