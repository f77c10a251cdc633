// Drives cadmere.exe through its dialog, as a user or an accessibility tool
// would: text into the source box, button presses, dropped files, keys, and
// answers to its boxes; then checks what the dialog shows and the files it
// writes.
//
// Usage: cadmere_ui_driver CADMERE.EXE WORKDIR [SCENARIO...]
// WORKDIR holds sample.264, big.264, undef.264 and refused.264, the command
// line's outputs sample.ref, big.ref and undef.ref, and undef.lens (the
// lengths of the two undefined units that undef.264 ends with).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "driver_support.h"
#include "template_checks.h"

namespace {

const char kQuestion[] =
    "\nHit Yes to continue notifying this specific error type; hit No to disable it.\n"
    "Hit Cancel to suppress all further errors.";
const char kPass1[] = "Pass 1: analyzing...";
const char kPass2[] = "Pass 2: working...";

int AnswerOk(const Box&) { return IDOK; }

// A fresh copy of a prepared input, with no output beside it yet.
std::string FreshInput(const std::string& from, const std::string& name, std::string& output) {
  const std::string input = InWork(name + ".264");
  output = InWork(name + ".pulldown.264");
  DeleteFileA(output.c_str());
  CopyTo(InWork(from), input);
  return input;
}

bool LaunchChecked(App& app) {
  const bool ok = Launch(app);
  Check(ok, "cadmere.exe shows dialog 101");
  return ok;
}

void CloseChecked(App& app) { Check(Close(app) == 0, "WM_CLOSE ends the program with exit code 0"); }

bool Idle(const App& app) { return Enabled(app, 1002) && Enabled(app, 1003) && !Enabled(app, 1005); }
bool Running(const App& app) { return !Enabled(app, 1002) && !Enabled(app, 1003) && Enabled(app, 1005); }

void TemplateScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  CheckTemplate(app);
  CloseChecked(app);
}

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
  Check(Idle(app), "after the run: Start and Browse enabled, Abort disabled");
  Check(Text(Item(app, 1001)) == in, "the source box keeps the name");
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
  Sleep(1500);
  Check(CountBoxes(app) == 1, "one warning box only: one worker");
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
  const std::vector<std::string> three = {InWork("first file.264"), InWork("second.264"), InWork("third.264")};
  SetText(source, "typed.264");
  void* block = DropFiles(app, source, three);
  Check(block != nullptr, "a drop of three files is delivered to the source box");
  Box box;
  bool shown = WaitForBox(app, box, 10000);
  Check(shown && box.caption == "Warning" && box.text == "Multiple files dropped - only one file will be processed",
        "the box \"Multiple files dropped - only one file will be processed\", caption \"Warning\"");
  Check(shown && box.buttons == std::vector<int>({IDOK}) && box.owner == app.dialog,
        "the box has an OK button and is owned by the dialog");
  if (shown) Answer(box, IDOK);
  Check(WaitFor([&] { return Text(source) == three[0]; }, 5000), "the first file's name is in the source box");
  Sleep(700);
  Check(CountBoxes(app) == 0, "the warning is shown once");
  FreeDrop(app, block);

  block = DropFiles(app, source, {InWork("single.264")});
  Check(WaitFor([&] { return Text(source) == InWork("single.264"); }, 5000),
        "one dropped file replaces the text, without a box");
  Check(CountBoxes(app) == 0, "no box for a single file");
  FreeDrop(app, block);

  // A drop whose first name cannot be read (it names no file at all).
  block = DropFiles(app, source, {});
  shown = WaitForBox(app, box, 10000);
  Check(shown && box.caption == "Error" && box.text == "Unable to get dropped file information" &&
            box.buttons == std::vector<int>({IDOK}) && box.owner == app.dialog,
        "an unreadable drop shows \"Unable to get dropped file information\", caption \"Error\"");
  if (shown) Answer(box, IDOK);
  Check(Text(source) == InWork("single.264"), "and leaves the source box unchanged");
  FreeDrop(app, block);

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

void EmptySourceScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  SetText(Item(app, 1001), "");
  const size_t threads = ThreadIds(app).size();
  Click(app, 1002);
  Box box;
  const bool shown = WaitForBox(app, box, 10000);
  Check(shown && box.caption == "Error" && box.text == "Cannot open input file",
        "the box \"Cannot open input file\", caption \"Error\"");
  Check(shown && box.buttons == std::vector<int>({IDOK}) && box.owner == app.dialog,
        "the error box has an OK button and is owned by the dialog");
  if (shown) Answer(box, IDOK);
  Check(WaitFor([&] { return Idle(app); }, 5000) && Text(Item(app, 1006)).empty() && ProgressPos(app) == 0,
        "the dialog is as before Start");
  // Start is ignored until the worker has really ended.
  Check(WaitFor([&] { return ThreadIds(app).size() <= threads; }, 5000), "the worker ends");
  std::string out;
  SetText(Item(app, 1001), FreshInput("sample.264", "retry", out));
  Click(app, 1002);
  std::vector<Box> seen;
  Check(RunToDone(app, out, AnswerOk, seen) && seen.empty(), "another try converts");
  Check(ReadFileBytes(out) == ReadFileBytes(InWork("sample.ref")), "and gives the command line's bytes");
  CloseChecked(app);
}

void BrowseScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  HWND source = Item(app, 1001);
  SetText(source, "keep this.264");
  PostClick(app, 1003);
  Box box;
  const bool shown = WaitForBox(app, box, 60000, "Choose Input File");
  Check(shown, "Browse opens a box titled \"Choose Input File\"");
  Check(shown && box.owner == app.dialog, "the file-open box is owned by the dialog");
  if (shown) Check(Answer(box, IDCANCEL), "Cancel closes the file-open box");
  Sleep(300);
  Check(Text(source) == "keep this.264", "after Cancel the source box keeps its text");

  PostClick(app, 1003);
  if (WaitForBox(app, box, 60000, "Choose Input File")) {
    const std::string pick = InWork("sample.264");
    // Explorer-style boxes name the file in combo box cmb13, older ones in
    // edit box edt1.
    HWND name = GetDlgItem(box.window, 0x47c);
    if (!name) name = GetDlgItem(box.window, 0x480);
    Check(name != nullptr && Text(name).empty(), "the file-open box starts with an empty file name");
    SetText(name, pick);
    Answer(box, IDOK);
    Check(WaitFor([&] { return _stricmp(Text(source).c_str(), pick.c_str()) == 0; }, 10000),
          "a chosen file's name replaces the source box's text");
  } else {
    Check(false, "Browse opens the file-open box a second time");
  }
  CloseChecked(app);
}

void KeysScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  std::string out;
  const std::string in = FreshInput("sample.264", "keys", out);
  HWND source = Item(app, 1001);
  SetText(source, in);
  const struct {
    WPARAM key;
    LPARAM scan;
    const char* name;
  } keys[] = {{VK_ESCAPE, 0x00010001, "Escape"}, {VK_RETURN, 0x001C0001, "Enter"}};
  for (const auto& k : keys) {
    PostMessageA(source, WM_KEYDOWN, k.key, k.scan);
    PostMessageA(source, WM_KEYUP, k.key, k.scan | 0xC0000000);
    Sleep(1000);
    const bool alive = WaitForSingleObject(app.process.hProcess, 0) == WAIT_TIMEOUT && IsWindowVisible(app.dialog);
    Check(alive, std::string(k.name) + " in the source box does not close the dialog");
    Check(Text(Item(app, 1006)).empty() && !FileExists(out) && Idle(app),
          std::string(k.name) + " in the source box starts nothing");
    Check(Text(source) == in && CountBoxes(app) == 0, std::string(k.name) + " leaves the source box as it was");
  }
  CloseChecked(app);
}

void AbortScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  const std::string full = ReadFileBytes(InWork("big.ref"));
  std::string out;
  SetText(Item(app, 1001), FreshInput("big.264", "abort2", out));
  Click(app, 1002);
  Check(WaitFor([&] { return Text(Item(app, 1006)) == kPass1; }, 10000), "status \"Pass 1: analyzing...\"");
  Check(WaitFor([&] { return Running(app); }, 5000), "while running: Start and Browse disabled, Abort enabled");
  // Pass 2 shows pass 1's last percentage until its first picture.
  Check(WaitFor([&] { return Text(Item(app, 1006)) == kPass2 && ProgressPos(app) < 50; }, 60000) &&
            WaitFor([&] { return ProgressPos(app) >= 5; }, 60000),
        "status \"Pass 2: working...\" and the bar moving");
  Click(app, 1005);
  std::vector<Box> seen;
  Check(RunToDone(app, out, AnswerOk, seen) && seen.empty(), "Abort during pass 2 ends with \"Done!\"");
  Check(ProgressPos(app) == 0, "progress 0 after Abort");
  const std::string got = ReadFileBytes(out);
  Check(!got.empty() && got.size() < full.size(), "the output holds part of the result (" +
                                                       std::to_string(got.size()) + " of " +
                                                       std::to_string(full.size()) + " bytes)");
  Check(IsWholeUnitPrefix(got, full), "the output is a prefix of the full result ending on a whole unit");
  Check(Idle(app), "Start and Browse enabled, Abort disabled again");

  SetText(Item(app, 1001), FreshInput("big.264", "abort1", out));
  Click(app, 1002);
  Check(WaitFor([&] { return Text(Item(app, 1006)) == kPass1 && ProgressPos(app) >= 5; }, 60000),
        "second run: pass 1 under way");
  Click(app, 1005);
  seen.clear();
  Check(RunToDone(app, out, AnswerOk, seen) && seen.empty(), "Abort during pass 1 ends with \"Done!\"");
  Check(ProgressPos(app) == 0 && ReadFileBytes(out).empty(), "progress 0 and an empty output after Abort in pass 1");
  CloseChecked(app);
}

std::vector<std::string> Texts(const std::vector<Box>& boxes) {
  std::vector<std::string> texts;
  for (const Box& b : boxes) texts.push_back(b.text);
  return texts;
}

void WarningsScenario() {
  std::ifstream lens_file(InWork("undef.lens"));
  int len_a = 0, len_b = 0;
  lens_file >> len_a >> len_b;
  auto message = [](int len) {
    return "Found NALU type 14, len " + std::to_string(len) + " undefined, ignore NALU, moving on\n" + kQuestion;
  };
  const std::string a = message(len_a), b = message(len_b);
  const std::string ref = ReadFileBytes(InWork("undef.ref"));

  {
    App app;
    if (!LaunchChecked(app)) return;
    std::string out;
    SetText(Item(app, 1001), FreshInput("undef.264", "yes", out));
    Click(app, 1002);
    std::vector<Box> seen;
    Check(RunToDone(app, out, [](const Box&) { return IDYES; }, seen), "Yes: the run ends with \"Done!\"");
    Check(Texts(seen) == std::vector<std::string>({a, b, a, a, b, a}),
          "Yes: every warning shows again, in pass 1 and again in pass 2");
    std::string wrong;
    for (size_t i = 0; i < seen.size(); ++i) {
      std::vector<int> buttons = seen[i].buttons;
      std::sort(buttons.begin(), buttons.end());
      const std::string at = " (box " + std::to_string(i + 1) + ")";
      if (seen[i].caption != "Warning") wrong += " caption \"" + seen[i].caption + "\"" + at;
      if (seen[i].owner != app.dialog) wrong += " owner" + at;
      if (buttons != std::vector<int>({IDCANCEL, IDYES, IDNO})) {
        wrong += " buttons";
        for (int b : buttons) wrong += " " + std::to_string(b);
        wrong += at;
      }
      if (seen[i].status != (i < 3 ? kPass1 : kPass2)) wrong += " status \"" + seen[i].status + "\"" + at;
    }
    Check(seen.size() == 6 && wrong.empty(),
          "Yes: caption \"Warning\", buttons Yes, No, Cancel, owned by the dialog, three boxes per pass" + wrong);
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
    Check(Texts(seen) == std::vector<std::string>({a, b}), "No: each text once, neither again in pass 2");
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
  SetText(Item(app, 1001), FreshInput("refused.264", "refused", out));
  Click(app, 1002);
  Box box;
  const bool shown = WaitForBox(app, box, 30000);
  Check(shown && box.text == "Stream's starting frame rate must be fixed 23.976 fps." && box.caption == "Warning",
        "the refusal box \"Stream's starting frame rate must be fixed 23.976 fps.\", caption \"Warning\"");
  Check(shown && box.buttons == std::vector<int>({IDOK}) && box.owner == app.dialog,
        "the refusal box has an OK button and is owned by the dialog");
  if (shown) Answer(box, IDOK);
  Sleep(500);
  Check(Running(app), "afterwards Start and Browse disabled, Abort enabled");
  Check(Text(Item(app, 1006)) == kPass1, "the status line keeps \"Pass 1: analyzing...\"");
  Check(!FileExists(out), "no output file");
  Click(app, 1005);
  Sleep(700);
  Check(Running(app) && CountBoxes(app) == 0 && !FileExists(out), "Abort then has no effect");
  CloseChecked(app);
}

void CloseScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  std::string out;
  SetText(Item(app, 1001), FreshInput("big.264", "closed", out));
  Click(app, 1002);
  Check(WaitFor([&] { return Text(Item(app, 1006)) == kPass2 && ProgressPos(app) < 50; }, 60000) &&
            WaitFor([&] { return ProgressPos(app) >= 5; }, 60000),
        "pass 2 under way");
  const DWORD start = GetTickCount();
  CloseChecked(app);
  Check(GetTickCount() - start < 3000, "the program ends at once, the conversion with it");
  const std::string got = ReadFileBytes(out);
  Check(!got.empty() && IsWholeUnitPrefix(got, ReadFileBytes(InWork("big.ref"))),
        "the output keeps what was written, ending on a whole unit");
}

// Holds the worker still mid-conversion while the caller takes a picture of
// the screen: WORKDIR\shot.ready appears, holding the dialog's rectangle on
// the screen (left top width height), and WORKDIR\shot.taken is awaited.
void ScreenshotScenario() {
  App app;
  if (!LaunchChecked(app)) return;
  // A place a user would keep a film in.
  CreateDirectoryA("C:\\Videos", nullptr);
  const std::string in = "C:\\Videos\\movie.264", out = "C:\\Videos\\movie.pulldown.264";
  CopyTo(InWork("big.264"), in);
  SetText(Item(app, 1001), in);
  const std::vector<DWORD> before = ThreadIds(app);
  Click(app, 1002);
  Check(WaitFor([&] { return Text(Item(app, 1006)) == kPass2 && ProgressPos(app) < 30; }, 60000) &&
            WaitFor([&] { return ProgressPos(app) >= 40; }, 60000),
        "pass 2 under way");
  std::vector<HANDLE> held;
  for (DWORD id : ThreadIds(app)) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    if (HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id)) {
      SuspendThread(t);
      held.push_back(t);
    }
  }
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
  for (HANDLE t : held) {
    ResumeThread(t);
    CloseHandle(t);
  }
  Click(app, 1005);
  std::vector<Box> seen;
  RunToDone(app, out, AnswerOk, seen);
  CloseChecked(app);
  DeleteFileA(in.c_str());
  DeleteFileA(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CADMERE.EXE WORKDIR [SCENARIO...]\n", argv[0]);
    return 2;
  }
  CadmereExe = argv[1];
  WorkDir = argv[2];
  const std::vector<std::pair<std::string, void (*)()>> all = {
      {"template", TemplateScenario}, {"convert", ConvertScenario},   {"start-twice", StartTwiceScenario},
      {"drop", DropScenario},         {"empty", EmptySourceScenario}, {"browse", BrowseScenario},
      {"keys", KeysScenario},         {"abort", AbortScenario},       {"warnings", WarningsScenario},
      {"refused", RefusedScenario},   {"close", CloseScenario},       {"screenshot", ScreenshotScenario},
  };
  std::vector<std::string> wanted(argv + 3, argv + argc);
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
